// The computer listing's lookups begun together, against a resolver that
// takes its time, counts what it runs, and answers with the generation it
// began in: answers and failures are the resolver's own, they overlap, none
// is older than its listing, what a listing leaves unused is dropped, and
// switched off a listing leaves every name to the resolver.
#include "live/lookahead.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace {

using vzplat::live::AnswerListed;
using vzplat::live::ListedNames;

std::atomic<uint32_t> g_generation{1};
std::atomic<int> g_running{0};
std::atomic<int> g_mostRunning{0};
std::atomic<int> g_ran{0};

// "x..." is not found; any other name answers its length and the generation.
int SlowResolve(const std::string& name, std::vector<uint32_t>* out) {
  uint32_t generation = g_generation.load();
  int now = ++g_running;
  int most = g_mostRunning.load();
  while (now > most && !g_mostRunning.compare_exchange_weak(most, now)) {
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  --g_running;
  ++g_ran;
  out->clear();
  if (name[0] == 'x') return 11001;
  out->push_back(static_cast<uint32_t>(name.size()));
  out->push_back(generation);
  return 0;
}

struct Answer {
  bool listed;
  int rc;
  std::vector<uint32_t> addresses;
};
Answer Ask(const std::string& name) {
  Answer a{false, -1, {}};
  a.listed = AnswerListed(name, &SlowResolve, &a.rc, &a.addresses);
  return a;
}

TEST(Lookahead, AnswersAreTheResolversOwnAndOverlap) {
  const std::vector<std::string> names = {"pc1", "pc22",   "xgone", "pc333",
                                          "pc1", "pc4444", "pc5",   "pc66"};
  ListedNames listed(names);
  // Nothing is looked up before a name of it is.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(g_ran.load(), 0);
  EXPECT_FALSE(Ask("elsewhere").listed);
  Answer fromOther;
  std::thread([&] { fromOther = Ask("pc22"); }).join();
  EXPECT_FALSE(fromOther.listed);  // listed for this thread only

  auto start = std::chrono::steady_clock::now();
  for (const std::string& n : names) {
    SCOPED_TRACE(n);
    Answer a = Ask(n);
    EXPECT_TRUE(a.listed);
    if (n[0] == 'x') {
      EXPECT_EQ(a.rc, 11001);
      EXPECT_TRUE(a.addresses.empty());
    } else {
      EXPECT_EQ(a.rc, 0);
      EXPECT_EQ(a.addresses, (std::vector<uint32_t>{static_cast<uint32_t>(n.size()), 1u}));
    }
  }
  auto took = std::chrono::steady_clock::now() - start;
  // One after the other they would take 800 ms.
  EXPECT_LT(took, std::chrono::milliseconds(450));
  EXPECT_GT(g_mostRunning.load(), 1);
  EXPECT_LE(g_mostRunning.load(), vzplat::live::kLookupThreads + 1);
  EXPECT_EQ(g_ran.load(), static_cast<int>(names.size()));
  // Each begun lookup answers once: the name is now asked of the resolver.
  EXPECT_FALSE(Ask("pc5").listed);
}

TEST(Lookahead, NoAnswerOutlivesItsListingAndTheUnusedAreDropped) {
  std::vector<std::string> names;
  for (int i = 0; i < 40; ++i) names.push_back("host" + std::to_string(i));
  g_ran = 0;
  {
    ListedNames first(names);
    EXPECT_TRUE(Ask("host0").listed);  // begins the other 39
  }
  // The listing is gone: its names are the resolver's to answer again.
  EXPECT_FALSE(Ask("host1").listed);
  // Kept, the other 39 would all have run by now (five rounds of eight).
  std::this_thread::sleep_for(std::chrono::milliseconds(700));
  // Only what had begun when it went ran: the first, and a round or two of
  // the threads (one may finish and take another as the listing goes).
  EXPECT_LE(g_ran.load(), 1 + 2 * vzplat::live::kLookupThreads);

  g_generation = 2;
  ListedNames second(names);
  for (const char* n : {"host1", "host2", "host39"}) {
    Answer a = Ask(n);
    EXPECT_TRUE(a.listed) << n;
    ASSERT_EQ(a.addresses.size(), 2u) << n;
    EXPECT_EQ(a.addresses[1], 2u) << n;  // begun for this listing
  }
}

// VZ_PLATFORM_LOOKAHEAD=0: a listing begins nothing and answers nothing, so
// each name is looked up as it is asked; read anew at every listing.
TEST(Lookahead, SwitchedOffEveryNameIsLeftToTheResolver) {
  const std::vector<std::string> names = {"off1", "off2", "off3"};
  // What the tests before left running ends first.
  std::this_thread::sleep_for(std::chrono::milliseconds(150));
  g_ran = 0;
  setenv("VZ_PLATFORM_LOOKAHEAD", "0", 1);
  {
    ListedNames listed(names);
    for (const std::string& n : names) EXPECT_FALSE(Ask(n).listed) << n;
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    EXPECT_EQ(g_ran.load(), 0);
  }
  setenv("VZ_PLATFORM_LOOKAHEAD", "1", 1);
  {
    ListedNames listed(names);
    EXPECT_TRUE(Ask("off2").listed);
  }
  unsetenv("VZ_PLATFORM_LOOKAHEAD");
}

}  // namespace
