// The stand-in platform's own contract: faults, accounting, COM basics.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "support/sim.h"

using vztest::W;

namespace {

class Platform : public vztest::SimTest {
 protected:
  void SetUp() override { LoadNetwork("{}"); }
};

TEST_F(Platform, DefaultNetworkLoads) {
  std::string error;
  EXPECT_TRUE(vzplat::LoadDefaultNetwork(&error)) << error;
  EXPECT_STREQ(vzplat::BackendName(), "sim");
}

TEST_F(Platform, MalformedDescriptionIsRefusedWithAReason) {
  std::string error;
  EXPECT_FALSE(vzplat::LoadNetworkJson("[1, 2", &error));
  EXPECT_FALSE(error.empty());
  EXPECT_FALSE(vzplat::LoadNetworkFile("/nonexistent/network.json", &error));
  EXPECT_NE(error.find("cannot open"), std::string::npos);
}

TEST_F(Platform, PlannedFaultAnswersTheNthCallOnly) {
  vzplat::PlanFault("CoInitialize", 2, E_OUTOFMEMORY);
  EXPECT_EQ(CoInitialize(nullptr), S_OK);
  EXPECT_EQ(CoInitialize(nullptr), E_OUTOFMEMORY);
  EXPECT_EQ(CoInitialize(nullptr), S_FALSE);
  EXPECT_EQ(vzplat::CallCount("CoInitialize"), 3);
  EXPECT_EQ(vzplat::Outstanding(vzplat::Resource::ComInit), 2);
  CoUninitialize();
  CoUninitialize();
}

TEST_F(Platform, ForeignApartmentRefusesCoInitialize) {
  vzplat::SetForeignApartment(true);
  EXPECT_EQ(CoInitialize(nullptr), RPC_E_CHANGED_MODE);
  vzplat::SetForeignApartment(false);
  EXPECT_EQ(vzplat::Outstanding(vzplat::Resource::ComInit), 0);
}

TEST_F(Platform, StringsAndVariantsAreAccounted) {
  BSTR s = SysAllocString(VZ_W("distinguishedName"));
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(SysStringLen(s), 17u);
  EXPECT_EQ(vzplat::OutstandingSummary(), "String=1");
  VARIANT v;
  VariantInit(&v);
  V_VT(&v) = VT_BSTR;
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
  EXPECT_EQ(vzplat::AllocationsSincePlan(), 3);
  EXPECT_EQ(vzplat::Outstanding(vzplat::Resource::LibraryHeap), 2);
  StandinHeapRelease();
  StandinHeapRelease();
}

TEST_F(Platform, NarrowConversionFollowsTheSizeContract) {
  auto w = W("né");
  EXPECT_EQ(WideCharToMultiByte(CP_ACP, 0, w.c_str(), -1, nullptr, 0, nullptr, nullptr), 4);
  char small[3];
  EXPECT_EQ(WideCharToMultiByte(CP_ACP, 0, w.c_str(), -1, small, 3, nullptr, nullptr), 0);
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  char buf[4];
  EXPECT_EQ(WideCharToMultiByte(CP_ACP, 0, w.c_str(), -1, buf, 4, nullptr, nullptr), 4);
  EXPECT_STREQ(buf, "n\xC3\xA9");
}

TEST_F(Platform, NetApiBufferFreeRefusesForeignPointers) {
  int local = 0;
  EXPECT_EQ(NetApiBufferFree(&local), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(NetApiBufferFree(nullptr), NERR_Success);
}

TEST_F(Platform, SocketsMustBeStartedBeforeLookups) {
  EXPECT_EQ(gethostbyname("anything"), nullptr);
  EXPECT_EQ(WSAGetLastError(), WSANOTINITIALISED);
  WSADATA data;
  ASSERT_EQ(WSAStartup(MAKEWORD(2, 2), &data), 0);
  EXPECT_EQ(WSACleanup(), 0);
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
      {"hosts.json", R"({"hosts": [{"name": "a", "adresses": []}]})", ": hosts: hosts[0]: unknown member \"adresses\""},
      {"hosts.json", R"({"search": [], "search": []})", ": top level: the member \"search\" is given twice"},
      {"directroy.json", "{}", ": unknown section \"directroy\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::ofstream(dir + "/" + c.file) << c.text;
    EXPECT_FALSE(vzplat::LoadNetworkFile(dir, &error));
    EXPECT_EQ(error.rfind((std::filesystem::path(dir) / c.file).string() + c.error, 0), 0u) << error;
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
