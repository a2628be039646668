// A proxy in front of the lab's controller that forwards the Kerberos bind,
// then holds or cuts an answer inside the protection layer: every call on a
// protected connection, fresh or kept, ends within the operation's limit,
// and the connection is not kept.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "lab_seed.h"
#include "live/live.h"
#include "support/sim.h"
#include "vereroz.h"
#include "vzplatform/control.h"
#include "winapi.h"

using vztest::W;

namespace {

constexpr int kLdapPort = 389;
// How long the proxy holds a cut-off answer before it gives up itself: far
// past the operation's limit, so that a call still waiting shows.
constexpr auto kHoldAtMost = std::chrono::seconds(30);

// Listens on the controller's address (so that Kerberos names the same
// service) and forwards to its LDAP port. Before the bind succeeds the
// server's answers are plain LDAP messages; after it, packets of the SASL
// layer (a four-byte length and the sealed bytes): of those, `Allow(n)` lets
// n more through, then half of the next is sent and the rest held (or the
// connection cut).
class StallProxy {
 public:
  explicit StallProxy(const std::string& address) : address_(address) {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    inet_pton(AF_INET, address.c_str(), &a.sin_addr);
    bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    listen(fd_, 8);
    accept_ = std::thread([this] { Accept(); });
  }
  ~StallProxy() {
    stop_ = true;
    shutdown(fd_, SHUT_RDWR);
    accept_.join();
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto& t : links_) t.join();
    close(fd_);
  }
  int Port() const { return port_; }
  // n more protected answers pass (-1: all), then one is cut off: held, or
  // the connection closed.
  void Allow(int n, bool cut) {
    cut_ = cut;
    budget_ = n;
  }
  int Stalled() const { return stalled_; }

 private:
  void Accept() {
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, 200) <= 0) continue;
      int c = accept(fd_, nullptr, nullptr);
      if (c < 0) continue;
      std::lock_guard<std::mutex> lock(mutex_);
      links_.emplace_back([this, c] {
        Link(c);
        close(c);
      });
    }
  }
  static bool SendAll(int fd, const char* p, size_t n) {
    while (n > 0) {
      ssize_t k = send(fd, p, n, MSG_NOSIGNAL);
      if (k <= 0) return false;
      p += k;
      n -= static_cast<size_t>(k);
    }
    return true;
  }
  // How long the plain LDAP message at the start of b is; 0 while incomplete.
  static size_t MessageLength(const std::string& b) {
    if (b.size() < 2) return 0;
    size_t head = 2, body = static_cast<unsigned char>(b[1]);
    if (body & 0x80) {
      head += body & 0x7F;
      if (b.size() < head) return 0;
      body = 0;
      for (size_t i = 2; i < head; ++i) body = body << 8 | static_cast<unsigned char>(b[i]);
    }
    return b.size() >= head + body ? head + body : 0;
  }
  // A successful bind's answer: the operation [APPLICATION 1] whose result
  // code is 0.
  static bool BindSucceeded(const std::string& m) {
    size_t at = 2 + ((m[1] & 0x80) ? (m[1] & 0x7F) : 0);
    at += 2 + static_cast<unsigned char>(m[at + 1]);  // the message id
    if (at + 4 >= m.size() || static_cast<unsigned char>(m[at]) != 0x61) return false;
    at += 2 + ((m[at + 1] & 0x80) ? (m[at + 1] & 0x7F) : 0);
    return m[at] == 0x0A && m[at + 1] == 1 && m[at + 2] == 0;
  }
  void Link(int client) {
    int server = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(kLdapPort);
    inet_pton(AF_INET, address_.c_str(), &a.sin_addr);
    if (connect(server, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
      close(server);
      return;
    }
    std::string down;  // from the server, not yet forwarded
    bool layer = false, holding = false;
    auto heldSince = std::chrono::steady_clock::now();
    while (!stop_) {
      if (holding && std::chrono::steady_clock::now() - heldSince > kHoldAtMost) break;
      pollfd p[2] = {{client, POLLIN, 0}, {server, POLLIN, 0}};
      if (poll(p, 2, 200) < 0) break;
      char buf[16384];
      if (p[0].revents & (POLLIN | POLLHUP)) {
        ssize_t n = recv(client, buf, sizeof buf, 0);
        if (n <= 0) break;
        if (!holding && !SendAll(server, buf, static_cast<size_t>(n))) break;
      }
      if (p[1].revents & (POLLIN | POLLHUP)) {
        ssize_t n = recv(server, buf, sizeof buf, 0);
        if (n <= 0) break;
        if (!holding) down.append(buf, static_cast<size_t>(n));
      }
      for (;;) {
        if (holding) break;
        if (!layer) {
          size_t len = MessageLength(down);
          if (len == 0) break;
          layer = BindSucceeded(down.substr(0, len));
          if (!SendAll(client, down.data(), len)) return Close(server);
          down.erase(0, len);
          continue;
        }
        if (down.size() < 4) break;
        size_t body = 0;
        for (int i = 0; i < 4; ++i) body = body << 8 | static_cast<unsigned char>(down[i]);
        if (budget_ == 0) {
          // Half of the packet, then nothing more.
          size_t half = 4 + body / 2;
          if (down.size() < half) break;
          SendAll(client, down.data(), half);
          ++stalled_;
          if (cut_) return Close(server);
          holding = true;
          heldSince = std::chrono::steady_clock::now();
          break;
        }
        if (down.size() < 4 + body) break;
        if (!SendAll(client, down.data(), 4 + body)) return Close(server);
        down.erase(0, 4 + body);
        if (budget_ > 0) --budget_;
      }
    }
    Close(server);
  }
  static void Close(int fd) { close(fd); }

  std::string address_;
  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> budget_{-1};
  std::atomic<bool> cut_{false};
  std::atomic<int> stalled_{0};
  std::mutex mutex_;
  std::vector<std::thread> links_;
  std::thread accept_;
};

class Stalled : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!lab::Seed().ok) GTEST_SKIP() << "no lab seed (run through lab/check)";
    ASSERT_STREQ(vzplat::BackendName(), "live");
    setenv("VZ_PLATFORM_LDAP_TIMEOUT", "3", 1);
  }
  void TearDown() override {
    unsetenv("VZ_PLATFORM_LDAP_TIMEOUT");
    EXPECT_EQ(vzplat::OutstandingSummary(), "");
    vzplat::live::CloseIdleConnections();
    EXPECT_EQ(vzplat::live::Connections().open, 0) << "a connection was not closed";
  }
};

// Within the operation's limit (3 s) for each connection tried, a slice of
// the socket's waits and a margin: far below the proxy's hold.
constexpr auto kBound = std::chrono::seconds(2 * (3 + 1) + 4);

auto Since(std::chrono::steady_clock::time_point t) { return std::chrono::steady_clock::now() - t; }

bool Computers(const std::string& path, VEREROZ_STATUS* status) {
  COMPUTERINFO_LIST* list = nullptr;
  bool ok = GetAllComputersForObject(W(path).c_str(), &list, status);
  if (ok) DeleteComputerList(&list);
  return ok;
}

TEST_F(Stalled, AnswerHeldOrCutInsideTheProtectionLayerEndsTheCallInTime) {
  const auto& s = lab::Seed();
  for (bool cut : {false, true}) {
    SCOPED_TRACE(cut ? "cut" : "held");
    StallProxy proxy(s.dcAddress);
    const std::string server = s.dcFqdn + ":" + std::to_string(proxy.Port());
    const std::string path = "LDAP://" + server + "/CN=Computers," + s.baseDn;
    // A fresh connection: the bound object's read is cut off.
    proxy.Allow(0, cut);
    VEREROZ_STATUS status = 0;
    auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(Computers(path, &status));
    EXPECT_LT(Since(start), kBound);
    EXPECT_GE(proxy.Stalled(), 1);
    EXPECT_EQ(vzplat::live::Connections().idle, 0) << "a connection that failed was kept";

    // A kept connection: the first call is answered in full and leaves it
    // kept; the next call's answer on it is cut off.
    proxy.Allow(-1, cut);
    ASSERT_TRUE(Computers(path, &status)) << status;
    ASSERT_EQ(vzplat::live::Connections().idle, 1);
    long reused = vzplat::live::Connections().reused;
    proxy.Allow(0, cut);
    start = std::chrono::steady_clock::now();
    EXPECT_FALSE(Computers(path, &status));
    EXPECT_LT(Since(start), kBound);
    EXPECT_GT(vzplat::live::Connections().reused, reused);
    EXPECT_EQ(vzplat::live::Connections().idle, 0) << "a connection that failed was kept";

    // The forest's reads on a protected connection of their own.
    proxy.Allow(0, cut);
    PDS_DOMAIN_TRUSTSW records = nullptr;
    ULONG count = 0;
    start = std::chrono::steady_clock::now();
    DWORD r = DsEnumerateDomainTrustsW(W(server).data(), DS_DOMAIN_IN_FOREST, &records, &count);
    EXPECT_NE(r, 0u);
    if (r == 0) NetApiBufferFree(records);
    EXPECT_LT(Since(start), kBound);
    EXPECT_EQ(vzplat::live::Connections().idle, 0) << "a connection that failed was kept";
  }
}

}  // namespace
