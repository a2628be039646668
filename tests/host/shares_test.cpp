// The share credential check and the connection table behind it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/cause.h"
#include "eventlog.h"
#include "support/sim.h"

using vztest::Rec;
using vztest::W;

namespace {

const char* const kNetwork = R"({"shares": {
  "processUser": "CORP\\svc-console",
  "servers": {
    "CORP-FS01": {
      "accounts": [{"user": "CORP\\Administrator", "password": "Adm-Corp-1"}],
      "shares": {
        "Public": {"accounts": [
          {"user": "CORP\\alice", "password": "Spring-2024"},
          {"user": "CORP\\svc-console"},
          {"user": "CORP\\bob", "password": "Bob-Pass-9", "status": 1331}
        ], "folders": ["Reports\\2024"], "files": ["Reports\\summary.txt"]},
        "Finance": {"accounts": [{"user": "CORP\\carol", "password": "Ledger-77"}]}
      }
    },
    "LAB-NAS02": {"reachable": false, "shares": {"scratch": {}}}
  }
}})";

const char* const kPublic = R"(\\CORP-FS01\Public)";

// A null pointer for a missing text.
struct Text {
  // Null and "" are different arguments to the export, so presence is kept apart from the text:
  // Text("") yields a pointer to an empty string, Text(nullptr) yields null.
  bool present;
  vztest::WString value;
  explicit Text(const char* s) : present(s != nullptr), value(s ? W(s) : vztest::WString()) {}
  // The pointer goes into value, so it holds only while this Text lives. The temporaries in
  // Connect last until the full call expression ends, which covers the export's run.
  const WCHAR* get() const { return present ? value.c_str() : nullptr; }
};

class Shares : public vztest::SimTest {
 protected:
  void SetUp() override { LoadNetwork(kNetwork); }
  void TearDown() override {
    // Checked after every test of the fixture, so a test that leaves a connection open on purpose
    // has to cancel it before it returns.
    EXPECT_EQ(vzplat::OpenConnections(), std::vector<std::string>{});
    SimTest::TearDown();
  }
  static int32_t Connect(const char* connection, const char* user, const char* password,
                         const char* remote) {
    return ConnectToSharedResource(Text(connection).get(), Text(user).get(), Text(password).get(),
                                   Text(remote).get());
  }
};

TEST_F(Shares, AcceptedCredentialsConnectSilentlyAndTheConnectionIsCancelled) {
  struct Case {
    const char* what;
    const char* user;
    const char* password;
    const char* remote;
  };
  const Case cases[] = {
      {"a share account", "CORP\\alice", "Spring-2024", kPublic},
      {"names ignore case", "corp\\ALICE", "Spring-2024", R"(\\corp-fs01\PUBLIC)"},
      {"a server-wide account", "CORP\\Administrator", "Adm-Corp-1", R"(\\CORP-FS01\Finance)"},
      {"the process's own logon", nullptr, nullptr, kPublic},
      {"the process's user by name", "CORP\\svc-console", nullptr, kPublic},
      {"a folder beneath the share", "CORP\\alice", "Spring-2024",
       R"(\\CORP-FS01\Public\Reports\2024)"},
      {"a folder's parent, any case", "CORP\\alice", "Spring-2024",
       R"(\\corp-fs01\public\REPORTS\)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    vztest::RecordCapture cap;
    EXPECT_EQ(Connect(c.remote, c.user, c.password, c.remote), 1);
    EXPECT_EQ(cap.Records(), std::vector<Rec>{});
    EXPECT_EQ(vzplat::OpenConnections(), std::vector<std::string>{});
  }
  EXPECT_EQ(vzplat::CallCount("WNetAddConnection2W"), static_cast<long>(std::size(cases)));
  EXPECT_EQ(vzplat::CallCount("WNetCancelConnection2W"), static_cast<long>(std::size(cases)));
}

TEST_F(Shares, RefusedCredentialsRecordThePlatformCodeAndStillCancel) {
  struct Case {
    const char* what;
    const char* user;
    const char* password;
    const char* remote;
    const char* message;
  };
  const Case cases[] = {
      {"wrong password", "CORP\\alice", "Autumn-2023", kPublic, "Error: 86"},
      {"a user the share does not know", "CORP\\mallory", "Spring-2024", kPublic, "Error: 1326"},
      {"an account of another share", "CORP\\carol", "Ledger-77", kPublic, "Error: 1326"},
      {"a disabled account", "CORP\\bob", "Bob-Pass-9", kPublic, "Error: 1331"},
      {"a default password for another user", "CORP\\alice", nullptr, kPublic, "Error: 86"},
      {"an unreachable server", "CORP\\alice", "Spring-2024", R"(\\LAB-NAS02\scratch)",
       "Error: 53"},
      {"an unknown server", "CORP\\alice", "Spring-2024", R"(\\NOSUCH\Public)", "Error: 53"},
      {"an unknown share", "CORP\\alice", "Spring-2024", R"(\\CORP-FS01\Payroll)", "Error: 67"},
      {"not a share path", "CORP\\alice", "Spring-2024", "CORP-FS01", "Error: 67"},
      // A path beneath a share: the share answers first, then the path.
      {"a folder the share lacks", "CORP\\alice", "Spring-2024", R"(\\CORP-FS01\Public\Old)",
       "Error: 3"},
      {"a file", "CORP\\alice", "Spring-2024", R"(\\CORP-FS01\Public\Reports\summary.txt)",
       "Error: 267"},
      {"beneath a file", "CORP\\alice", "Spring-2024",
       R"(\\CORP-FS01\Public\Reports\summary.txt\x)", "Error: 3"},
      {"a folder of an unknown share", "CORP\\alice", "Spring-2024",
       R"(\\CORP-FS01\Payroll\Reports)", "Error: 67"},
      {"a folder, the wrong password", "CORP\\alice", "Autumn-2023", R"(\\CORP-FS01\Public\Old)",
       "Error: 86"},
      {"a folder, an account of another share", "CORP\\carol", "Ledger-77",
       R"(\\CORP-FS01\Public\Reports)", "Error: 1326"},
      {"above the share", "CORP\\alice", "Spring-2024", R"(\\CORP-FS01\Public\Reports\..\..)",
       "Error: 67"},
      {"a slash in a folder name", "CORP\\alice", "Spring-2024", R"(\\CORP-FS01\Public\Reports/..)",
       "Error: 67"},
      {"an empty folder name", "CORP\\alice", "Spring-2024", R"(\\CORP-FS01\Public\\Reports)",
       "Error: 67"},
      {"no remote name", "CORP\\alice", "Spring-2024", nullptr, "Error: 87"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    vztest::RecordCapture cap;
    long adds = vzplat::CallCount("WNetAddConnection2W");
    long cancels = vzplat::CallCount("WNetCancelConnection2W");
    EXPECT_EQ(Connect(kPublic, c.user, c.password, c.remote), 0);
    EXPECT_EQ(cap.Records(),
              (std::vector<Rec>{{vz::LOG_ERROR, "ConnectToSharedResource", c.message}}));
    auto full = cap.Full();
    // Then the platform's own: the cancel found no connection, none was made.
    ASSERT_EQ(full.size(), 2u);
    EXPECT_EQ(full[0].module, "vereroz");
    EXPECT_EQ(full[0].file, "vereroz.cpp");
    EXPECT_FALSE(full[0].wide);
    EXPECT_EQ(full[1].module, "vzplatform");
    EXPECT_EQ(full[1].rec.message.rfind("no-such-connection (smb): ", 0), 0u)
        << full[1].rec.message;
    if (c.password != nullptr) {
      EXPECT_FALSE(cap.Mentions(c.password));
    }
    // A missing name is refused before the platform sees it.
    EXPECT_EQ(vzplat::CallCount("WNetAddConnection2W") - adds, c.remote ? 1 : 0);
    EXPECT_EQ(vzplat::CallCount("WNetCancelConnection2W") - cancels, 1);
    EXPECT_EQ(vzplat::OpenConnections(), std::vector<std::string>{});
  }
}

TEST_F(Shares, OnlyTheNamedConnectionIsCancelled) {
  // The export cancels the name it is given, not the resource it tried.
  EXPECT_EQ(Connect(R"(\\CORP-FS01\Finance)", "CORP\\Administrator", "Adm-Corp-1", kPublic), 1);
  EXPECT_EQ(vzplat::OpenConnections(), std::vector<std::string>{kPublic});
  EXPECT_EQ(Connect(nullptr, "CORP\\Administrator", "Adm-Corp-1", R"(\\CORP-FS01\Finance)"), 1);
  EXPECT_EQ(vzplat::OpenConnections(),
            (std::vector<std::string>{kPublic, R"(\\CORP-FS01\Finance)"}));
  // A held connection named as the one to cancel goes, whatever the attempt gave.
  EXPECT_EQ(Connect(kPublic, "CORP\\alice", "wrong", R"(\\CORP-FS01\Payroll)"), 0);
  EXPECT_EQ(vzplat::OpenConnections(), std::vector<std::string>{R"(\\CORP-FS01\Finance)"});
  EXPECT_EQ(WNetCancelConnection2W(W(R"(\\CORP-FS01\Finance)").c_str(), 0, FALSE), NO_ERROR);
}

TEST_F(Shares, ACancelThatFindsNoConnectionIsStated) {
  // The export does not look at its cancel's answer: the platform states
  // when no connection had the name, and only then; the export's answer and
  // records stay as they were.
  struct Case {
    const char* what;
    const char* connection;
    bool stated;
  };
  const Case cases[] = {
      {"the connection made", kPublic, false},
      {"the same name in another case", R"(\\corp-fs01\PUBLIC)", false},
      {"a name no connection has", R"(\\nothere\x)", true},
      {"a device never mapped", "Q:", true},
      {"no name", nullptr, false},  // refused as a parameter
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    vztest::RecordCapture cap;
    EXPECT_EQ(Connect(c.connection, "CORP\\alice", "Spring-2024", kPublic), 1);
    EXPECT_EQ(cap.Records(), std::vector<Rec>{});
    std::vector<std::string> stated;
    for (const vztest::FullRec& f : cap.Full())
      if (f.module == "vzplatform" && f.rec.label == vzplat::kCauseLabel)
        stated.push_back(f.rec.message);
    if (c.stated) {
      // Once for the cancel, once for the library's forced one after it.
      ASSERT_EQ(stated.size(), 2u);
      EXPECT_EQ(stated[1], stated[0]);
      EXPECT_EQ(stated[0], vzplat::CauseMessage(vzplat::cause::kNoSuchConnection, "smb",
                                                std::string("no connection named ") + c.connection +
                                                    " existed, so none was cancelled "
                                                    "(ERROR_NOT_CONNECTED, 2250)"));
    } else {
      EXPECT_EQ(stated, std::vector<std::string>{});
    }
    // What the cancel left is put away for the next case.
    for (const std::string& open : vzplat::OpenConnections())
      WNetCancelConnection2W(W(open.c_str()).c_str(), 0, TRUE);
  }
}

TEST_F(Shares, RemoteNamesUpTo999CharactersAreUsedWhole) {
  const std::string server = "LAB-ARCHIVE";
  const std::string longShare(999 - 3 - server.size(), 's');
  const std::string remote = "\\\\" + server + "\\" + longShare;
  ASSERT_EQ(remote.size(), 999u);
  LoadNetwork(R"({"shares": {"servers": {")" + server + R"(": {"shares": {")" + longShare +
              R"(": {"accounts": [{"user": "LAB\\ops", "password": "Tape-Rotation"}]},
                    ")" +
              longShare.substr(1) +
              R"(": {"accounts": [{"user": "LAB\\ops", "password": "Tape-Rotation"}]}}}}}})");
  vztest::RecordCapture cap;
  // Cut by one unit, the name would open the neighbouring share and that
  // connection would outlive the call.
  EXPECT_EQ(Connect(remote.c_str(), "LAB\\ops", "Tape-Rotation", remote.c_str()), 1);
  EXPECT_EQ(cap.Records(), std::vector<Rec>{});
  EXPECT_EQ(vzplat::OpenConnections(), std::vector<std::string>{});

  // A name the copy cannot hold whole is refused without an attempt.
  const std::string tooLong = remote + "x";
  long adds = vzplat::CallCount("WNetAddConnection2W");
  EXPECT_EQ(Connect(tooLong.c_str(), "LAB\\ops", "Tape-Rotation", tooLong.c_str()), 0);
  EXPECT_EQ(vzplat::CallCount("WNetAddConnection2W"), adds);
  EXPECT_EQ(cap.Records(),
            (std::vector<Rec>{{vz::LOG_ERROR, "ConnectToSharedResource", "Error: 206"}}));
}

TEST_F(Shares, PlatformFaultCodeIsRecordedInDecimal) {
  vztest::RecordCapture cap;
  vzplat::PlanFault("WNetAddConnection2W", 1, 0x80070005);
  EXPECT_EQ(Connect(kPublic, "CORP\\alice", "Spring-2024", kPublic), 0);
  EXPECT_EQ(cap.Records(),
            (std::vector<Rec>{{vz::LOG_ERROR, "ConnectToSharedResource", "Error: -2147024891"}}));
}

TEST_F(Shares, ConnectionTableFollowsTheRouter) {
  NETRESOURCEW nr{};
  nr.dwScope = RESOURCE_GLOBALNET;
  nr.dwUsage = RESOURCEUSAGE_CONNECTABLE;
  auto remote = W(kPublic);
  auto local = W("Z:");
  nr.lpRemoteName = remote.data();
  nr.lpLocalName = local.data();
  auto alice = W("CORP\\alice");
  auto alicePass = W("Spring-2024");
  ASSERT_EQ(WNetAddConnection2W(&nr, alicePass.c_str(), alice.c_str(), 0), NO_ERROR);

  // One identity per server: another user is refused while alice is connected.
  auto finance = W(R"(\\CORP-FS01\Finance)");
  nr.lpRemoteName = finance.data();
  nr.lpLocalName = nullptr;
  SetLastError(0);
  EXPECT_EQ(WNetAddConnection2W(&nr, W("Ledger-77").c_str(), W("CORP\\carol").c_str(), 0),
            ERROR_SESSION_CREDENTIAL_CONFLICT);
  EXPECT_EQ(GetLastError(), ERROR_SESSION_CREDENTIAL_CONFLICT);
  EXPECT_EQ(vzplat::OpenConnections(), std::vector<std::string>{kPublic});

  EXPECT_EQ(WNetCancelConnection2W(W(R"(\\CORP-FS01\Finance)").c_str(), 0, FALSE),
            ERROR_NOT_CONNECTED);
  EXPECT_EQ(WNetCancelConnection2W(nullptr, 0, FALSE), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(WNetCancelConnection2W(W("z:").c_str(), 0, FALSE), NO_ERROR);
  EXPECT_EQ(WNetCancelConnection2W(local.c_str(), 0, FALSE), ERROR_NOT_CONNECTED);
}

TEST_F(Shares, MalformedSectionsAreRefusedWithAReason) {
  // In order: servers given as a list, a backslash in a share name, an account without a user,
  // reachable given as text, and two server names that differ only in case.
  const char* const bad[] = {
      R"({"shares": {"servers": []}})",
      R"({"shares": {"servers": {"FS": {"shares": {"a\\b": {}}}}}})",
      R"({"shares": {"servers": {"FS": {"shares": {"s": {"accounts": [{"password": "x"}]}}}}}})",
      R"({"shares": {"servers": {"FS": {"reachable": "no"}}}})",
      R"({"shares": {"servers": {"FS": {}, "fs": {}}}})",
  };
  for (const char* json : bad) {
    SCOPED_TRACE(json);
    std::string error;
    EXPECT_FALSE(vzplat::LoadNetworkJson(json, &error));
    EXPECT_EQ(error.rfind("shares: ", 0), 0u) << error;
  }
}

TEST_F(Shares, IsConnectionTracesAndAnswersZero) {
  for (uint32_t arg : {0u, 1u, 0xFFFFFFFFu}) {
    vztest::RecordCapture cap;
    EXPECT_EQ(IsConnection(arg), 0);
    EXPECT_EQ(cap.Records(), (std::vector<Rec>{{vz::LOG_INFO, "IsConnection", "Entry."},
                                               {vz::LOG_INFO, "IsConnection", "Exit."}}));
  }
}

}  // namespace
