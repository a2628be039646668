#include "support/sim.h"

#include "utf16.h"

namespace vztest {

WString W(const std::string& utf8) { return vantrel::Utf8ToUtf16<WCHAR>(utf8); }

std::string U8(const WCHAR* s) { return vantrel::Utf16ToUtf8(s); }

void SimTest::LoadNetwork(const std::string& json) {
  std::string error;
  ASSERT_TRUE(vzplat::LoadNetworkJson(json, &error)) << error;
}

void SimTest::ExpectBalanced(bool includeLibraryHeap) {
  EXPECT_EQ(vzplat::OutstandingSummary(includeLibraryHeap), "");
}

void SimTest::TearDown() {
  ExpectBalanced(true);
  vzplat::ClearFaults();
}

}  // namespace vztest
