// What the loopback fakes of these tests share: a listening socket on
// 127.0.0.1 served one connection at a time, and just enough BER to write a server's replies and
// read a client's requests.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstddef>
#include <string>

namespace vzwire {

// A socket listening on a free port of 127.0.0.1; its port in *port.
inline int ListenOnLoopback(int* port) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  *port = ntohs(a.sin_port);
  listen(fd, 4);
  return fd;
}

// Each connection to fd in turn until stop: talk(c), then c closed.
template <class Talk>
void ServeEach(int fd, const std::atomic<bool>& stop, Talk talk) {
  while (!stop) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 200) <= 0) continue;
    int c = accept(fd, nullptr, nullptr);
    if (c < 0) continue;
    talk(c);
    close(c);
  }
}

// A reply; a client that went away raises no SIGPIPE.
inline void Send(int c, const std::string& bytes) {
  send(c, bytes.data(), bytes.size(), MSG_NOSIGNAL);
}

inline std::string Len(size_t n) {
  if (n < 128) return std::string(1, static_cast<char>(n));
  std::string b;
  while (n > 0) {
    b.insert(b.begin(), static_cast<char>(n & 0xFF));
    n >>= 8;
  }
  return std::string(1, static_cast<char>(0x80 | b.size())) + b;
}
inline std::string Tlv(unsigned char tag, const std::string& body) {
  return std::string(1, static_cast<char>(tag)) + Len(body.size()) + body;
}
inline std::string Str(const std::string& s) { return Tlv(0x04, s); }
inline std::string Int(long v) {
  std::string b;
  do {
    b.insert(b.begin(), static_cast<char>(v & 0xFF));
    v >>= 8;
  } while (v > 0);
  if (static_cast<unsigned char>(b[0]) & 0x80) b.insert(b.begin(), '\0');
  return Tlv(0x02, b);
}

struct Tag {
  unsigned char tag = 0;
  std::string body;
};
// Reads one TLV at *at of s; false when it runs past the end.
inline bool Read(const std::string& s, size_t* at, Tag* out) {
  if (*at + 2 > s.size()) return false;
  out->tag = static_cast<unsigned char>(s[*at]);
  size_t n = static_cast<unsigned char>(s[*at + 1]);
  size_t p = *at + 2;
  if (n & 0x80) {
    size_t k = n & 0x7F;
    if (p + k > s.size()) return false;
    n = 0;
    for (size_t i = 0; i < k; ++i) n = n << 8 | static_cast<unsigned char>(s[p + i]);
    p += k;
  }
  if (p + n > s.size()) return false;
  out->body = s.substr(p, n);
  *at = p + n;
  return true;
}
inline long ToInt(const std::string& b) {
  long v = 0;
  for (char c : b) v = v << 8 | static_cast<unsigned char>(c);
  return v;
}

}  // namespace vzwire
