// The platform's test hooks from several threads: calls count and plans are
// met without a shared lock when none is planned, so these check that counts
// still add up across threads, that a plan made before the calls is met once,
// and that a backend replaced meanwhile stays alive while a call holds it.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "core/backend.h"
#include "core/state.h"
#include "support/sim.h"

namespace {

constexpr int kThreads = 6;
constexpr int kCallsEach = 400;

void OnThreads(const std::function<void(int)>& work) {
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) threads.emplace_back(work, t);
  for (std::thread& t : threads) t.join();
}

class Hooks : public vztest::SimTest {
 protected:
  void SetUp() override { LoadNetwork("{}"); }
};

// Taken on the threads, given back on this one: the count is the sum.
TEST_F(Hooks, CountsAddUpOverThreads) {
  OnThreads([](int) {
    for (int i = 0; i < kCallsEach; ++i) {
      vzplat::CountCall(vzplat::Op::CloseHandle);
      vzplat::Acquire(vzplat::Resource::Token);
    }
  });
  EXPECT_EQ(vzplat::CallCount("CloseHandle"), kThreads * kCallsEach);
  EXPECT_EQ(vzplat::Outstanding(vzplat::Resource::Token), kThreads * kCallsEach);
  for (int i = 0; i < kThreads * kCallsEach; ++i) vzplat::Release(vzplat::Resource::Token);
  EXPECT_EQ(vzplat::Outstanding(vzplat::Resource::Token), 0);
}

// Plans made before the threads start: each meets exactly one call, the one
// of its number, whichever thread makes it.
TEST_F(Hooks, PlansMadeBeforeTheCallsAreMetOnceOnAnyThread) {
  struct Case {
    const char* name;
    std::vector<int> nths;
    bool throws;
  };
  const Case cases[] = {
      {"one answer", {kThreads * kCallsEach / 2}, false},
      {"answers at the first and last call", {1, kThreads * kCallsEach}, false},
      {"throws", {7, 8, 900}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    vzplat::ClearFaults();
    long metBefore = vzplat::FaultsMet();
    for (int nth : c.nths) {
      if (c.throws)
        vzplat::PlanThrow("WNetOpenEnumW", nth, vzplat::Thrown::Other);
      else
        vzplat::PlanFault("WNetOpenEnumW", nth, 1000 + nth);
    }
    std::atomic<long> answered{0};
    std::atomic<long> codes{0};
    OnThreads([&](int) {
      for (int i = 0; i < kCallsEach; ++i) {
        int64_t code = 0;
        try {
          if (!vzplat::TakeFault(vzplat::Op::WNetOpenEnumW, &code)) continue;
        } catch (const std::runtime_error&) {
          code = 1;
        }
        ++answered;
        codes += code;
      }
    });
    long expectCodes = 0;
    for (int nth : c.nths) expectCodes += c.throws ? 1 : 1000 + nth;
    EXPECT_EQ(answered.load(), static_cast<long>(c.nths.size()));
    EXPECT_EQ(codes.load(), expectCodes);
    EXPECT_EQ(vzplat::FaultsMet() - metBefore, static_cast<long>(c.nths.size()));
    EXPECT_EQ(vzplat::CallCount("WNetOpenEnumW"), kThreads * kCallsEach);
  }
}

// The planned allocation fails once; those after it are counted and succeed,
// and a later plan is met again.
TEST_F(Hooks, AllocationPlanFailsOnceOverThreads) {
  for (int nth : {1, 333, kThreads * kCallsEach}) {
    SCOPED_TRACE(nth);
    vzplat::PlanAllocationFailure(nth);
    std::atomic<long> failed{0};
    OnThreads([&](int) {
      for (int i = 0; i < kCallsEach; ++i)
        if (!vzplat::TakeAllocation()) ++failed;
    });
    EXPECT_EQ(failed.load(), 1);
    EXPECT_EQ(vzplat::AllocationsSincePlan(), kThreads * kCallsEach);
  }
  vzplat::PlanAllocationFailure(0);
}

// A backend that says when it is gone.
struct MarkedResolver : vzplat::ResolverArea {
  explicit MarkedResolver(std::atomic<int>* g) : gone(g) {}
  ~MarkedResolver() override {
    alive = false;
    if (gone != nullptr) ++*gone;
  }
  std::atomic<bool> alive{true};
  std::atomic<int>* gone;
};

std::unique_ptr<vzplat::Backend> Marked(const char* name, std::atomic<int>* gone = nullptr) {
  auto b = vzplat::Unserved();
  b->name = name;
  b->resolver = std::make_unique<MarkedResolver>(gone);
  return b;
}

// Readers on other threads while the backend is replaced: each holds the one
// it got until it lets go, and after a replacement every thread gets the new one.
TEST_F(Hooks, ReplacedBackendLivesWhileHeld) {
  vzplat::Serve(Marked("a"));
  std::atomic<bool> stop{false};
  std::atomic<long> wrong{0};
  std::atomic<long> reads{0};
  std::vector<std::thread> readers;
  for (int t = 0; t < kThreads; ++t) {
    readers.emplace_back([&] {
      while (!stop.load()) {
        std::shared_ptr<vzplat::Backend> b = vzplat::Current();
        std::this_thread::yield();
        auto* r = dynamic_cast<MarkedResolver*>(b->resolver.get());
        std::string name = b->name;
        if (r == nullptr || !r->alive.load() || (name != "a" && name != "b")) ++wrong;
        ++reads;
      }
    });
  }
  // Every reader is under way before the swaps, and they go on while it reads.
  while (reads.load() < kThreads) std::this_thread::yield();
  for (int i = 0; i < 200 || reads.load() < 1000; ++i) {
    vzplat::Serve(Marked(i % 2 == 0 ? "b" : "a"));
    std::this_thread::yield();
  }
  stop = true;
  for (std::thread& t : readers) t.join();
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_GT(reads.load(), 0);

  std::atomic<int> goneFirst{0};
  std::atomic<int> goneSecond{0};
  vzplat::Serve(Marked("first", &goneFirst));
  std::shared_ptr<vzplat::Backend> held = vzplat::Current();
  vzplat::Serve(Marked("second", &goneSecond));
  EXPECT_EQ(goneFirst.load(), 0) << "freed while held";
  std::string seen;
  std::thread([&] { seen = vzplat::Current()->name; }).join();
  EXPECT_EQ(seen, "second");
  held.reset();
  EXPECT_EQ(goneFirst.load(), 1);
  LoadNetwork("{}");
  EXPECT_EQ(goneSecond.load(), 1);
}

}  // namespace
