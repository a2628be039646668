// The stand-in platform's own contract: faults, accounting, COM basics.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <stdexcept>
#include <thread>

#include "support/sim.h"
#include "vereroz.h"

using vztest::U8;
using vztest::W;

namespace {

// Checks the simulated platform that the other tests lean on, by calling its Windows functions and
// its control functions directly. Tests on this fixture start from an empty network and cover
// planned faults, call counts, outstanding resources and the size and ownership rules of strings,
// buffers and sockets. The later tests write descriptions to a temporary folder, load them from
// there and compare the refusal text. A refused backend choice leaves no network services behind,
// so those tests load the default network again before they end.
class Platform : public vztest::SimTest {
 protected:
  void SetUp() override { LoadNetwork("{}"); }
};

TEST_F(Platform, DefaultNetworkLoads) {
  std::string error;
  EXPECT_TRUE(vzplat::LoadDefaultNetwork(&error)) << error;
  EXPECT_STREQ(vzplat::BackendName(), "sim");
}

// A program that chooses nothing must never be answered from the example
// network (its administrator's password is no secret).
TEST_F(Platform, NothingChosenIsThePlatformsOwnServicesNeverTheExample) {
  std::string reason;
  bool served = vzplat::ChooseBackend("", "", &reason);
  const std::string name = vzplat::BackendName();
  if (served) {
    EXPECT_EQ(name, "live");
  } else {
    EXPECT_EQ(name, "none");
    EXPECT_NE(reason.find("no live backend"), std::string::npos) << reason;
  }
  // A description named alone is the simulation over it.
  const auto dir = std::filesystem::temp_directory_path() / "vz-platform-named";
  std::filesystem::create_directories(dir);
  std::ofstream(dir / "network.json") << "{}";
  EXPECT_TRUE(vzplat::ChooseBackend("", (dir / "network.json").string(), &reason)) << reason;
  EXPECT_STREQ(vzplat::BackendName(), "sim");
  std::filesystem::remove_all(dir);
}

TEST_F(Platform, MalformedDescriptionIsRefusedWithAReason) {
  std::string error;
  // An unterminated array, so the refusal comes from the parser before a section is looked at.
  EXPECT_FALSE(vzplat::LoadNetworkJson("[1, 2", &error));
  EXPECT_FALSE(error.empty());
  EXPECT_FALSE(vzplat::LoadNetworkFile("/nonexistent/network.json", &error));
  // The same string served the call before, so this also shows that the second refusal replaced
  // the first text.
  EXPECT_NE(error.find("cannot open"), std::string::npos);
}

// Call numbers start at 1. With a plan for call 2, calls 1 and 3 get the ordinary answers.
TEST_F(Platform, PlannedFaultAnswersTheNthCallOnly) {
  vzplat::PlanFault("CoInitialize", 2, E_OUTOFMEMORY);
  EXPECT_EQ(CoInitialize(nullptr), S_OK);
  EXPECT_EQ(CoInitialize(nullptr), E_OUTOFMEMORY);
  // S_FALSE is a success: COM is already initialized on this thread by the first call, and this
  // one still needs its own CoUninitialize.
  EXPECT_EQ(CoInitialize(nullptr), S_FALSE);
  EXPECT_EQ(vzplat::CallCount("CoInitialize"), 3);
  // The refused call is counted but holds nothing, which gives 3 calls and 2 outstanding
  // initializations.
  EXPECT_EQ(vzplat::Outstanding(vzplat::Resource::ComInit), 2);
  CoUninitialize();
  CoUninitialize();
}

// A plan under a name no operation takes would never fire, and the test that
// made it would pass on a fault it never injected.
TEST_F(Platform, PlansAndCountsOfUnknownOperationsAreRefused) {
  struct Case {
    std::function<void()> call;
    const char* said;
  } cases[] = {
      {[] { vzplat::PlanFault("WNetOpenEnum", 1, 5); },
       "no operation \"WNetOpenEnum\" takes fault plans"},
      {[] { vzplat::PlanFault("IADs::get_Class", 1, E_FAIL); }, "\"IADs::get_Class\" takes"},
      {[] { vzplat::PlanFault("CoUninitialize", 1, 0); },
       "\"CoUninitialize\" takes"},  // counted only
      {[] { vzplat::CallCount("CoUninitialise"); }, "no operation \"CoUninitialise\" is counted"},
  };
  for (const auto& c : cases) {
    try {
      c.call();
      ADD_FAILURE() << "accepted: " << c.said;
    } catch (const std::invalid_argument& e) {
      std::string what = e.what();
      EXPECT_NE(what.find(c.said), std::string::npos) << what;
      // The refusal lists what is known.
      EXPECT_NE(what.find("WNetOpenEnumW"), std::string::npos) << what;
      EXPECT_NE(what.find("ADsEnumerateNext"), std::string::npos) << what;
    }
  }
  EXPECT_EQ(vzplat::CallCount("CoUninitialize"), 0);
  EXPECT_EQ(CoInitialize(nullptr), S_OK);  // no plan was left behind
  CoUninitialize();
}

// A network loaded on one thread while another is inside an operation of the
// backend it replaces: the call finishes on the backend it began with.
TEST_F(Platform, ReloadOnAnotherThreadLeavesCallsWhole) {
  std::string servers;
  for (int i = 0; i < 200; ++i)
    servers += std::string(i ? "," : "") + "\"S" + std::to_string(i) + "\"";
  const std::string net = R"({"servers": {"domains": {"CORP": {"servers": [)" + servers + "]}}}}";
  LoadNetwork(net);
  // The loader goes on until a load has ended under a running call, so that
  // the calls below are known to have met a reload.
  std::atomic<int> loads{0};
  std::atomic<int> overlapped{0};
  std::atomic<bool> done{false};
  std::thread loader([&] {
    std::string error;
    for (int i = 0; i < 100 || (overlapped == 0 && i < 5000); ++i) {
      EXPECT_TRUE(vzplat::LoadNetworkJson(net, &error)) << error;
      ++loads;
    }
    done = true;
  });
  while (!done) {
    LPBYTE buffer = nullptr;
    DWORD read = 0, total = 0;
    const int before = loads;
    NET_API_STATUS status = NetServerEnum(nullptr, 101, &buffer, MAX_PREFERRED_LENGTH, &read,
                                          &total, SV_TYPE_SERVER, VZ_W("CORP"), nullptr);
    if (loads != before) ++overlapped;
    EXPECT_EQ(status, NERR_Success);
    EXPECT_EQ(read, 200u);
    NetApiBufferFree(buffer);
  }
  loader.join();
  EXPECT_GT(overlapped, 0) << "no reload ended while a call was running";
  LoadNetwork(net);  // each load reset the counters under the running calls
}

TEST_F(Platform, ForeignApartmentRefusesCoInitialize) {
  vzplat::SetForeignApartment(true);
  EXPECT_EQ(CoInitialize(nullptr), RPC_E_CHANGED_MODE);
  vzplat::SetForeignApartment(false);
  // A refused CoInitialize must not be paired with CoUninitialize, so nothing may be left to
  // balance.
  EXPECT_EQ(vzplat::Outstanding(vzplat::Resource::ComInit), 0);
}

TEST_F(Platform, StringsAndVariantsAreAccounted) {
  BSTR s = SysAllocString(VZ_W("distinguishedName"));
  ASSERT_NE(s, nullptr);
  // The length excludes the terminator: 13 letters in "distinguished" and 4 in "Name".
  EXPECT_EQ(SysStringLen(s), 17u);
  EXPECT_EQ(vzplat::OutstandingSummary(), "String=1");
  VARIANT v;
  VariantInit(&v);
  V_VT(&v) = VT_BSTR;
  // Ownership passes to the VARIANT here. VariantClear frees the string, and a SysFreeString on
  // top would free it twice.
  V_BSTR(&v) = s;
  VariantClear(&v);
  EXPECT_EQ(V_VT(&v), VT_EMPTY);
  EXPECT_EQ(vzplat::OutstandingSummary(), "");
}

TEST_F(Platform, AllocationPlanFailsOnceAndCounts) {
  vzplat::PlanAllocationFailure(2);
  EXPECT_TRUE(StandinHeapAcquire());
  EXPECT_FALSE(StandinHeapAcquire());
  EXPECT_TRUE(StandinHeapAcquire());
  // The failed attempt counts too: 3 attempts, of which 2 hold memory and need a release below.
  EXPECT_EQ(vzplat::AllocationsSincePlan(), 3);
  EXPECT_EQ(vzplat::Outstanding(vzplat::Resource::LibraryHeap), 2);
  StandinHeapRelease();
  StandinHeapRelease();
}

TEST_F(Platform, NarrowConversionFollowsTheSizeContract) {
  auto w = W("né");
  // A length of -1 includes the terminator: 1 byte for n, 2 for é in UTF-8 and 1 for the zero make
  // 4.
  EXPECT_EQ(WideCharToMultiByte(CP_ACP, 0, w.c_str(), -1, nullptr, 0, nullptr, nullptr), 4);
  char small[3];
  // One byte short. The call answers 0 instead of a cut string, and the reason is in GetLastError.
  EXPECT_EQ(WideCharToMultiByte(CP_ACP, 0, w.c_str(), -1, small, 3, nullptr, nullptr), 0);
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  char buf[4];
  EXPECT_EQ(WideCharToMultiByte(CP_ACP, 0, w.c_str(), -1, buf, 4, nullptr, nullptr), 4);
  EXPECT_STREQ(buf, "n\xC3\xA9");
}

TEST_F(Platform, NetApiBufferFreeRefusesForeignPointers) {
  int local = 0;
  // The address of a local was not handed out by a Net call, so it is refused rather than freed;
  // null is accepted below as nothing to do.
  EXPECT_EQ(NetApiBufferFree(&local), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(NetApiBufferFree(nullptr), NERR_Success);
}

TEST_F(Platform, SocketsMustBeStartedBeforeLookups) {
  EXPECT_EQ(gethostbyname("anything"), nullptr);
  EXPECT_EQ(WSAGetLastError(), WSANOTINITIALISED);
  WSADATA data;
  ASSERT_EQ(WSAStartup(MAKEWORD(2, 2), &data), 0);
  EXPECT_EQ(WSACleanup(), 0);
  // One startup pays for one cleanup, so the second finds the library no longer started and fails.
  EXPECT_EQ(WSACleanup(), -1);
}

}  // namespace

namespace {

TEST(PlatformLoad, FolderOfSectionFilesLoadsAsOneDescription) {
  std::string dir = ::testing::TempDir() + "vz_sections";
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  std::ofstream(dir + "/servers.json") << R"({"primaryDomain": "CORP"})";
  std::ofstream(dir + "/trusts.json") << R"({"domains": []})";
  std::string error;
  EXPECT_TRUE(vzplat::LoadNetworkFile(dir, &error)) << error;
  // A refusal names the file of its section, whether the text or what it
  // says is wrong.
  struct Case {
    const char* file;
    const char* text;
    const char* error;
  };
  const Case cases[] = {
      {"hosts.json", "{", ": [json.exception.parse_error.101]"},
      {"hosts.json", R"({"hosts": [{"name": "a", "adresses": []}]})",
       ": hosts: hosts[0]: unknown member \"adresses\""},
      {"hosts.json", R"({"search": [], "search": []})",
       ": top level: the member \"search\" is given twice"},
      {"directroy.json", "{}", ": unknown section \"directroy\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::ofstream(dir + "/" + c.file) << c.text;
    EXPECT_FALSE(vzplat::LoadNetworkFile(dir, &error));
    EXPECT_EQ(error.rfind((std::filesystem::path(dir) / c.file).string() + c.error, 0), 0u)
        << error;
    std::filesystem::remove(dir + "/" + c.file);
  }
  std::string one = dir + "/one.json";
  std::ofstream(one) << R"({"servers": {"pageSize": -1}})";
  EXPECT_FALSE(vzplat::LoadNetworkFile(one, &error));
  EXPECT_EQ(error, one + ": servers: pageSize: expected a non-negative integer");
  std::filesystem::remove_all(dir);
  EXPECT_TRUE(vzplat::LoadDefaultNetwork(&error)) << error;
}

}  // namespace

namespace {

// The choice a process makes from its environment: what cannot be served
// leaves the machine without the network's services, and the event log says
// why; it never serves another network, an empty one included.
class PlatformChoice : public vztest::SimTest {
 protected:
  // The default network comes back first, since a test here may leave another backend or none in
  // place for whatever runs next.
  void TearDown() override {
    std::string error;
    EXPECT_TRUE(vzplat::LoadDefaultNetwork(&error)) << error;
    std::filesystem::remove_all(dir_);
    SimTest::TearDown();
  }
  std::filesystem::path dir_ = std::filesystem::path(::testing::TempDir()) / "vz_refused";
};

TEST_F(PlatformChoice, RefusedChoiceServesNothingAndSaysWhy) {
  std::filesystem::create_directories(dir_);
  std::ofstream(dir_ / "directory.json") << R"({"domains": [{"netbios": "CORP"}]})";
  std::ofstream(dir_ / "network.json") << R"({"providers": [{"name": "P", "netType": 131072,
      "entries": [{"name": "CORP", "displayType": "domain"}]}]})";
  struct Case {
    std::string backend, network, reason;
  } cases[] = {
      {"sim", dir_.string(),
       "network description refused: " + (dir_ / "directory.json").string() +
           ": directory: domains[0]"},
      {"", (dir_ / "absent.json").string(), "network description refused: cannot open"},
      {"bogus", "", "unknown backend \"bogus\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.backend + " " + c.network);
    vztest::RecordCapture records;
    std::string reason;
    EXPECT_FALSE(vzplat::ChooseBackend(c.backend, c.network, &reason));
    EXPECT_EQ(reason.rfind(c.reason, 0), 0u) << reason;
    EXPECT_STREQ(vzplat::BackendName(), "none");
    auto full = records.Full();
    ASSERT_EQ(full.size(), 1u);
    EXPECT_EQ(full[0].module, "vzplatform");
    EXPECT_EQ(full[0].rec, (vztest::Rec{1, "Platform", reason}));

    // As a machine without the services: no provider, no directory.
    NETNAME_LIST* names = nullptr;
    EXPECT_FALSE(EnumDomains(&names));
    EXPECT_EQ(names, nullptr);
    COMPUTERINFO_LIST* computers = nullptr;
    VEREROZ_STATUS status = VEREROZ_SUCCESS;
    EXPECT_FALSE(GetAllComputersForObject(W("corp.example").c_str(), &computers, &status));
    EXPECT_EQ(status, VEREROZ_SERVER_UNREACHABLE);
    ExpectBalanced();
  }
  // The same description mended is served, without a word.
  std::ofstream(dir_ / "directory.json") << R"({"domains": [{"dns": "corp.example"}]})";
  vztest::RecordCapture records;
  std::string reason = "unset";
  EXPECT_TRUE(vzplat::ChooseBackend("sim", dir_.string(), &reason));
  EXPECT_EQ(reason, "");
  EXPECT_STREQ(vzplat::BackendName(), "sim");
  EXPECT_TRUE(records.Full().empty());
  NETNAME_LIST* names = nullptr;
  ASSERT_TRUE(EnumDomains(&names));
  ASSERT_NE(names, nullptr);
  EXPECT_EQ(U8(names->wszName), "CORP");
  FreeNetResources(names);
}

}  // namespace
