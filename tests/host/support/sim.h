// Test fixture over the simulated network, and small text helpers.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "support/records.h"
#include "vzplatform/control.h"
#include "winapi.h"

namespace vztest {

using WString = std::basic_string<WCHAR>;

WString W(const std::string& utf8);
std::string U8(const WCHAR* s);
inline std::string U8(const WString& s) { return U8(s.c_str()); }

// Loads a network per test, and demands after each test that every platform
// resource is back (lists the test still holds count only as library heap).
class SimTest : public ::testing::Test {
 protected:
  void LoadNetwork(const std::string& json);
  void TearDown() override;
  // Every platform resource returned; with heap, no library allocation left.
  void ExpectBalanced(bool includeLibraryHeap = true);
};

// Runs scenario(n) with the nth library allocation failing, n = 1, 2, ...
// until a run asks for fewer than n allocations; answers how many runs failed
// an allocation. A sweep that failed none is itself a failure: the scenario
// allocates nothing of the library's, and the sweep proved nothing.
template <class F>
int SweepAllocations(F&& scenario) {
  for (int n = 1;; ++n) {
    vzplat::PlanAllocationFailure(n);
    scenario(n);
    bool done = vzplat::AllocationsSincePlan() < n;
    vzplat::PlanAllocationFailure(0);
    if (done) {
      EXPECT_GT(n - 1, 0) << "the sweep failed no allocation";
      return n - 1;
    }
  }
}

// Runs scenario(n) with the nth call of a platform operation answering code
// (SysAllocString answers no string), n = 1, 2, ... until a run makes fewer
// than n calls; answers how many runs met the fault, and fails when none did.
template <class F>
int SweepFaults(const std::string& operation, int64_t code, F&& scenario) {
  for (int n = 1;; ++n) {
    long before = vzplat::CallCount(operation);
    vzplat::PlanFault(operation, n, code);
    scenario(n);
    bool reached = vzplat::CallCount(operation) - before >= n;
    vzplat::ClearFaults();
    if (!reached) {
      EXPECT_GT(n - 1, 0) << "no call of " << operation << " met its fault";
      return n - 1;
    }
  }
}

}  // namespace vztest
