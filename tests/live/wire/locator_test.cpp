// The controller locator against fake controllers on loopback addresses:
// each answers the ping with a description of its own, or stays silent.
#include "live/locate/locator.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "fake_dns.h"
#include "fake_ldap.h"
#include "live/locate/names.h"
#include "live/locate/ping.h"
#include "live/text.h"
#include "private_net.h"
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
  std::string clientSiteWire = {};  // in place of clientSite's one label, when set
};

// The names of the answer a controller of lab.test sends, in the wire's
// order (forest, domain, host, NetBIOS domain and host, user, the
// controller's site, the client's), compressed as controllers write them:
// the domain and the host point back at the forest, at 24.
std::vector<std::string> Names(const Description& d) {
  const std::string end(1, '\0');
  return {Label("lab") + Label("test") + end,
          "\xc0\x18",
          Label(d.host) + "\xc0\x18",
          Label("LAB") + end,
          Label(d.host) + end,
          end,
          Label(d.site) + end,
          !d.clientSiteWire.empty() ? d.clientSiteWire
          : d.clientSite.empty()    ? end
                                    : Label(d.clientSite) + end};
}

std::string Netlogon(uint32_t flags, const std::vector<std::string>& names) {
  std::string b = {23, 0, 0, 0};
  for (int i = 0; i < 4; ++i) b += static_cast<char>((flags >> (8 * i)) & 0xff);
  b += std::string(16, '\x11');  // the domain's GUID
  for (const auto& n : names) b += n;
  b += std::string("\x05\x00\x00\x00\xff\xff\xff\xff", 8);
  return b;
}

std::string Netlogon(const Description& d) { return Netlogon(d.flags, Names(d)); }

std::string Answer(int id, const Description& d) {
  std::string msgId = vzwire::Int(id);
  std::string attr = Tlv(0x30, Tlv(0x04, "netlogon") + Tlv(0x31, Tlv(0x04, Netlogon(d))));
  std::string entry = Tlv(0x30, msgId + Tlv(0x64, Tlv(0x04, "") + Tlv(0x30, attr)));
  std::string done =
      Tlv(0x30, msgId + Tlv(0x65, Tlv(0x0a, std::string(1, '\0')) + Tlv(0x04, "") + Tlv(0x04, "")));
  return entry + done;
}

// The message id of a ping request; -1 when it has none.
long RequestId(const std::string& req) {
  size_t at = 0, in = 0;
  vzwire::Tag message, id;
  if (!vzwire::Read(req, &at, &message) || message.tag != 0x30) return -1;
  if (!vzwire::Read(message.body, &in, &id) || id.tag != 0x02) return -1;
  return vzwire::ToInt(id.body);
}

// Where a fake controller's answers come from: its own socket, another port
// of its address, or the same port of another address.
enum class ReplyFrom { Itself, OtherPort, OtherAddress };

// A fake controller at one loopback address: answers each ping for lab.test
// with its description, unless silent.
class FakeController {
 public:
  FakeController(const std::string& address, uint16_t port, Description d, bool silent, int delayMs,
                 ReplyFrom from = ReplyFrom::Itself)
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
    if (from != ReplyFrom::Itself) {
      // 127.0.0.254 stands for another host, at the same port.
      if (from == ReplyFrom::OtherPort) sa.sin_port = 0;
      if (from == ReplyFrom::OtherAddress) inet_pton(AF_INET, "127.0.0.254", &sa.sin_addr);
      replyFd_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
      bound_ = bound_ && bind(replyFd_, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0;
    }
    thread_ = std::thread([this] { Serve(); });
  }
  ~FakeController() {
    stop_ = true;
    thread_.join();
    close(fd_);
    if (replyFd_ >= 0) close(replyFd_);
  }
  bool Bound() const { return bound_; }
  uint16_t Port() const { return port_; }
  int Pings() const { return pings_; }
  // Answers only once other has been pinged (set before any ping comes).
  void AnswerOnceAsked(const FakeController* other) { after_ = other; }
  std::vector<long> Ids() {
    std::lock_guard<std::mutex> lock(mutex_);
    return ids_;
  }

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
      long id = RequestId(req);
      {
        std::lock_guard<std::mutex> lock(mutex_);
        ids_.push_back(id);
      }
      if (silent_ || id < 0 || req.find("lab.test") == std::string::npos ||
          req.find("Netlogon") == std::string::npos)
        continue;
      std::string a = Answer(static_cast<int>(id), d_);
      std::this_thread::sleep_for(std::chrono::milliseconds(delayMs_));
      // A wait for the other's ping, not a timing: the guard only ends the
      // wait a faulty locator would leave unending, and then it stays silent.
      const FakeController* after = after_;
      for (auto guard = Clock::now() + std::chrono::seconds(30);
           after != nullptr && after->Pings() == 0 && !stop_ && Clock::now() < guard;)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      if (after != nullptr && after->Pings() == 0) continue;
      sendto(replyFd_ >= 0 ? replyFd_ : fd_, a.data(), a.size(), 0,
             reinterpret_cast<sockaddr*>(&from), len);
    }
  }

  Description d_;
  bool silent_;
  int delayMs_;
  int fd_ = -1, replyFd_ = -1;
  bool bound_ = false;
  uint16_t port_ = 0;
  std::atomic<int> pings_{0};
  std::atomic<bool> stop_{false};
  std::atomic<const FakeController*> after_{nullptr};
  std::mutex mutex_;
  std::vector<long> ids_;
  std::thread thread_;
};

struct Fake {
  std::string address;
  Description d;
  bool silent = false;
  int delayMs = 0;  // before it answers
  ReplyFrom from = ReplyFrom::Itself;
  int answerOnceAsked = -1;  // the fake (by index) whose ping it answers after
};

// Fake controllers and SRV records for lab.test; the locator asks them.
class Locator : public ::testing::Test {
 protected:
  void Start(const std::vector<Fake>& fakes, std::map<std::string, std::vector<std::string>> srv) {
    uint16_t port = 0;
    for (const auto& f : fakes) {
      dcs_.push_back(
          std::make_unique<FakeController>(f.address, port, f.d, f.silent, f.delayMs, f.from));
      ASSERT_TRUE(dcs_.back()->Bound()) << f.address;
      port = dcs_.back()->Port();
    }
    for (size_t i = 0; i < fakes.size(); ++i)
      if (fakes[i].answerOnceAsked >= 0)
        dcs_[i]->AnswerOnceAsked(dcs_[static_cast<size_t>(fakes[i].answerOnceAsked)].get());
    srv_ = std::move(srv);
    sources_.pingPort = port;
    sources_.srv = [this](const std::string& name) {
      asked_.push_back(name);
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
  std::vector<std::string> asked_;  // the SRV names looked up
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
  // A bound no working run comes near, so that waiting it out shows.
  const int kBoundMs = 10000;
  setenv("VZ_PLATFORM_LOCATE_TIMEOUT", std::to_string(kBoundMs).c_str(), 1);
  Start({{"127.0.0.31", {0x1fd, "mute", "HQ", ""}, true}, {"127.0.0.32", {0x1fd, "hq1", "HQ", ""}}},
        {{kDcSrv, {"127.0.0.31", "127.0.0.32"}}});
  vztest::RecordCapture records;
  Located found;
  std::string why;
  auto start = Clock::now();
  ASSERT_TRUE(LocateController("lab.test", Need::Any, &found, &why)) << why;
  // The one that answers is taken as it answers: waiting out the silent
  // one's bound could not take less than it, however fast the run.
  EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count(),
            kBoundMs);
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
  // The bound is waited out (how much longer is the scheduler's; that all
  // are pinged together is PingsGoOutTogetherUnderOneBound's).
  EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(300));
  EXPECT_FALSE(found.pinged);
  ASSERT_EQ(found.controllers.size(), 2u);
  EXPECT_EQ(found.controllers[0].host, "127.0.0.42");
  EXPECT_EQ(found.controllers[1].host, "127.0.0.41");
  EXPECT_NE(LocatorRecord(records).find("answered a ping within 300 ms"), std::string::npos);

  // A domain without records is no domain the locator knows.
  EXPECT_FALSE(LocateController("other.test", Need::Any, &found, &why));
  EXPECT_NE(why.find("other.test"), std::string::npos) << why;
}

// The first in the records' order answers only once the last has been
// pinged: pinged one after the other, it could not answer within its bound.
TEST_F(Locator, PingsGoOutTogetherUnderOneBound) {
  setenv("VZ_PLATFORM_LOCATE_TIMEOUT", "10000", 1);
  Fake first{"127.0.0.43", {0x1fd, "hq1", "HQ", ""}};
  first.answerOnceAsked = 2;
  Start({first, {"127.0.0.44", {}, true}, {"127.0.0.45", {}, true}},
        {{kDcSrv, {"127.0.0.43", "127.0.0.44", "127.0.0.45"}}});
  Located found;
  std::string why;
  ASSERT_TRUE(LocateController("lab.test", Need::Any, &found, &why)) << why;
  EXPECT_TRUE(found.pinged);
  ASSERT_FALSE(found.controllers.empty());
  EXPECT_EQ(found.controllers[0].host, "127.0.0.43");
  EXPECT_EQ(dcs_[2]->Pings(), 1);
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

TEST(LocatorPing, NamesThatBreakTheirKindsRulesRefuseTheAnswer) {
  enum Field { kForest, kDomain, kHost, kNbDomain, kNbHost, kUser, kDcSite, kClientSite };
  struct Case {
    const char* name;
    Field field;
    std::string wire;    // in place of the field's own
    const char* reason;  // a part of the refusal's reason; null: taken
  };
  const std::string end(1, '\0');
  const std::string escape =
      Label(std::string("x._sites.dc._msdcs.evil.example.\0", 33)) + end;  // one label
  const std::string long63 = Label(std::string(63, 'a'));
  const std::vector<Case> cases = {
      {"a site of letters, digits, - and _", kClientSite, Label("Br-1_x") + end, nullptr},
      {"no client site", kClientSite, end, nullptr},
      {"NetBIOS punctuation it allows", kNbHost, Label("DC-1$!") + end, nullptr},
      {"a site label holding dots and a NUL", kClientSite, escape,
       "the client's site: the byte . in a label (x._sites.dc._msdcs.evil.example.\\00)"},
      {"a site of several labels", kClientSite, Label("x") + Label("evil") + end,
       "the client's site: a site name of more than one label"},
      {"a NUL in the controller's site", kDcSite, Label(std::string("HQ\0", 3)) + end,
       "the controller's site: the byte \\00 in a label"},
      {"a backslash in the host", kHost, Label("dc\\1") + "\xc0\x18",
       "the host: the byte \\5c in a label"},
      {"a label length of 64", kHost, std::string(1, '\x40') + std::string(64, 'a') + end,
       "the host: a label length byte of 64"},
      {"a name over 255 bytes", kForest, long63 + long63 + long63 + long63 + end,
       "the forest: a name over 255 bytes"},
      // A label (the host's, at 36), then a pointer back to it: a name
      // that grows without end.
      {"a pointer loop", kHost, long63 + "\xc0\x24", "the host: a name over 255 bytes"},
      {"a pointer into the header", kDomain, "\xc0\x04", "the domain: a pointer into the header"},
      {"a pointer forward", kDomain, "\xc0\x60", "the domain: a pointer that does not point back"},
      {"an empty forest", kForest, end, "the forest: empty"},
      {"a NetBIOS name of 16 bytes", kNbDomain, Label("ABCDEFGHIJKLMNOP") + end,
       "the NetBIOS domain: a NetBIOS name of 16 bytes (over 15)"},
      {"a NetBIOS name with a *", kNbHost, Label("DC*") + end,
       "the NetBIOS host: the byte * in a NetBIOS name"},
      {"a NetBIOS name with a control byte", kNbHost, Label("DC\x01") + end,
       "the NetBIOS host: the byte \\01 in a NetBIOS name"},
      {"a NetBIOS name of two labels", kNbDomain, Label("LAB") + Label("X") + end,
       "the NetBIOS domain: a NetBIOS name of more than one label"},
      {"a control byte in the user", kUser, Label("u\x1b") + end, "the user: a control byte"},
      {"names cut short", kClientSite,
       "\x3f"
       "Br",
       "the client's site: a label cut short"},
  };
  Description d{0x1fd, "dc1", "HQ", "Branch"};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> names = Names(d);
    names[c.field] = c.wire;
    std::string blob = Netlogon(d.flags, names);
    vzplat::live::PingAnswer a;
    std::string why;
    bool taken = vzplat::live::ReadNetlogon(blob, &a, &why);
    EXPECT_EQ(taken, c.reason == nullptr) << why;
    if (c.reason != nullptr) {
      EXPECT_NE(why.find(c.reason), std::string::npos) << why;
    }
  }
}

TEST(LocatorPing, SiteSrvNamesStayInTheDomainsZone) {
  struct Case {
    std::string site, dns;
    const char* name;  // "" when refused
  };
  const std::vector<Case> cases = {
      {"Branch", "lab.test", "_ldap._tcp.Branch._sites.dc._msdcs.lab.test"},
      {"x._sites.dc._msdcs.evil.example.", "lab.test", ""},
      {std::string("x\0y", 3), "lab.test", ""},
      {"", "lab.test", ""},
      {"a b", "lab.test", ""},
      {std::string(64, 's'), "lab.test", ""},
      {"Branch", std::string(220, 'd') + ".test", ""},  // over 255 bytes in all
  };
  for (const Case& c : cases)
    EXPECT_EQ(vzplat::live::SiteSrvName(c.site, c.dns), c.name) << vzplat::live::Shown(c.site);
}

TEST_F(Locator, NoClientSiteLeadsTheLookupsOutOfTheDomainsZone) {
  struct Case {
    const char* name;
    std::string clientSiteWire;  // the first controller's answer's
    const char* site;            // VZ_PLATFORM_SITE
  };
  const std::string end(1, '\0');
  const std::vector<Case> cases = {
      {"a label holding the rest of another zone",
       Label(std::string("x._sites.dc._msdcs.evil.example.\0", 33)) + end, nullptr},
      {"labels of another zone", Label("x") + Label("evil") + Label("example") + end, nullptr},
      {"a site set to another zone", Label("Branch") + end, "x._sites.dc._msdcs.evil.example."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    dcs_.clear();
    asked_.clear();
    Description rogue{0x1fd, "rogue", "HQ", ""};
    rogue.clientSiteWire = c.clientSiteWire;
    Start({{"127.0.0.51", rogue}, {"127.0.0.52", {0x1fd, "hq1", "HQ", ""}, false, 100}},
          {{kDcSrv, {"127.0.0.51", "127.0.0.52"}}});
    if (c.site != nullptr) setenv("VZ_PLATFORM_SITE", c.site, 1);
    vztest::RecordCapture records;
    Located found;
    std::string why;
    ASSERT_TRUE(LocateController("lab.test", Need::Any, &found, &why)) << why;
    for (const auto& name : asked_) {
      EXPECT_EQ(vzplat::live::DnsNameFault(name), "") << vzplat::live::Shown(name);
      EXPECT_EQ(name.substr(name.size() - 9), ".lab.test") << vzplat::live::Shown(name);
    }
    std::string record = LocatorRecord(records);
    for (unsigned char ch : record) EXPECT_GE(ch, 0x20) << vzplat::live::Shown(record);
    if (c.site == nullptr) {
      ASSERT_FALSE(found.controllers.empty());
      EXPECT_EQ(found.controllers[0].host, "127.0.0.52");
      EXPECT_NE(record.find("127.0.0.51 (its answer was refused: the client's site: "),
                std::string::npos)
          << record;
    }
    unsetenv("VZ_PLATFORM_SITE");
  }
}

// One ping of each fake, its results and the time it took.
struct Pinged {
  std::vector<vzplat::live::PingResult> results;
  int first = -1;
};
Pinged PingFakes(const std::vector<std::string>& hosts, uint16_t port, int boundMs) {
  Pinged p;
  p.results = vzplat::live::PingAll(hosts, "lab.test", port, boundMs, nullptr, &p.first);
  return p;
}

TEST(LocatorPing, AnswersCountOnlyFromThePingPortOfTheAddressAsked) {
  struct Case {
    const char* name;
    ReplyFrom from;
    bool answered;
  };
  const std::vector<Case> cases = {
      {"from the port asked", ReplyFrom::Itself, true},
      {"from another port of the address asked", ReplyFrom::OtherPort, false},
      {"from the port asked of another address", ReplyFrom::OtherAddress, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeController dc("127.0.0.61", 0, {0x1fd, "dc1", "HQ", ""}, false, 0, c.from);
    ASSERT_TRUE(dc.Bound());
    Pinged p = PingFakes({"127.0.0.61"}, dc.Port(), 300);
    ASSERT_EQ(p.results.size(), 1u);
    EXPECT_EQ(p.results[0].answered, c.answered) << p.results[0].why;
    EXPECT_EQ(p.first, c.answered ? 0 : -1);
    EXPECT_EQ(dc.Pings(), 1);
  }
}

TEST(LocatorPing, MessageIdsAreDrawnAtRandom) {
  FakeController a("127.0.0.62", 0, {0x1fd, "dc1", "HQ", ""}, true, 0);
  FakeController b("127.0.0.63", a.Port(), {0x1fd, "dc2", "HQ", ""}, true, 0);
  ASSERT_TRUE(a.Bound() && b.Bound());
  for (int i = 0; i < 3; ++i) PingFakes({"127.0.0.62", "127.0.0.63"}, a.Port(), 50);
  std::vector<long> ids = a.Ids(), more = b.Ids();
  ids.insert(ids.end(), more.begin(), more.end());
  ASSERT_EQ(ids.size(), 6u);
  // Six ids of 31 random bits are all different, but for odds of 1 in 10^8.
  std::sort(ids.begin(), ids.end());
  EXPECT_EQ(std::adjacent_find(ids.begin(), ids.end()), ids.end())
      << ids[0] << " " << ids[1] << " " << ids[2] << " " << ids[3] << " " << ids[4] << " "
      << ids[5];
  for (long id : ids) EXPECT_GT(id, 0);
}

bool Never(const vzplat::live::PingAnswer&) { return false; }

TEST(LocatorPing, NamesResolveTogetherWithinTheBound) {
  // Three names whose A queries a DNS server drops, and one from the hosts
  // file: the ping takes its bound, no more, and the named one still answers.
  const int kBoundMs = 500;
  const std::vector<std::string> hosts = {"drop1.lab.test", "drop2.lab.test", "drop3.lab.test",
                                          "hosted.lab.test"};
  if (vzwire::InPrivateNetwork()) {
    vzwire::FakeDns dns("127.0.0.1", 53, {}, {1});  // drops A queries
    FakeController dc("127.0.0.71", 389, {0x1fc, "dc1", "HQ", ""}, false, 0);
    if (!dns.Bound() || !dc.Bound()) return vzwire::Report("the fakes are not bound\n");
    auto start = Clock::now();
    int first = -1;
    auto results = vzplat::live::PingAll(hosts, "lab.test", 389, kBoundMs, &Never, &first);
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
    std::string out = std::to_string(ms.count()) + "\n" + std::to_string(dns.Dropped()) + "\n";
    for (const auto& r : results) out += (r.answered ? "answered" : r.why) + "\n";
    return vzwire::Report(out);
  }
  std::string skip;
  std::string got = vzwire::RunInPrivateNetwork(
      {{"/etc/resolv.conf", "nameserver 127.0.0.1\n"},
       {"/etc/hosts", "127.0.0.1 localhost\n127.0.0.71 hosted.lab.test\n"}},
      &skip);
  if (!skip.empty()) GTEST_SKIP() << "no private network: " << skip;
  std::vector<std::string> lines;
  for (size_t at = 0, nl; (nl = got.find('\n', at)) != std::string::npos; at = nl + 1)
    lines.push_back(got.substr(at, nl - at));
  ASSERT_EQ(lines.size(), 2 + hosts.size()) << got;
  long ms = std::atol(lines[0].c_str());
  EXPECT_GE(ms, kBoundMs) << got;
  EXPECT_LT(ms, kBoundMs + 300) << got;
  EXPECT_GE(std::atoi(lines[1].c_str()), 3) << "the A queries reach the fake DNS server";
  for (size_t i = 0; i < 3; ++i)
    EXPECT_EQ(lines[2 + i], "its name did not resolve within 500 ms") << hosts[i];
  EXPECT_EQ(lines[5], "answered");
}

}  // namespace
