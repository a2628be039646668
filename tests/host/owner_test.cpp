// vzplatform/owner.h: each handle is given back exactly once, through the
// release it was made with, whichever way the owner goes.
#include "vzplatform/owner.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

namespace {

// Writes each handle given back, and through which context.
struct Log {
  std::vector<std::pair<int, int>> released;  // (context, handle)
};
struct Give {
  Log* log = nullptr;
  int context = 0;
  void operator()(int h) const { log->released.push_back({context, h}); }
};
using Fd = vzplat::UniqueHandle<int, Give, -1>;

struct Thing {
  int id;
};
struct GiveThing {
  Log* log = nullptr;
  void operator()(Thing* t) const { log->released.push_back({0, t->id}); }
};
using ThingOwner = vzplat::Owner<Thing, GiveThing>;

using Released = std::vector<std::pair<int, int>>;

TEST(Owner, GivesBackOnceOnEveryWayOut) {
  Log log;
  {
    Fd a(3, {&log, 7});
    Fd none(-1, {&log, 8});
    Fd zero(0, {&log, 9});  // 0 is a descriptor, not "none"
    EXPECT_TRUE(a);
    EXPECT_FALSE(none);
    EXPECT_TRUE(zero);
  }
  EXPECT_EQ(log.released, (Released{{9, 0}, {7, 3}}));

  log.released.clear();
  Fd early(4, {&log, 1});
  early.Reset();
  early.Reset();
  EXPECT_FALSE(early);
  EXPECT_EQ(log.released, (Released{{1, 4}}));
}

TEST(Owner, MovingHandsTheHandleOn) {
  Log log;
  {
    Fd a(5, {&log, 1});
    Fd b(std::move(a));
    EXPECT_FALSE(a);  // NOLINT(bugprone-use-after-move): the moved-from owner holds nothing
    EXPECT_EQ(b.Get(), 5);
    Fd c(6, {&log, 2});
    c = std::move(b);  // c's own handle goes back first, through c's release
    EXPECT_EQ(log.released, (Released{{2, 6}}));
    EXPECT_EQ(c.Get(), 5);
    Fd& same = c;  // a move onto itself keeps the handle
    c = std::move(same);
    EXPECT_EQ(c.Get(), 5);
  }
  // 5 goes back once, through the release it was made with.
  EXPECT_EQ(log.released, (Released{{2, 6}, {1, 5}}));
}

TEST(Owner, OutResetAndDetach) {
  Log log;
  Fd a(1, {&log, 0});
  *a.Out() = 2;  // the call writing the handle gets an empty owner
  EXPECT_EQ(log.released, (Released{{0, 1}}));
  a.Reset(3);
  EXPECT_EQ(log.released, (Released{{0, 1}, {0, 2}}));
  EXPECT_EQ(a.Detach(), 3);
  EXPECT_FALSE(a);
  a.Reset();
  EXPECT_EQ(log.released, (Released{{0, 1}, {0, 2}}));
}

TEST(Owner, PointersThroughTheSameTemplate) {
  Log log;
  Thing t{42};
  {
    ThingOwner p(&t, {&log});
    EXPECT_EQ(p->id, 42);
    ThingOwner q(std::move(p));
    EXPECT_EQ(p.Get(), nullptr);  // NOLINT(bugprone-use-after-move)
    ThingOwner empty({&log});
    EXPECT_FALSE(empty);
  }
  EXPECT_EQ(log.released, (Released{{0, 42}}));
}

}  // namespace
