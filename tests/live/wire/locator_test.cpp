// The controller locator against fake controllers on loopback addresses:
// each answers the ping with a description of its own, or stays silent.
#include "live/locate/locator.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "live/locate/ping.h"
#include "support/records.h"

namespace {

using vzplat::live::LocateController;
using vzplat::live::Located;
using vzplat::live::Need;
using vzplat::live::SrvTarget;
using Clock = std::chrono::steady_clock;

std::string Tlv(unsigned char tag, const std::string& body) {
  std::string out(1, static_cast<char>(tag));
  if (body.size() < 0x80) {
    out += static_cast<char>(body.size());
  } else {
    out += static_cast<char>(0x82);
    out += static_cast<char>(body.size() >> 8);
    out += static_cast<char>(body.size() & 0xff);
  }
  return out + body;
}

std::string Label(const std::string& l) { return std::string(1, static_cast<char>(l.size())) + l; }

struct Description {
  uint32_t flags = 0x1fd;  // a writable controller with every service, the primary role
  std::string host, site, clientSite;
};

// The answer a controller of lab.test sends: the names compressed as
// controllers write them (the domain and the host point back at the forest).
std::string Netlogon(const Description& d) {
  std::string b = {23, 0, 0, 0};
  for (int i = 0; i < 4; ++i) b += static_cast<char>((d.flags >> (8 * i)) & 0xff);
  b += std::string(16, '\x11');                              // the domain's GUID
  b += Label("lab") + Label("test") + std::string(1, '\0');  // the forest, at 24
  b += std::string("\xc0\x18", 2);                           // the domain: the forest's name
  b += Label(d.host) + "\xc0\x18";                           // the host, inside the domain
  b += Label("LAB") + std::string(1, '\0');
  b += Label(d.host) + std::string(1, '\0');
  b += std::string(1, '\0');  // no user
  b += Label(d.site) + std::string(1, '\0');
  b += (d.clientSite.empty() ? "" : Label(d.clientSite)) + std::string(1, '\0');
  b += std::string("\x05\x00\x00\x00\xff\xff\xff\xff", 8);
  return b;
}

std::string Answer(int id, const Description& d) {
  std::string msgId = Tlv(0x02, std::string(1, static_cast<char>(id)));
  std::string attr = Tlv(0x30, Tlv(0x04, "netlogon") + Tlv(0x31, Tlv(0x04, Netlogon(d))));
  std::string entry = Tlv(0x30, msgId + Tlv(0x64, Tlv(0x04, "") + Tlv(0x30, attr)));
  std::string done =
      Tlv(0x30, msgId + Tlv(0x65, Tlv(0x0a, std::string(1, '\0')) + Tlv(0x04, "") + Tlv(0x04, "")));
  return entry + done;
}

// A fake controller at one loopback address: answers each ping for lab.test
// with its description, unless silent.
class FakeController {
 public:
  FakeController(const std::string& address, uint16_t port, Description d, bool silent, int delayMs)
      : d_(std::move(d)), silent_(silent), delayMs_(delayMs) {
    fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    inet_pton(AF_INET, address.c_str(), &sa.sin_addr);
    bound_ = bind(fd_, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0;
    socklen_t len = sizeof sa;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&sa), &len);
    port_ = ntohs(sa.sin_port);
    thread_ = std::thread([this] { Serve(); });
  }
  ~FakeController() {
    stop_ = true;
    thread_.join();
    close(fd_);
  }
  bool Bound() const { return bound_; }
  uint16_t Port() const { return port_; }
  int Pings() const { return pings_; }

 private:
  void Serve() {
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, 20) != 1) continue;
      char buf[2048];
      sockaddr_in from{};
      socklen_t len = sizeof from;
      ssize_t n = recvfrom(fd_, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &len);
      if (n < 8) continue;
      std::string req(buf, static_cast<size_t>(n));
      ++pings_;
      // A short request: sequence, then the message id's one byte.
      if (silent_ || req.find("lab.test") == std::string::npos ||
          req.find("Netlogon") == std::string::npos)
        continue;
      std::string a = Answer(static_cast<unsigned char>(req[4]), d_);
      std::this_thread::sleep_for(std::chrono::milliseconds(delayMs_));
      sendto(fd_, a.data(), a.size(), 0, reinterpret_cast<sockaddr*>(&from), len);
    }
  }

  Description d_;
  bool silent_;
  int delayMs_;
  int fd_ = -1;
  bool bound_ = false;
  uint16_t port_ = 0;
  std::atomic<int> pings_{0};
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

struct Fake {
  std::string address;
  Description d;
  bool silent = false;
  int delayMs = 0;  // before it answers
};

// Fake controllers and SRV records for lab.test; the locator asks them.
class Locator : public ::testing::Test {
 protected:
  void Start(const std::vector<Fake>& fakes, std::map<std::string, std::vector<std::string>> srv) {
    uint16_t port = 0;
    for (const auto& f : fakes) {
      dcs_.push_back(std::make_unique<FakeController>(f.address, port, f.d, f.silent, f.delayMs));
      ASSERT_TRUE(dcs_.back()->Bound()) << f.address;
      port = dcs_.back()->Port();
    }
    srv_ = std::move(srv);
    sources_.pingPort = port;
    sources_.srv = [this](const std::string& name) {
      std::vector<SrvTarget> out;
      for (const auto& h : srv_[name]) out.push_back({h, 389, 0, 0});
      return out;
    };
    vzplat::live::SetLocatorSources(&sources_);
  }
  void TearDown() override {
    vzplat::live::SetLocatorSources(nullptr);
    unsetenv("VZ_PLATFORM_SITE");
    unsetenv("VZ_PLATFORM_LOCATE_TIMEOUT");
  }
  // The locator's record of the last location, empty when none was written.
  static std::string LocatorRecord(const vztest::RecordCapture& c) {
    std::string out;
    for (const auto& f : c.Full())
      if (f.module == "vzplatform" && f.rec.label == "Locator") out = f.rec.message;
    return out;
  }

  std::vector<std::unique_ptr<FakeController>> dcs_;
  std::map<std::string, std::vector<std::string>> srv_;
  vzplat::live::LocatorSources sources_;
};

const char* kDcSrv = "_ldap._tcp.dc._msdcs.lab.test";
const char* kBranchSrv = "_ldap._tcp.Branch._sites.dc._msdcs.lab.test";
const char* kPdcSrv = "_ldap._tcp.pdc._msdcs.lab.test";

TEST_F(Locator, ChoosesAsTheClientsSiteAndTheRoleAsk) {
  struct Case {
    const char* name;
    const char* site;  // VZ_PLATFORM_SITE
    Need need;
    std::map<std::string, std::vector<std::string>> srv;
    const char* chosen;
    const char* record;              // a part of the locator's record
    const char* unlisted = nullptr;  // answered, and not to be tried
  };
  const std::vector<Fake> fakes = {
      // The primary controller answers last.
      {"127.0.0.21", {0x1fd, "hq1", "HQ", "Branch"}, false, 150},
      {"127.0.0.22", {0x1fc, "br1", "Branch", "Branch"}},
      {"127.0.0.23", {0x1fc, "hq2", "HQ", "Branch"}},
      {"127.0.0.24", {0x0fc, "ro1", "Branch", "Branch"}},  // read-only
  };
  const std::vector<Case> cases = {
      {"the branch learned from the head office's answer",
       nullptr,
       Need::Any,
       {{kDcSrv, {"127.0.0.21", "127.0.0.23", "127.0.0.22"}}, {kBranchSrv, {"127.0.0.22"}}},
       "127.0.0.22",
       "127.0.0.22, site Branch; the client's site: Branch"},
      {"the site as set is asked first",
       "Branch",
       Need::Any,
       {{kDcSrv, {"127.0.0.21", "127.0.0.22"}}, {kBranchSrv, {"127.0.0.22"}}},
       "127.0.0.22",
       "the client's site: Branch (set)"},
      {"the domain when its site has no controller",
       nullptr,
       Need::Any,
       {{kDcSrv, {"127.0.0.23"}}},
       "127.0.0.23",
       "127.0.0.23, site HQ"},
      {"the primary role from its own records",
       nullptr,
       Need::Primary,
       {{kPdcSrv, {"127.0.0.21"}}, {kDcSrv, {"127.0.0.22", "127.0.0.21"}}},
       "127.0.0.21",
       "127.0.0.21, site HQ"},
      {"the primary role by the answers' flags",
       nullptr,
       Need::Primary,
       {{kDcSrv, {"127.0.0.22", "127.0.0.23", "127.0.0.21"}}},
       "127.0.0.21",
       "127.0.0.22 (answered, not the primary controller)"},
      {"a writable one of the site the head office names, the read-only one skipped",
       nullptr,
       Need::Writable,
       {{kDcSrv, {"127.0.0.24", "127.0.0.21"}}, {kBranchSrv, {"127.0.0.24", "127.0.0.22"}}},
       "127.0.0.22",
       "127.0.0.24 (answered, not writable)",
       "127.0.0.24"},
      {"the domain's writable one when the site set has none",
       "Branch",
       Need::Writable,
       {{kBranchSrv, {"127.0.0.24"}}, {kDcSrv, {"127.0.0.24", "127.0.0.23"}}},
       "127.0.0.23",
       "127.0.0.24 (answered, not writable)",
       "127.0.0.24"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    dcs_.clear();
    Start(fakes, c.srv);
    if (c.site != nullptr) setenv("VZ_PLATFORM_SITE", c.site, 1);
    vztest::RecordCapture records;
    Located found;
    std::string why;
    ASSERT_TRUE(LocateController("lab.test", c.need, &found, &why)) << why;
    ASSERT_FALSE(found.controllers.empty());
    EXPECT_EQ(found.controllers[0].host, c.chosen);
    EXPECT_TRUE(found.pinged);
    EXPECT_NE(LocatorRecord(records).find(c.record), std::string::npos) << LocatorRecord(records);
    for (const auto& t : found.controllers) EXPECT_NE(t.host, c.unlisted ? c.unlisted : "");
    unsetenv("VZ_PLATFORM_SITE");
  }
}

TEST_F(Locator, SilentFirstTargetCostsOneBoundForTheProcessUntilItsChoiceFails) {
  setenv("VZ_PLATFORM_LOCATE_TIMEOUT", "600", 1);
  Start({{"127.0.0.31", {0x1fd, "mute", "HQ", ""}, true}, {"127.0.0.32", {0x1fd, "hq1", "HQ", ""}}},
        {{kDcSrv, {"127.0.0.31", "127.0.0.32"}}});
  vztest::RecordCapture records;
  Located found;
  std::string why;
  auto start = Clock::now();
  ASSERT_TRUE(LocateController("lab.test", Need::Any, &found, &why)) << why;
  // The one that answers is taken as it answers, not after the silent one's bound.
  EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(400));
  ASSERT_EQ(found.controllers.size(), 1u);
  EXPECT_EQ(found.controllers[0].host, "127.0.0.32");
  EXPECT_NE(LocatorRecord(records).find("skipped: 127.0.0.31 (another answered first)"),
            std::string::npos)
      << LocatorRecord(records);

  // Remembered: asked again, nobody is pinged and nothing is recorded.
  records.Clear();
  int pings = dcs_[0]->Pings() + dcs_[1]->Pings();
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(LocateController("lab.test", Need::Any, &found, &why));
  EXPECT_EQ(dcs_[0]->Pings() + dcs_[1]->Pings(), pings);
  EXPECT_EQ(LocatorRecord(records), "");

  // Once the chosen one fails, the next call locates again.
  vzplat::live::ControllerFailed("127.0.0.32");
  ASSERT_TRUE(LocateController("lab.test", Need::Any, &found, &why));
  EXPECT_GT(dcs_[1]->Pings() + dcs_[0]->Pings(), pings);
}

TEST_F(Locator, NoAnswerWithinTheBoundTriesTheRecordsInOrder) {
  setenv("VZ_PLATFORM_LOCATE_TIMEOUT", "300", 1);
  Start({{"127.0.0.41", {}, true}, {"127.0.0.42", {}, true}},
        {{kDcSrv, {"127.0.0.42"}}, {"_ldap._tcp.lab.test", {"127.0.0.41", "127.0.0.42"}}});
  vztest::RecordCapture records;
  Located found;
  std::string why;
  auto start = Clock::now();
  ASSERT_TRUE(LocateController("lab.test", Need::Any, &found, &why)) << why;
  auto took = Clock::now() - start;
  EXPECT_GE(took, std::chrono::milliseconds(300));
  EXPECT_LT(took, std::chrono::milliseconds(900));  // one bound for all of them
  EXPECT_FALSE(found.pinged);
  ASSERT_EQ(found.controllers.size(), 2u);
  EXPECT_EQ(found.controllers[0].host, "127.0.0.42");
  EXPECT_EQ(found.controllers[1].host, "127.0.0.41");
  EXPECT_NE(LocatorRecord(records).find("answered a ping within 300 ms"), std::string::npos);

  // A domain without records is no domain the locator knows.
  EXPECT_FALSE(LocateController("other.test", Need::Any, &found, &why));
  EXPECT_NE(why.find("other.test"), std::string::npos) << why;
}

TEST(LocatorPing, DamagedAnswersAreNoAnswers) {
  Description d{0x1fd, "dc1", "HQ", "Branch"};
  vzplat::live::PingAnswer a;
  std::string good = Answer(7, d);
  ASSERT_TRUE(vzplat::live::ReadPingAnswer(good, 7, &a));
  EXPECT_EQ(a.host, "dc1.lab.test");
  EXPECT_EQ(a.domain, "lab.test");
  EXPECT_EQ(a.netbiosDomain, "LAB");
  EXPECT_EQ(a.dcSite, "HQ");
  EXPECT_EQ(a.clientSite, "Branch");
  EXPECT_EQ(a.flags, 0x1fdu);
  EXPECT_FALSE(vzplat::live::ReadPingAnswer(good, 8, &a)) << "another request's answer";
  // Cut anywhere inside the entry, the answer is refused, never read past its end.
  ASSERT_LT(static_cast<unsigned char>(good[1]), 0x80);
  size_t entry = 2 + static_cast<unsigned char>(good[1]);
  ASSERT_LT(entry, good.size());
  for (size_t n = 0; n < entry; ++n)
    EXPECT_FALSE(vzplat::live::ReadPingAnswer(good.substr(0, n), 7, &a)) << n;
  std::string blob = Netlogon(d);
  // A pointer that points at itself loops no more than a name may be long.
  std::string looped = blob.substr(0, 24) + std::string("\xc0\x18", 2);
  EXPECT_FALSE(vzplat::live::ReadNetlogon(looped, &a));
  std::string other = blob;
  other[0] = 19;  // an answer of another version
  EXPECT_FALSE(vzplat::live::ReadNetlogon(other, &a));
}

}  // namespace
