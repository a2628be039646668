// The computer listing's lookups begun together, against a resolver that
// takes its time, counts what it runs, and answers with the generation it
// began in: answers and failures are the resolver's own, they overlap, none
// is older than its listing, what a listing leaves unused is dropped, no
// lookup or thread outlives it, a thread limit leaves the lookups to the
// caller, and switched off a listing leaves every name to the resolver.
#include "live/lookahead.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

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

int Threads() {
  int n = 0;
  DIR* d = opendir("/proc/self/task");
  if (d == nullptr) return -1;
  while (dirent* e = readdir(d))
    if (e->d_name[0] != '.') ++n;
  closedir(d);
  return n;
}

// A library is unloaded once its calls have returned: nothing a listing began
// may still run, nor any thread it made be left, when it has gone.
TEST(Lookahead, NoLookupNorThreadOutlivesItsListing) {
  std::vector<std::string> names;
  for (int i = 0; i < 20; ++i) names.push_back("gone" + std::to_string(i));
  int before = Threads();
  {
    ListedNames listed(names);
    EXPECT_TRUE(Ask("gone0").listed);  // the others are now under way
    EXPECT_GT(g_running.load(), 0);
  }
  EXPECT_EQ(g_running.load(), 0);
  EXPECT_EQ(Threads(), before);
}

// Two listings on two threads at once run at most kLookupThreads lookups on
// their threads together, and one more each on the callers.
TEST(Lookahead, AtMostSoManyLookupsRunForAllListings) {
  g_mostRunning = 0;
  auto walk = [](const std::string& prefix) {
    std::vector<std::string> names;
    for (int i = 0; i < 12; ++i) names.push_back(prefix + std::to_string(i));
    ListedNames listed(names);
    for (const std::string& n : names) EXPECT_TRUE(Ask(n).listed) << n;
  };
  std::thread a(walk, "a");
  std::thread b(walk, "b");
  a.join();
  b.join();
  EXPECT_GT(g_mostRunning.load(), 2);
  EXPECT_LE(g_mostRunning.load(), vzplat::live::kLookupThreads + 2);
}

// In a process of its own (see main), where no thread can be made: 0 when
// every listed name was answered on the caller, 4 when threads could still be
// made (the limit could not be set), 1 when an answer was wrong.
int ListWithoutThreads() {
  if (geteuid() == 0 && setuid(65534) != 0) return 4;  // the limit binds no superuser
  rlimit none{0, 0};
  if (setrlimit(RLIMIT_NPROC, &none) != 0) return 4;
  try {
    std::thread([] {}).join();
    return 4;
  } catch (const std::system_error&) {
  }
  const std::vector<std::string> names = {"lim1", "xlim", "lim333"};
  ListedNames listed(names);
  for (const std::string& n : names) {
    Answer a = Ask(n);
    if (!a.listed) return 1;
    if (n[0] == 'x' ? a.rc != 11001 : a.rc != 0 || a.addresses.at(0) != n.size()) return 1;
  }
  return 0;
}

TEST(Lookahead, UnderAThreadLimitTheCallerRunsTheLookups) {
  char* argv[] = {const_cast<char*>("lookahead_tests"), nullptr};
  std::vector<std::string> env = {"VZ_LOOKAHEAD_NO_THREADS=1"};
  for (char** e = environ; *e != nullptr; ++e) env.push_back(*e);
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(&e[0]);
  envp.push_back(nullptr);
  pid_t pid = 0;
  ASSERT_EQ(posix_spawn(&pid, "/proc/self/exe", nullptr, nullptr, argv, envp.data()), 0);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
  if (WEXITSTATUS(status) == 4) GTEST_SKIP() << "no thread limit can be set here";
  EXPECT_EQ(WEXITSTATUS(status), 0);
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

int main(int argc, char** argv) {
  if (getenv("VZ_LOOKAHEAD_NO_THREADS") != nullptr) _exit(ListWithoutThreads());
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
