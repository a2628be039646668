// Sinks removed while other threads write records, and sinks that write
// records, add or remove sinks from inside their own calls: once removal
// returns outside a sink no call to it is under way and none comes, and
// nothing done from inside a sink waits on itself.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "vantrel.h"

namespace {

using namespace std::chrono_literals;

// Runs body on a thread of its own; a body still running after the limit is
// deadlocked, and nothing can end it but the process.
void FinishesWithin(std::chrono::seconds limit, const std::function<void()>& body) {
  auto state = std::make_shared<std::pair<std::mutex, std::condition_variable>>();
  auto done = std::make_shared<bool>(false);
  std::thread([=] {
    body();
    std::lock_guard<std::mutex> lock(state->first);
    *done = true;
    state->second.notify_all();
  }).detach();
  std::unique_lock<std::mutex> lock(state->first);
  if (!state->second.wait_for(lock, limit, [&] { return *done; })) {
    std::fprintf(stderr, "deadlocked: still running after %llds\n",
                 static_cast<long long>(limit.count()));
    std::abort();
  }
}

struct Watched {
  std::atomic<bool> removed{false};
  std::atomic<int> calls{0};
  std::atomic<int> late{0};  // calls seen under way once removal had returned
};

int VANTREL_CDECL Lingering(void* context, const VantrelRecord*) {
  auto* w = static_cast<Watched*>(context);
  if (w->removed) ++w->late;
  ++w->calls;
  std::this_thread::sleep_for(200us);
  if (w->removed) ++w->late;
  return 0;
}

TEST(VantrelSinks, NoCallIsUnderWayOnceRemovalReturns) {
  std::atomic<bool> stop{false};
  std::vector<std::thread> writers;
  for (int i = 0; i < 2; ++i)
    writers.emplace_back([&] {
      while (!stop) LogEventA(VANTREL_LEVEL_INFO, "vereroz", "L", "f.cpp", 1, "m");
    });
  // Kept to the end, so that a late call is counted instead of reading freed memory.
  std::vector<std::unique_ptr<Watched>> contexts;
  for (int i = 0; i < 200; ++i) {
    contexts.push_back(std::make_unique<Watched>());
    Watched* w = contexts.back().get();
    int id = VantrelAddSink(&Lingering, w);
    ASSERT_NE(id, 0);
    while (w->calls == 0) std::this_thread::yield();  // a call is under way, or just was
    VantrelRemoveSink(id);
    w->removed = true;
  }
  stop = true;
  for (auto& t : writers) t.join();
  int late = 0;
  for (auto& w : contexts) late += w->late;
  EXPECT_EQ(late, 0);
}

// Two sinks in order; the first acts once, on its first call, from inside it.
struct Pair {
  int first = 0, second = 0, third = 0;  // ids
  std::atomic<int> firstCalls{0}, secondCalls{0}, thirdCalls{0};
  bool acted = false;
  std::function<void(Pair&)> action;
};

int VANTREL_CDECL Counting(void* counter, const VantrelRecord*) {
  ++*static_cast<std::atomic<int>*>(counter);
  return 0;
}

int VANTREL_CDECL Acting(void* context, const VantrelRecord*) {
  auto* p = static_cast<Pair*>(context);
  ++p->firstCalls;
  if (!p->acted) {
    p->acted = true;
    p->action(*p);
  }
  return 0;
}

TEST(VantrelSinks, FromInsideASinkNothingWaitsOnItself) {
  struct Case {
    const char* what;
    std::function<void(Pair&)> action;
    int firstCalls, secondCalls, thirdCalls;  // over two records written after
  };
  const Case cases[] = {
      // The record written inside reaches both, the first without acting again.
      {"writes a record",
       [](Pair&) { LogEventA(VANTREL_LEVEL_INFO, "vereroz", "Inner", "f.cpp", 2, "inner"); }, 3, 3,
       0},
      // The sink added gets the records written after, not the one under way.
      {"adds a sink", [](Pair& p) { p.third = VantrelAddSink(&Counting, &p.thirdCalls); }, 2, 2, 1},
      {"removes itself", [](Pair& p) { VantrelRemoveSink(p.first); }, 1, 2, 0},
      // Not called with the record under way either.
      {"removes the next sink", [](Pair& p) { VantrelRemoveSink(p.second); }, 2, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Pair p;
    p.action = c.action;
    FinishesWithin(10s, [&] {
      p.first = VantrelAddSink(&Acting, &p);
      p.second = VantrelAddSink(&Counting, &p.secondCalls);
      LogEventA(VANTREL_LEVEL_INFO, "vereroz", "L", "f.cpp", 1, "one");
      LogEventA(VANTREL_LEVEL_INFO, "vereroz", "L", "f.cpp", 1, "two");
      for (int id : {p.first, p.second, p.third}) VantrelRemoveSink(id);
    });
    EXPECT_EQ(p.firstCalls, c.firstCalls);
    EXPECT_EQ(p.secondCalls, c.secondCalls);
    EXPECT_EQ(p.thirdCalls, c.thirdCalls);
  }
}

// Each sink, in its call on one thread, removes the other while the other's
// call is under way on the other thread: were either to wait, both would.
struct Crossing {
  int x = 0, y = 0;
  std::atomic<int> inside{0};
};

void MeetThenRemove(Crossing* c, int other) {
  ++c->inside;
  auto until = std::chrono::steady_clock::now() + 5s;
  while (c->inside < 2 && std::chrono::steady_clock::now() < until) std::this_thread::yield();
  VantrelRemoveSink(other);
}

int VANTREL_CDECL SinkX(void* context, const VantrelRecord* rec) {
  auto* c = static_cast<Crossing*>(context);
  if (std::string(rec->message) == "for x") MeetThenRemove(c, c->y);
  return 0;
}

int VANTREL_CDECL SinkY(void* context, const VantrelRecord* rec) {
  auto* c = static_cast<Crossing*>(context);
  if (std::string(rec->message) == "for y") MeetThenRemove(c, c->x);
  return 0;
}

TEST(VantrelSinks, SinksRemovingEachOtherOnTwoThreadsDoNotDeadlock) {
  Crossing c;
  FinishesWithin(10s, [&] {
    c.x = VantrelAddSink(&SinkX, &c);
    c.y = VantrelAddSink(&SinkY, &c);
    std::thread a([] { LogEventA(VANTREL_LEVEL_INFO, "vereroz", "L", "f.cpp", 1, "for x"); });
    std::thread b([] { LogEventA(VANTREL_LEVEL_INFO, "vereroz", "L", "f.cpp", 1, "for y"); });
    a.join();
    b.join();
  });
  EXPECT_EQ(c.inside, 2);
}

}  // namespace
