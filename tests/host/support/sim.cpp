/*
 * Implements the fixture that loads a simulated network and checks after each test that its
 * resources came back.
 */
#include "support/sim.h"

#include "vzplatform/utf16.h"

namespace vztest {

WString W(const std::string& utf8) { return vzplat::utf::FromUtf8<WCHAR>(utf8); }

std::string U8(const WCHAR* s) { return vzplat::utf::ToUtf8(s); }

void SimTest::LoadNetwork(const std::string& json) {
  std::string error;
  // A failed ASSERT ends just this helper; the calling test goes on.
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
