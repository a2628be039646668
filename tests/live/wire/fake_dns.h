// A DNS server of the tests on one loopback address, over UDP and TCP on the
// same port: answers SRV queries from its table (an answer too long for a
// datagram is truncated there, as servers do, and given whole over TCP) and
// drops the query types it is told to.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace vzwire {

class FakeDns {
 public:
  // SRV records of a name: each target's first label (raw bytes), the rest of
  // it the last two labels of the name asked.
  using Table = std::map<std::string, std::vector<std::string>>;

  FakeDns(const std::string& address, uint16_t port, Table table, std::set<int> dropped = {})
      : table_(std::move(table)), dropped_(std::move(dropped)) {
    for (int tries = 0; tries < 20 && !Bind(address, port); ++tries) Close();
    thread_ = std::thread([this] { Serve(); });
  }
  ~FakeDns() {
    stop_ = true;
    thread_.join();
    Close();
  }
  bool Bound() const { return udp_ >= 0 && tcp_ >= 0; }
  uint16_t Port() const { return port_; }
  int Queries() const { return queries_; }
  int Dropped() const { return droppedCount_; }

 private:
  bool Bind(const std::string& address, uint16_t port) {
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    inet_pton(AF_INET, address.c_str(), &sa.sin_addr);
    udp_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (bind(udp_, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) return false;
    socklen_t len = sizeof sa;
    getsockname(udp_, reinterpret_cast<sockaddr*>(&sa), &len);
    port_ = ntohs(sa.sin_port);
    tcp_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int on = 1;
    setsockopt(tcp_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    return bind(tcp_, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0 && listen(tcp_, 4) == 0;
  }
  void Close() {
    if (udp_ >= 0) close(udp_);
    if (tcp_ >= 0) close(tcp_);
    udp_ = tcp_ = -1;
  }

  // The question's name (dotted) and where its labels start; false when the
  // query is damaged.
  static bool Question(const std::string& q, std::string* name, std::vector<size_t>* labels,
                       size_t* end) {
    size_t p = 12;
    name->clear();
    while (p < q.size() && q[p] != 0) {
      size_t n = static_cast<unsigned char>(q[p]);
      if (n > 63 || p + 1 + n >= q.size()) return false;
      labels->push_back(p);
      *name += (name->empty() ? "" : ".") + q.substr(p + 1, n);
      p += 1 + n;
    }
    *end = p + 5;
    return *end <= q.size();
  }

  static std::string U16(size_t v) {
    return std::string{static_cast<char>(v >> 8), static_cast<char>(v & 0xff)};
  }

  // The answer to a query, or empty when it is dropped.
  std::string Answer(const std::string& q) {
    std::string name;
    std::vector<size_t> labels;
    size_t end = 0;
    if (q.size() < 12 || !Question(q, &name, &labels, &end) || labels.size() < 2) return "";
    int type = static_cast<unsigned char>(q[end - 4]) << 8 | static_cast<unsigned char>(q[end - 3]);
    ++queries_;
    if (dropped_.count(type) != 0) {
      ++droppedCount_;
      return "";
    }
    auto it = table_.find(name);
    std::vector<std::string> targets =
        it == table_.end() || type != 33 ? std::vector<std::string>() : it->second;
    std::string a = q.substr(0, 2) + "\x85\x80" + U16(1) + U16(targets.size()) + U16(0) + U16(0);
    a += q.substr(12, end - 12);
    std::string zone = "\xc0" + std::string(1, static_cast<char>(labels[labels.size() - 2]));
    for (const auto& t : targets) {
      std::string target = std::string(1, static_cast<char>(t.size())) + t + zone;
      std::string rdata = U16(0) + U16(100) + U16(389) + target;
      a += std::string("\xc0\x0c\x00\x21\x00\x01\x00\x00\x02\x58", 10) + U16(rdata.size()) + rdata;
    }
    return a;
  }

  void Serve() {
    while (!stop_) {
      pollfd p[2] = {{udp_, POLLIN, 0}, {tcp_, POLLIN, 0}};
      if (poll(p, 2, 20) <= 0) continue;
      if (p[0].revents & POLLIN) ServeDatagram();
      if (p[1].revents & POLLIN) ServeStream();
    }
  }
  void ServeDatagram() {
    char buf[512];
    sockaddr_in from{};
    socklen_t len = sizeof from;
    ssize_t n = recvfrom(udp_, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &len);
    if (n <= 0) return;
    std::string q(buf, static_cast<size_t>(n));
    std::string a = Answer(q);
    if (a.empty()) return;
    if (a.size() > 512) {
      // Truncated: the header (counts of nothing but the question) and the TC bit.
      std::string name;
      std::vector<size_t> labels;
      size_t end = 0;
      Question(q, &name, &labels, &end);
      a = q.substr(0, 2) + "\x87\x80" + U16(1) + U16(0) + U16(0) + U16(0) + q.substr(12, end - 12);
    }
    sendto(udp_, a.data(), a.size(), 0, reinterpret_cast<sockaddr*>(&from), len);
  }
  void ServeStream() {
    int c = accept(tcp_, nullptr, nullptr);
    if (c < 0) return;
    std::string in;
    char buf[1024];
    pollfd p{c, POLLIN, 0};
    while (poll(&p, 1, 2000) == 1) {
      ssize_t n = recv(c, buf, sizeof buf, 0);
      if (n <= 0) break;
      in.append(buf, static_cast<size_t>(n));
      size_t want =
          in.size() >= 2
              ? (static_cast<unsigned char>(in[0]) << 8 | static_cast<unsigned char>(in[1])) + 2u
              : 0;
      if (want == 0 || in.size() < want) continue;
      std::string a = Answer(in.substr(2, want - 2));
      if (!a.empty()) {
        a = U16(a.size()) + a;
        send(c, a.data(), a.size(), MSG_NOSIGNAL);
      }
      in.erase(0, want);
    }
    close(c);
  }

  Table table_;
  std::set<int> dropped_;
  int udp_ = -1, tcp_ = -1;
  uint16_t port_ = 0;
  std::atomic<int> queries_{0}, droppedCount_{0};
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace vzwire
