// The controller locator against the lab: the head office's controller and
// a silent one first in the SRV records, seen from the lab's namespace; the
// branch's controller, seen from the branch's client namespace, the head
// office a delayed link away (LiveBranch, run there by lab/check alone).
#include <dirent.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "lab_seed.h"
#include "live/live.h"
#include "live/locate/locator.h"
#include "live/lookup.h"
#include "support/records.h"
#include "support/sim.h"
#include "vzplatform/control.h"
#include "winapi.h"

using vztest::U8;
using vztest::W;
using Clock = std::chrono::steady_clock;

namespace {

constexpr auto kBound = std::chrono::milliseconds(1000);  // VZ_PLATFORM_LOCATE_TIMEOUT's default

std::string LocatorRecord(const vztest::RecordCapture& c) {
  std::string out;
  for (const auto& f : c.Full())
    if (f.module == "vzplatform" && f.rec.label == "Locator") out += f.rec.message + "\n";
  return out;
}

// Binds the domain as the process (its ticket); the naming context, or the
// failure's code.
std::string NamingContextOf(const std::string& domain) {
  IADs* ads = nullptr;
  HRESULT hr =
      ADsGetObject(W("LDAP://" + domain).c_str(), IID_IADs, reinterpret_cast<void**>(&ads));
  if (FAILED(hr)) return "failed " + std::to_string(hr);
  BSTR path = nullptr;
  ads->get_ADsPath(&path);
  std::string out = U8(path);
  SysFreeString(path);
  ads->Release();
  return out.substr(out.rfind('/') + 1);
}

std::string DcName(const std::string& domain) {
  LPBYTE dc = nullptr;
  NET_API_STATUS st = NetGetDCName(nullptr, W(domain).c_str(), &dc);
  if (st != NERR_Success) return "status " + std::to_string(st);
  std::string out = U8(reinterpret_cast<WCHAR*>(dc));
  NetApiBufferFree(dc);
  return out;
}

class LiveLocator : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!lab::Seed().ok) GTEST_SKIP() << "no lab seed (run through lab/check)";
    ASSERT_STREQ(vzplat::BackendName(), "live");
    vzplat::live::ForgetControllers();
  }
  void TearDown() override {
    unsetenv("VZ_PLATFORM_LDAP_KEEP");
    vzplat::live::CloseIdleConnections();
    vzplat::live::ForgetControllers();
  }
};

// The head office's controller, with the silent one first in the records.
TEST_F(LiveLocator, SilentFirstTargetCostsAtMostOneBoundForTheWholeProcess) {
  const auto& s = lab::Seed();
  setenv("VZ_PLATFORM_LDAP_KEEP", "0", 1);  // every bind connects anew
  vztest::RecordCapture records;
  auto start = Clock::now();
  for (int i = 0; i < 5; ++i) EXPECT_EQ(NamingContextOf(s.dns), s.baseDn);
  EXPECT_LT(Clock::now() - start, kBound + std::chrono::seconds(2));
  std::string located = LocatorRecord(records);
  // One location for all five binds, which names the silent one it skipped.
  EXPECT_EQ(located.find("Domain controller of " + s.dns + ": " + s.dcFqdn +
                         ", site Default-First-Site-Name; the client's site: "
                         "Default-First-Site-Name"),
            0u)
      << located;
  EXPECT_NE(located.find("dc0." + s.dns + " ("), std::string::npos) << located;
  EXPECT_EQ(located.find('\n'), located.size() - 1) << located;
}

TEST_F(LiveLocator, DnsAndShortNamesGiveTheSameAnswers) {
  const auto& s = lab::Seed();
  struct Case {
    std::string dns, netbios, baseDn;
  };
  std::string otherDn = "DC=" + s.otherDns.substr(0, s.otherDns.find('.')) +
                        ",DC=" + s.otherDns.substr(s.otherDns.find('.') + 1);
  for (const Case& c :
       {Case{s.dns, s.netbios, s.baseDn}, Case{s.otherDns, s.otherNetbios, otherDn}}) {
    SCOPED_TRACE(c.dns);
    EXPECT_EQ(NamingContextOf(c.dns), c.baseDn);
    EXPECT_EQ(NamingContextOf(c.netbios), c.baseDn);
    vzplat::live::Located byDns, byShort;
    std::string why;
    ASSERT_TRUE(vzplat::live::LocateController(c.netbios, vzplat::live::Need::Any, &byShort, &why))
        << why;
    EXPECT_EQ(byShort.domain, c.dns);
    // The trusted forest's DNS is not the lab's: its domain has no records
    // here and is contacted by name, as before.
    if (vzplat::live::LocateController(c.dns, vzplat::live::Need::Any, &byDns, &why)) {
      ASSERT_FALSE(byDns.controllers.empty());
      ASSERT_FALSE(byShort.controllers.empty());
      EXPECT_EQ(byShort.controllers[0].host, byDns.controllers[0].host);
    } else {
      EXPECT_EQ(c.dns, s.otherDns) << why;
      EXPECT_TRUE(byShort.controllers.empty());
    }
  }
  // A log-on in a domain named by its short name.
  for (const auto& [upn, password, netbios] :
       {std::make_tuple(s.adminUpn, s.adminPassword, s.netbios),
        std::make_tuple(s.otherAdminUpn, s.otherAdminPassword, s.otherNetbios)}) {
    HANDLE token = nullptr;
    EXPECT_TRUE(LogonUserW(W(upn.substr(0, upn.find('@'))).c_str(), W(netbios).c_str(),
                           W(password).c_str(), LOGON32_LOGON_NETWORK, LOGON32_PROVIDER_DEFAULT,
                           &token))
        << netbios << " " << GetLastError();
    if (token != nullptr) CloseHandle(token);
  }
  // The primary controller of the own domain, by either name.
  EXPECT_EQ(DcName(s.dns), "\\\\" + s.dcFqdn);
  EXPECT_EQ(DcName(s.netbios), "\\\\" + s.dcFqdn);
  EXPECT_EQ(DcName("nosuch"), "status " + std::to_string(NERR_DCNotFound));
}

// The shortest of a few TCP connections' set-ups to address:389, in ms;
// none when one fails.
std::optional<double> ConnectMs(const std::string& address) {
  std::optional<double> best;
  for (int i = 0; i < 3; ++i) {
    auto start = Clock::now();
    int fd = vzplat::live::ConnectTcp(address, 389, 2);
    std::chrono::duration<double, std::milli> took = Clock::now() - start;
    if (fd < 0) return std::nullopt;
    close(fd);
    best = std::min(best.value_or(took.count()), took.count());
  }
  return best;
}

// The processes of group pgid whose names begin with one of names.
std::vector<pid_t> ProcessesOfGroup(pid_t pgid, const std::vector<std::string>& names) {
  std::vector<pid_t> out;
  std::unique_ptr<DIR, int (*)(DIR*)> d(opendir("/proc"), closedir);
  if (d == nullptr) return out;
  while (dirent* e = readdir(d.get())) {
    pid_t pid = std::atoi(e->d_name);
    if (pid <= 0 || getpgid(pid) != pgid) continue;
    std::ifstream comm("/proc/" + std::string(e->d_name) + "/comm");
    std::string name;
    std::getline(comm, name);
    for (const auto& n : names)
      if (name.rfind(n, 0) == 0) out.push_back(pid);
  }
  return out;
}

// From the branch's client namespace: its own controller, the head office's
// when that one is stopped.
class LiveBranch : public LiveLocator {
 protected:
  void SetUp() override {
    LiveLocator::SetUp();
    const char* pid = std::getenv("VZ_LAB_BRANCH_PID");
    const char* dc = std::getenv("VZ_LAB_BRANCH_DC");
    if (pid == nullptr || dc == nullptr)
      GTEST_SKIP() << "not in the branch (run through lab/check)";
    pid_ = std::atoi(pid);
    dc_ = dc;
  }
  void TearDown() override {
    for (pid_t p : stopped_) kill(p, SIGCONT);
    LiveLocator::TearDown();
  }
  int pid_ = 0;
  std::vector<pid_t> stopped_;
  std::string dc_;
};

TEST_F(LiveBranch, HeadOfficeIsTheDelayedLinkAwayAndTheBranchControllerNear) {
  const auto& s = lab::Seed();
  auto head = ConnectMs(s.dcAddress);
  auto near = ConnectMs(s.doc["domain"]["branch"]["address"].get<std::string>());
  ASSERT_TRUE(head && near);
  EXPECT_GE(*head, 40.0);
  EXPECT_LT(*near, 20.0);
}

TEST_F(LiveBranch, BindsTheBranchControllerByEitherNameAndNamesBothSites) {
  const auto& s = lab::Seed();
  for (const std::string& name : {s.dns, s.netbios}) {
    SCOPED_TRACE(name);
    vzplat::live::ForgetControllers();
    vztest::RecordCapture records;
    EXPECT_EQ(NamingContextOf(name), s.baseDn);
    std::string located = LocatorRecord(records);
    EXPECT_EQ(located.find("Domain controller of " + s.dns + ": " + dc_ +
                           ", site Branch; the client's site: Branch"),
              0u)
        << located;
  }
  // The primary role stays with the head office.
  EXPECT_EQ(DcName(s.netbios), "\\\\" + s.dcFqdn);
}

TEST_F(LiveBranch, StoppedBranchControllerGivesTheHeadOfficeWithinTheBound) {
  const auto& s = lab::Seed();
  // The controller's services are processes of its group: its directory
  // stops, its DNS and KDC go on answering (how long the resolver or
  // Kerberos waits for a hung server before the next is not the locator's).
  pid_t pgid = getpgid(pid_);
  ASSERT_GT(pgid, 1);
  ASSERT_NE(pgid, getpgrp());
  stopped_ = ProcessesOfGroup(pgid, {"ldap", "cldap"});
  ASSERT_GE(stopped_.size(), 2u);
  for (pid_t p : stopped_) ASSERT_EQ(kill(p, SIGSTOP), 0);
  vztest::RecordCapture records;
  auto start = Clock::now();
  EXPECT_EQ(NamingContextOf(s.dns), s.baseDn);
  EXPECT_LT(Clock::now() - start, 2 * kBound + std::chrono::seconds(1));
  std::string located = LocatorRecord(records);
  EXPECT_EQ(located.find("Domain controller of " + s.dns + ": " + s.dcFqdn +
                         ", site Default-First-Site-Name; the client's site: Branch"),
            0u)
      << located;
  EXPECT_NE(located.find(dc_ + " (no answer within 1000 ms)"), std::string::npos) << located;
}

}  // namespace
