#include "live/krb/kdc_send.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "live/locate/addresses.h"
#include "live/socket.h"

namespace vzplat::live {
namespace {

using Clock = std::chrono::steady_clock;

// A KDC's answer is a few kilobytes; more is no answer.
constexpr uint32_t kMostReply = 1 << 20;

int MsLeft(Clock::time_point end) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
  return left > 0 ? static_cast<int>(left) : 0;
}

// Waits for events on fd until end; false when the time ran out.
bool WaitFor(int fd, short events, Clock::time_point end) {
  for (;;) {
    pollfd p{fd, events, 0};
    int n = poll(&p, 1, MsLeft(end));
    if (n > 0) return true;
    if (n == 0 || errno != EINTR) return false;
  }
}

enum class Outcome { Answered, NoAddress, Unresolved, Refused, Silent, Garbled };

// The address of host, looked up (hosts file, then DNS) within end:
// Answered with it, NoAddress when the name has none, Unresolved when the
// lookup outlasted end.
Outcome AddressOf(const std::string& host, Clock::time_point end, uint32_t* address) {
  AddressLookups lookups({host});
  for (;;) {
    auto state = lookups.Poll(0, address);
    if (state == AddressLookups::State::Found) return Outcome::Answered;
    if (state == AddressLookups::State::Failed) return Outcome::NoAddress;
    if (MsLeft(end) == 0) return Outcome::Unresolved;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

Outcome Connect(const OwnedSocket& s, uint32_t address, uint16_t port, Clock::time_point end) {
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(port);
  sa.sin_addr.s_addr = address;
  if (connect(s.Get(), reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 && errno != EINPROGRESS)
    return Outcome::Refused;
  if (!WaitFor(s.Get(), POLLOUT, end)) return Outcome::Silent;
  int error = 0;
  socklen_t len = sizeof error;
  getsockopt(s.Get(), SOL_SOCKET, SO_ERROR, &error, &len);
  return error == 0 ? Outcome::Answered : Outcome::Refused;
}

bool WriteAll(int fd, const std::string& data, Clock::time_point end) {
  size_t done = 0;
  while (done < data.size()) {
    ssize_t n = send(fd, data.data() + done, data.size() - done, MSG_NOSIGNAL);
    if (n > 0) {
      done += static_cast<size_t>(n);
    } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
      return false;
    } else if (!WaitFor(fd, POLLOUT, end)) {
      return false;
    }
  }
  return true;
}

// Reads exactly size bytes; *silent when the time ran out first.
bool ReadAll(int fd, size_t size, std::string* out, Clock::time_point end, bool* silent) {
  out->resize(size);
  size_t done = 0;
  while (done < size) {
    ssize_t n = recv(fd, &(*out)[done], size - done, 0);
    if (n > 0) {
      done += static_cast<size_t>(n);
    } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
      return false;
    } else if (!WaitFor(fd, POLLIN, end)) {
      *silent = true;
      return false;
    }
  }
  return true;
}

// The message framed as Kerberos over TCP frames it: a four-byte length first.
std::string Framed(const std::string& message) {
  uint32_t n = htonl(static_cast<uint32_t>(message.size()));
  return std::string(reinterpret_cast<const char*>(&n), 4) + message;
}

// "host" or "host:port", as a configuration names a KDC.
void SplitPort(const std::string& entry, std::string* host, uint16_t* port) {
  auto colon = entry.rfind(':');
  *host = entry;
  if (colon == std::string::npos || entry.find(':') != colon) return;
  long n = std::strtol(entry.c_str() + colon + 1, nullptr, 10);
  if (n <= 0 || n > 65535) return;
  *host = entry.substr(0, colon);
  *port = static_cast<uint16_t>(n);
}

// *where is the KDC's name and the address and port it led to (empty when
// it is an address, or had none).
Outcome Exchange(const std::string& entry, uint16_t port, const std::string& request,
                 Clock::time_point end, std::string* reply, std::string* where) {
  std::string host;
  SplitPort(entry, &host, &port);
  uint32_t address = 0;
  Outcome found = AddressOf(host, end, &address);
  if (found != Outcome::Answered) return found;
  char text[INET_ADDRSTRLEN] = "";
  inet_ntop(AF_INET, &address, text, sizeof text);
  if (host != text) *where = host + " (" + text + ":" + std::to_string(port) + ")";
  OwnedSocket s(socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (s.Get() < 0) return Outcome::Refused;
  Outcome connected = Connect(s, address, port, end);
  if (connected != Outcome::Answered) return connected;
  if (!WriteAll(s.Get(), Framed(request), end))
    return MsLeft(end) ? Outcome::Refused : Outcome::Silent;
  std::string head;
  bool silent = false;
  if (!ReadAll(s.Get(), 4, &head, end, &silent)) return silent ? Outcome::Silent : Outcome::Garbled;
  uint32_t size = 0;
  std::memcpy(&size, head.data(), 4);
  size = ntohl(size);
  if (size == 0 || size > kMostReply) return Outcome::Garbled;
  if (!ReadAll(s.Get(), size, reply, end, &silent))
    return silent ? Outcome::Silent : Outcome::Garbled;
  return Outcome::Answered;
}

const char* Told(Outcome o) {
  switch (o) {
    case Outcome::NoAddress: return "has no address";
    case Outcome::Unresolved: return "was not resolved";
    case Outcome::Refused: return "refused the connection";
    case Outcome::Silent: return "did not answer";
    case Outcome::Garbled: return "closed the connection without an answer";
    case Outcome::Answered: break;
  }
  return "answered";
}

}  // namespace

bool SendToKdc(const std::vector<std::string>& hosts, uint16_t port, const std::string& request,
               int boundMs, std::string* reply, std::string* why, bool* addressed) {
  const Clock::time_point end = Clock::now() + std::chrono::milliseconds(boundMs);
  why->clear();
  *addressed = false;
  for (size_t i = 0; i < hosts.size(); ++i) {
    auto share = std::chrono::milliseconds(MsLeft(end) / static_cast<int>(hosts.size() - i));
    std::string where;
    Outcome o = Exchange(hosts[i], port, request, Clock::now() + share, reply, &where);
    if (o == Outcome::Answered) return true;
    *addressed = *addressed || o != Outcome::NoAddress;
    if (!why->empty()) *why += "; ";
    // The name as given, and where it led: a hung KDC is found by both.
    *why += (where.empty() ? hosts[i] : where) + " " + Told(o);
    if (o == Outcome::Silent || o == Outcome::Unresolved)
      *why += " within " + std::to_string(share.count()) + " ms";
  }
  if (hosts.empty()) *why = "no KDC is known";
  return false;
}

}  // namespace vzplat::live
