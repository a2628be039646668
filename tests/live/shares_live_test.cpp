// Share connections against the lab's file server: the credential check of
// the export, the connection table behind it, refusals with the codes a
// Windows client gives, and time limits on servers that stop answering.
#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/cause.h"
#include "lab_net.h"
#include "lab_seed.h"
#include "live/live.h"
#include "live/samba/client.h"
#include "nlohmann/json.hpp"
#include "support/records.h"
#include "support/sim.h"
#include "vereroz.h"
#include "vzplatform/control.h"
#include "winapi.h"

using nlohmann::json;
using vztest::W;

namespace {

// A null pointer for a missing text.
struct Text {
  bool present;
  vztest::WString value;
  explicit Text(const std::string* s)
      : present(s != nullptr), value(s ? W(*s) : vztest::WString()) {}
  const WCHAR* get() const { return present ? value.c_str() : nullptr; }
};

struct Answer {
  int result;
  std::string record;  // the export's error record, empty when none
  bool guest;          // the platform stated that a guest session was offered
  bool operator==(const Answer& o) const {
    return result == o.result && record == o.record && guest == o.guest;
  }
};

std::ostream& operator<<(std::ostream& os, const Answer& a) {
  os << a.result << " '" << a.record << "'";
  return os << (a.guest ? " guest-offered" : "");
}

// ConnectToSharedResource, its connection name the remote name.
Answer Check(const std::string& remote, const std::string* user, const std::string* password) {
  vztest::RecordCapture records;
  Text r(&remote), u(user), p(password);
  int result = ConnectToSharedResource(r.get(), u.get(), p.get(), r.get());
  std::string record;
  for (const auto& rec : records.Records()) record += rec.message;
  bool guest = false;
  const std::string id = std::string(vzplat::cause::kGuestOffered) + " (";
  for (const auto& full : records.Full())
    if (full.module == "vzplatform" && full.rec.label == vzplat::kCauseLabel)
      guest = guest || full.rec.message.rfind(id, 0) == 0;
  return {result, record, guest};
}

Answer Refused(DWORD code) { return {0, "Error: " + std::to_string(code), false}; }
const Answer kAccepted{1, "", false};
// Refused as a log-on, with the cause that the server would have taken the
// account as its guest.
const Answer kGuestRefused{0, "Error: 1326", true};

// The seed's share users by name, each with its password.
std::string Password(const std::string& name) {
  const json& doc = lab::Seed().doc;
  for (const char* key : {"users", "shareUsers"})
    for (const auto& u : doc.value(key, json::array()))
      if (u["name"] == name) return u["password"];
  ADD_FAILURE() << "no seeded user " << name;
  return "";
}

class LiveShares : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!lab::Seed().ok) GTEST_SKIP() << "no lab seed (run through lab/check)";
    if (std::string(vzplat::BackendName()) != "live")
      GTEST_SKIP() << "the simulation serves by now";
    server = s.dcFqdn;
  }
  void TearDown() override {
    EXPECT_EQ(vzplat::live::OpenShareConnections(), std::vector<std::string>{});
    EXPECT_EQ(lab::EstablishedTo445(), 0) << "an SMB connection was left open";
    EXPECT_EQ(vzplat::OutstandingSummary(), "");
  }
  std::string Share(const std::string& name) const { return "\\\\" + server + "\\" + name; }
  std::string Domain(const std::string& user) const { return s.netbios + "\\" + user; }
  std::string Upn(const std::string& user) const { return user + "@" + s.dns; }
  std::string Wg(const std::string& share) const {
    return "\\\\" + s.doc["workgroup"]["master"].get<std::string>() + "\\" + share;
  }

  const lab::SeedFacts& s = lab::Seed();
  std::string server;
};

TEST_F(LiveShares, ExportAnswersAsTheShareDecidesAndLeavesNoConnection) {
  std::string carol = Password("carol"), alice = Password("alice"),
              admin = s.doc["domain"]["administratorPassword"];
  std::string wrong = "not-the-password";
  struct Case {
    std::string remote;
    std::string user;  // "-": none (the process's own log-on)
    std::string password;
    Answer answer;
  } cases[] = {
      {Share("public"), Domain("alice"), alice, kAccepted},
      {Share("PUBLIC") + "\\", Upn("alice"), alice, kAccepted},
      {Share("finance"), Domain("carol"), carol, kAccepted},
      {Share("public"), "-", "-", kAccepted},  // the process's ticket: a domain administrator
      // Authenticated, and turned away by the share.
      {Share("finance"), Domain("alice"), alice, Refused(ERROR_ACCESS_DENIED)},
      {Share("vault"), Domain("carol"), carol, Refused(ERROR_ACCESS_DENIED)},
      {Share("vault"), Domain("Administrator"), admin, Refused(ERROR_ACCESS_DENIED)},
      {Share("finance"), "-", "-", Refused(ERROR_ACCESS_DENIED)},
      // Refused log-ons, each for its reason.
      {Share("public"), Domain("alice"), wrong, Refused(ERROR_LOGON_FAILURE)},
      {Share("public"), Upn("alice"), wrong, Refused(ERROR_LOGON_FAILURE)},
      {Share("public"), Domain("nobody-here"), wrong, Refused(ERROR_LOGON_FAILURE)},
      // More than the client library can carry: refused unsent, never cut.
      {Share("public"), Domain("alice"), alice + std::string(1000, 'x'),
       Refused(ERROR_INVALID_PASSWORD)},
      {Share("public"), Domain("dora"), Password("dora"), Refused(ERROR_ACCOUNT_DISABLED)},
      {Share("public"), Domain("lena"), Password("lena"), Refused(ERROR_ACCOUNT_LOCKED_OUT)},
      {Share("public"), Domain("otto"), Password("otto"), Refused(ERROR_ACCOUNT_EXPIRED)},
      {Share("public"), Domain("mira"), Password("mira"), Refused(ERROR_PASSWORD_MUST_CHANGE)},
      // The workgroup's host takes accounts it does not know as its guest:
      // never the account's log-on.
      {Wg("pub"), Domain("alice"), alice, kGuestRefused},
      {Wg("pub"), "nobody99", "x", kGuestRefused},
      {Wg("no-such-share"), "nobody99", "x", kGuestRefused},
      // Names that lead nowhere.
      {Share("no-such-share"), Domain("alice"), alice, Refused(ERROR_BAD_NET_NAME)},
      {"\\\\" + s.dcFqdn, Domain("alice"), alice, Refused(ERROR_BAD_NET_NAME)},
      {"\\\\" + s.peerAddress + "\\public", Domain("alice"), alice, Refused(ERROR_BAD_NETPATH)},
      {"\\\\no-such-host." + s.dns + "\\public", Domain("alice"), alice,
       Refused(ERROR_BAD_NETPATH)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.remote + " as " + c.user);
    const std::string* u = c.user == "-" ? nullptr : &c.user;
    const std::string* p = c.password == "-" ? nullptr : &c.password;
    EXPECT_EQ(Check(c.remote, u, p), c.answer);
    EXPECT_EQ(vzplat::live::OpenShareConnections(), std::vector<std::string>{});
    EXPECT_EQ(lab::EstablishedTo445(), 0);
  }
}

// A path beneath a share: the share is connected first (its log-on and its
// consent answer before the path), then the path must be a folder of it.
TEST_F(LiveShares, PathBeneathAShareConnectsToTheShareAndChecksTheFolder) {
  const json& publicShare = s.doc["fileServer"]["shares"]["public"];
  std::string folder = publicShare["folders"][0], file = publicShare["files"][0];
  std::string alice = Password("alice"), user = Domain("alice");
  std::string wrong = "not-the-password";
  auto Upper = [](std::string t) {
    for (char& ch : t) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    return t;
  };
  struct Case {
    std::string remote;
    std::string password;
    Answer answer;
  } cases[] = {
      {Share("public") + "\\" + folder, alice, kAccepted},
      {Share("PUBLIC") + "\\" + Upper(folder) + "\\", alice, kAccepted},
      {Share("public") + "\\no-such-folder", alice, Refused(ERROR_PATH_NOT_FOUND)},
      {Share("public") + "\\" + folder + "\\no-such-folder", alice, Refused(ERROR_PATH_NOT_FOUND)},
      {Share("public") + "\\" + file, alice, Refused(ERROR_DIRECTORY)},
      {Share("public") + "\\" + file + "\\beneath", alice, Refused(ERROR_PATH_NOT_FOUND)},
      // The share's own answers come first.
      {Share("no-such-share") + "\\" + folder, alice, Refused(ERROR_BAD_NET_NAME)},
      {Share("finance") + "\\" + folder, alice, Refused(ERROR_ACCESS_DENIED)},
      {Share("public") + "\\no-such-folder", wrong, Refused(ERROR_LOGON_FAILURE)},
      // Never above the share, never an empty folder name.
      {Share("public") + "\\" + folder + "\\..", alice, Refused(ERROR_BAD_NET_NAME)},
      {Share("public") + "\\" + folder + "/..", alice, Refused(ERROR_BAD_NET_NAME)},
      {Share("public") + "\\\\" + folder, alice, Refused(ERROR_BAD_NET_NAME)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.remote);
    EXPECT_EQ(Check(c.remote, &user, &c.password), c.answer);
    EXPECT_EQ(vzplat::live::OpenShareConnections(), std::vector<std::string>{});
    EXPECT_EQ(lab::EstablishedTo445(), 0);
  }
}

// The question behind a guest refusal: only a server that gives a session
// to a made-up account is one that gives guests.
TEST_F(LiveShares, OnlyAServerThatTakesAMadeUpAccountGivesGuests) {
  struct Case {
    std::string server, share, workgroup;
    bool guests;
  } cases[] = {
      {s.doc["workgroup"]["master"], "pub", "", true},
      {s.doc["workgroup"]["master"], "pub", s.netbios, true},
      // The share's absence still shows the session, through the share list.
      {s.doc["workgroup"]["master"], "no-such-share", "", true},
      {s.dcFqdn, "public", s.netbios, false},
      {s.dcFqdn, "public", "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.server + "\\" + c.share + " in " + c.workgroup);
    std::lock_guard<std::mutex> samba(vzplat::live::SambaLock());
    EXPECT_EQ(vzplat::live::GivesGuestSessions(c.server, c.share, c.workgroup), c.guests);
  }
  EXPECT_EQ(lab::EstablishedTo445(), 0);
}

TEST_F(LiveShares, ConnectionIsHeldUntilCancelledByName) {
  auto remote = W(Share("public"));
  auto user = W(Domain("alice"));
  auto password = W(Password("alice"));
  NETRESOURCEW nr{};
  nr.dwScope = RESOURCE_GLOBALNET;
  nr.dwUsage = RESOURCEUSAGE_CONNECTABLE;
  nr.lpRemoteName = const_cast<LPWSTR>(remote.c_str());
  ASSERT_EQ(WNetAddConnection2W(&nr, password.c_str(), user.c_str(), 0), NO_ERROR);
  EXPECT_EQ(vzplat::live::OpenShareConnections(), std::vector<std::string>{Share("public")});
  EXPECT_EQ(lab::EstablishedTo445(s.dcAddress), 1);

  // One identity per server: another user is refused while the first holds it.
  auto carol = W(Domain("carol"));
  auto carolPassword = W(Password("carol"));
  auto finance = W(Share("finance"));
  nr.lpRemoteName = const_cast<LPWSTR>(finance.c_str());
  SetLastError(0);
  EXPECT_EQ(WNetAddConnection2W(&nr, carolPassword.c_str(), carol.c_str(), 0),
            ERROR_SESSION_CREDENTIAL_CONFLICT);
  EXPECT_EQ(GetLastError(), ERROR_SESSION_CREDENTIAL_CONFLICT);

  auto other = W(Share("no-such-share"));
  EXPECT_EQ(WNetCancelConnection2W(other.c_str(), CONNECT_UPDATE_PROFILE, FALSE),
            ERROR_NOT_CONNECTED);
  EXPECT_EQ(WNetCancelConnection2W(W("").c_str(), 0, FALSE), ERROR_INVALID_PARAMETER);
  auto upper = W("\\\\" + s.dcFqdn + "\\PUBLIC");
  for (auto& c : upper) c = static_cast<WCHAR>(c >= 'a' && c <= 'z' ? c - 32 : c);
  EXPECT_EQ(WNetCancelConnection2W(upper.c_str(), CONNECT_UPDATE_PROFILE, FALSE), NO_ERROR);
  EXPECT_EQ(vzplat::live::OpenShareConnections(), std::vector<std::string>{});
  EXPECT_EQ(lab::EstablishedTo445(s.dcAddress), 0);
  EXPECT_EQ(WNetCancelConnection2W(upper.c_str(), CONNECT_UPDATE_PROFILE, FALSE),
            ERROR_NOT_CONNECTED);

  // The refusal is the thread's last error.
  nr.lpRemoteName = const_cast<LPWSTR>(remote.c_str());
  auto wrong = W("not-the-password");
  SetLastError(0);
  EXPECT_EQ(WNetAddConnection2W(&nr, wrong.c_str(), user.c_str(), 0), ERROR_LOGON_FAILURE);
  EXPECT_EQ(GetLastError(), ERROR_LOGON_FAILURE);
  EXPECT_EQ(WNetAddConnection2W(nullptr, wrong.c_str(), user.c_str(), 0), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

// A thread that impersonates carol connects as carol or not at all: her name
// goes with a password, and what would go by ticket is refused, never made
// with the process's ticket (a domain administrator's, which the public share
// would take).
TEST_F(LiveShares, ImpersonatingThreadConnectsAsItsAccountOrNotAtAll) {
  HANDLE token = nullptr;
  ASSERT_TRUE(LogonUserW(W(Upn("carol")).c_str(), nullptr, W(Password("carol")).c_str(),
                         LOGON32_LOGON_NETWORK, LOGON32_PROVIDER_DEFAULT, &token));
  ASSERT_TRUE(ImpersonateLoggedOnUser(token));
  std::string carol = Password("carol"), carolDomain = Domain("carol"),
              admin = s.doc["domain"]["administratorPassword"],
              administrator = Domain("Administrator");
  const std::string processUpn = s.adminUpn;
  struct Case {
    std::string remote;
    const std::string* user;
    const std::string* password;
    Answer answer;
  } cases[] = {
      // Her own name and password: the share that admits her alone.
      {Share("finance"), nullptr, &carol, kAccepted},
      {Share("finance"), &carolDomain, &carol, kAccepted},
      // Another account named with its password is that account.
      {Share("finance"), &administrator, &admin, Refused(ERROR_ACCESS_DENIED)},
      // By ticket: refused, whoever is named.
      {Share("public"), nullptr, nullptr, Refused(50)},
      {Share("public"), &carolDomain, nullptr, Refused(50)},
      {Share("public"), &processUpn, nullptr, Refused(50)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.remote + " as " + (c.user ? *c.user : "-") +
                 (c.password ? " with" : " without") + " password");
    EXPECT_EQ(Check(c.remote, c.user, c.password), c.answer);
    EXPECT_EQ(vzplat::live::OpenShareConnections(), std::vector<std::string>{});
  }
  EXPECT_TRUE(RevertToSelf());
  EXPECT_TRUE(CloseHandle(token));
  // Back as the process: its ticket again.
  EXPECT_EQ(Check(Share("public"), nullptr, nullptr), kAccepted);
}

TEST_F(LiveShares, ThreadsCheckingAtOnceEachGetTheirOwnAnswer) {
  // Each thread names the server its own way: one identity per server name.
  struct Case {
    std::string server, user;
    DWORD code;
  } cases[] = {{s.dcFqdn, "alice", NO_ERROR},
               {s.dcAddress, "dora", ERROR_ACCOUNT_DISABLED},
               {"DC1", "lena", ERROR_ACCOUNT_LOCKED_OUT},
               {s.dcFqdn + ".", "mira", ERROR_PASSWORD_MUST_CHANGE}};
  std::vector<std::thread> threads;
  std::vector<std::vector<std::pair<DWORD, DWORD>>> seen(std::size(cases));
  for (size_t i = 0; i < std::size(cases); ++i) {
    threads.emplace_back([&, i] {
      const Case& c = cases[i];
      auto remote = W("\\\\" + c.server + "\\public");
      auto user = W(Domain(c.user));
      auto password = W(Password(c.user));
      NETRESOURCEW nr{};
      nr.lpRemoteName = const_cast<LPWSTR>(remote.c_str());
      for (int n = 0; n < 5; ++n) {
        SetLastError(0);
        DWORD r = WNetAddConnection2W(&nr, password.c_str(), user.c_str(), 0);
        seen[i].push_back({r, r == NO_ERROR ? NO_ERROR : GetLastError()});
        if (r == NO_ERROR) WNetCancelConnection2W(remote.c_str(), 0, FALSE);
      }
    });
  }
  for (auto& t : threads) t.join();
  for (size_t i = 0; i < std::size(cases); ++i)
    EXPECT_EQ(seen[i], (std::vector<std::pair<DWORD, DWORD>>(5, {cases[i].code, cases[i].code})))
        << cases[i].user;
}

TEST_F(LiveShares, ServerThatStopsAnsweringFailsWithinTheTimeLimit) {
  setenv("VZ_PLATFORM_SMB_TIMEOUT", "2", 1);
  std::string alice = Password("alice"), user = Domain("alice");
  // Silent from the start (the server never answered: no network path),
  // after the protocol negotiation, and after the first round of the log-on
  // (the server stopped answering).
  for (auto [replies, code] :
       {std::pair{0, ERROR_BAD_NETPATH}, {1, ERROR_SEM_TIMEOUT}, {2, ERROR_SEM_TIMEOUT}}) {
    SCOPED_TRACE("replies " + std::to_string(replies));
    lab::StallingRelay relay(s.dcAddress, replies);
    ASSERT_TRUE(relay.ok());
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(Check("\\\\127.0.0.1\\public", &user, &alice), Refused(code));
    double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_GE(took, 1.5);
    EXPECT_LT(took, 4.5);
    EXPECT_EQ(lab::EstablishedTo445("127.0.0.1"), 0) << "the client kept its connection";
  }
  // A server that never takes the connection: its address is routed to the
  // workgroup's host, which forwards nothing. The connection attempt has a
  // limit of its own.
  {
    lab::ScopedIp route(
        "route add 10.213.9.0/24 via " + lab::Seed().doc["workgroup"]["address"].get<std::string>(),
        "route del 10.213.9.0/24");
    ASSERT_TRUE(route.ok());
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(Check("\\\\10.213.9.9\\public", &user, &alice), Refused(ERROR_BAD_NETPATH));
    double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_LT(took, 7.0);
  }
  // Relayed whole, the same share opens.
  {
    lab::StallingRelay relay(s.dcAddress, 1000);
    EXPECT_EQ(Check("\\\\127.0.0.1\\public", &user, &alice), kAccepted);
  }
  unsetenv("VZ_PLATFORM_SMB_TIMEOUT");
}

// Last: it hands the process over to the simulation.
TEST_F(LiveShares, SimulationOfTheSameSeedGivesTheSameShareAnswers) {
  const char* simPath = std::getenv("VZ_LAB_SIM");
  if (simPath == nullptr) GTEST_SKIP() << "no simulated description of the seed";
  // The cases the simulation can describe: it knows no account that logs on
  // and is then turned away by the share (5), and answers a wrong password
  // with 86 where the server's log-on refusal gives 1326.
  struct Case {
    std::string share, user;
    std::string password;  // "-": none
  };
  std::vector<Case> cases = {{"public", "-", "-"},
                             {"finance", "carol", Password("carol")},
                             {"no-such-share", "alice", Password("alice")},
                             {"public", "nobody-here", "x"}};
  // Paths beneath a share: its folder, one it lacks, its file.
  const json& publicShare = s.doc["fileServer"]["shares"]["public"];
  for (std::string path :
       {publicShare["folders"][0].get<std::string>(), std::string("no-such-folder"),
        publicShare["files"][0].get<std::string>()})
    cases.push_back({"public\\" + path, "alice", Password("alice")});
  for (const char* key : {"users", "shareUsers"})
    for (const auto& u : s.doc[key]) cases.push_back({"public", u["name"], u["password"]});
  auto ask = [&]() {
    json out = json::array();
    for (const auto& c : cases) {
      std::string user = Domain(c.user);
      bool own = c.user == "-";
      Answer a = Check(Share(c.share), own ? nullptr : &user, own ? nullptr : &c.password);
      out.push_back({c.share, c.user, a.result, a.record});
    }
    Answer unknown = Check("\\\\no-such-host." + s.dns + "\\public", nullptr, nullptr);
    out.push_back({"unknown host", unknown.result, unknown.record});
    return out;
  };
  json live = ask();
  std::string error;
  ASSERT_TRUE(vzplat::LoadNetworkFile(simPath, &error)) << error;
  json sim = ask();
  EXPECT_EQ(json::diff(live, sim), json::array()) << live.dump(1);
  EXPECT_EQ(vzplat::OpenConnections(), std::vector<std::string>{});
}

}  // namespace
