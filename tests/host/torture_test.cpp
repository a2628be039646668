// Every export of the tour under a planned fault of every call of every
// operation the platform takes plans for, under a throw from every call of
// every operation and directory method, and under every allocation failure:
// each run ends, and gives back every resource it took.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "support/sim.h"
#include "tour.h"

namespace {

// Failures, and the answers a caller's loop reads as more to come or none
// left: whatever the operation, each must end soundly.
const int64_t kCodes[] = {
    static_cast<int64_t>(0x80004005u),  // a failure of any kind
    31,                                 // a device failure
    234,                                // more data
    259,                                // no more items
};

class Torture : public vztest::SimTest {
 protected:
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(vzplat::LoadDefaultNetwork(&error)) << error;
  }

  // Nothing handed out and not given back, no connection left open.
  static std::string Left() {
    std::string left = vzplat::OutstandingSummary(true);
    if (!vzplat::OpenConnections().empty())
      left += " connections=" + std::to_string(vzplat::OpenConnections().size());
    return left;
  }

  // After a faulted run of op: plans cleared, and what is left.
  static std::string Settle(const std::string& op) {
    vzplat::ClearFaults();
    // A thread the platform would not give its own identity back
    // stays impersonating: nothing the library can undo.
    if (op == "RevertToSelf" && vzplat::Outstanding(vzplat::Resource::Impersonation) > 0)
      RevertToSelf();
    return Left();
  }
};

TEST_F(Torture, EveryExportUnderEveryPlannedFault) {
  long reachedEnum = 0, reachedResolver = 0;
  for (const vzcheck::Stop& stop : vzcheck::TourStops()) {
    for (const std::string& op : vzplat::FaultOperations()) {
      // How often the export calls op when nothing fails.
      long before = vzplat::CallCount(op);
      stop.run();
      long calls = vzplat::CallCount(op) - before;
      ASSERT_EQ(Left(), "") << stop.name << " without a fault";
      if (op == "WNetEnumResourceW") reachedEnum += calls;
      if (op == "gethostbyname") reachedResolver += calls;
      for (long nth = 1; nth <= calls; ++nth) {
        for (int64_t code : kCodes) {
          SCOPED_TRACE(std::string(stop.name) + ": call " + std::to_string(nth) + " of " + op +
                       " answers " + std::to_string(code));
          long met = vzplat::FaultsMet();
          vzplat::PlanFault(op, static_cast<int>(nth), code);
          stop.run();
          EXPECT_EQ(vzplat::FaultsMet() - met, 1) << "the planned fault met no call";
          std::string left = Settle(op);
          EXPECT_EQ(left, "");
          if (!left.empty()) return;
        }
      }
    }
  }
  // The tour reaches the enumeration's reads and the resolver, so their
  // faults were planned and met above.
  EXPECT_GT(reachedEnum, 0);
  EXPECT_GT(reachedResolver, 0);
}

// A backend that runs out of memory, or fails any other way, in the middle of
// an export: the operation answers its failure, the export answers, and the
// process goes on.
TEST_F(Torture, EveryExportUnderEveryPlannedThrow) {
  long methodsThrown = 0;
  for (const vzcheck::Stop& stop : vzcheck::TourStops()) {
    for (const std::string& op : vzplat::ThrowOperations()) {
      long before = vzplat::CallCount(op);
      stop.run();
      long calls = vzplat::CallCount(op) - before;
      for (long nth = 1; nth <= calls; ++nth) {
        for (vzplat::Thrown what : {vzplat::Thrown::OutOfMemory, vzplat::Thrown::Other}) {
          SCOPED_TRACE(std::string(stop.name) + ": call " + std::to_string(nth) + " of " + op +
                       (what == vzplat::Thrown::OutOfMemory ? " runs out of memory" : " fails"));
          long met = vzplat::FaultsMet();
          vzplat::PlanThrow(op, static_cast<int>(nth), what);
          stop.run();
          EXPECT_EQ(vzplat::FaultsMet() - met, 1) << "the planned throw met no call";
          if (op.find("::") != std::string::npos) ++methodsThrown;
          std::string left = Settle(op);
          EXPECT_EQ(left, "");
          if (!left.empty()) return;
        }
      }
    }
  }
  // The directory objects' own methods were reached, not only the operations.
  EXPECT_GT(methodsThrown, 0);
}

TEST_F(Torture, EveryExportUnderEveryAllocationFailure) {
  // Not every export allocates (a check answers no list); the tour does.
  long failed = 0;
  for (const vzcheck::Stop& stop : vzcheck::TourStops()) {
    for (int n = 1;; ++n) {
      vzplat::PlanAllocationFailure(n);
      stop.run();
      bool done = vzplat::AllocationsSincePlan() < n;
      vzplat::PlanAllocationFailure(0);
      EXPECT_EQ(Left(), "") << stop.name << ": allocation " << n << " failed";
      if (done) break;
      ++failed;
    }
  }
  EXPECT_GT(failed, 0);
}

}  // namespace
