// The computer listing's lookups begun together, against a resolver whose
// lookups wait at a gate in place of taking time, counts what it runs, and
// answers with the generation it began in: answers and failures are the
// resolver's own, they overlap, none is older than its listing, what a
// listing leaves unused is dropped, no lookup or thread outlives it, a thread
// limit leaves the lookups to the caller, and switched off a listing leaves
// every name to the resolver.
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
#include <condition_variable>
#include <limits>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

using vzplat::live::AnswerListed;
using vzplat::live::kLookupThreads;
using vzplat::live::ListedNames;

std::atomic<uint32_t> g_generation{1};
std::atomic<int> g_running{0};
std::atomic<int> g_mostRunning{0};
std::atomic<int> g_ran{0};

// Where the resolver's lookups wait, in place of taking time: until openAt of
// them have run at once, or the gate is opened; the test's own thread passes
// when exemptCaller is set. A lookup gives up after kGuard (a fault, not a
// timing: timedOut is checked after each test).
struct Gate {
  std::mutex mutex;
  std::condition_variable changed;
  int openAt = 0;  // 0: open
  bool opened = false;
  bool exemptCaller = false;
  std::thread::id caller;
  bool timedOut = false;
};
Gate g_gate;
constexpr std::chrono::seconds kGuard{10};

void OpenGate() {
  std::lock_guard<std::mutex> lock(g_gate.mutex);
  g_gate.opened = true;
  g_gate.changed.notify_all();
}

// Waits, as the gate's lookups do, until pred holds; false after kGuard.
template <typename Pred>
bool WaitUntil(Pred pred) {
  std::unique_lock<std::mutex> lock(g_gate.mutex);
  return g_gate.changed.wait_for(lock, kGuard, pred);
}

// "x..." is not found; any other name answers its length and the generation.
int GatedResolve(const std::string& name, std::vector<uint32_t>* out) {
  uint32_t generation = g_generation.load();
  {
    std::unique_lock<std::mutex> lock(g_gate.mutex);
    int now = ++g_running;
    g_mostRunning = std::max(g_mostRunning.load(), now);
    g_gate.changed.notify_all();
    bool passes = g_gate.exemptCaller && std::this_thread::get_id() == g_gate.caller;
    if (!passes && !g_gate.changed.wait_for(lock, kGuard, [] {
          return g_gate.opened || g_mostRunning >= g_gate.openAt;
        }))
      g_gate.timedOut = true;
    --g_running;
    ++g_ran;
    g_gate.changed.notify_all();
  }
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
  a.listed = AnswerListed(name, &GatedResolve, &a.rc, &a.addresses);
  return a;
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

// Each test begins with the counters at zero and the gate open; a listing's
// threads are joined as it goes, so none is left from the test before.
class Lookahead : public ::testing::Test {
 protected:
  void SetUp() override {
    g_generation = 1;
    g_running = 0;
    g_mostRunning = 0;
    g_ran = 0;
    std::lock_guard<std::mutex> lock(g_gate.mutex);
    g_gate.openAt = 0;
    g_gate.opened = false;
    g_gate.exemptCaller = false;
    g_gate.caller = std::this_thread::get_id();
    g_gate.timedOut = false;
  }
  void TearDown() override {
    vzplat::live::SetListingGoingHook(nullptr);
    unsetenv("VZ_PLATFORM_LOOKAHEAD");
    EXPECT_FALSE(g_gate.timedOut) << "a lookup waited out the gate's guard";
  }
  // Lookups on the listing's threads wait until the listing goes; the
  // caller's own pass.
  static void HoldUntilTheListingGoes() {
    {
      std::lock_guard<std::mutex> lock(g_gate.mutex);
      g_gate.openAt = std::numeric_limits<int>::max();
      g_gate.exemptCaller = true;
    }
    vzplat::live::SetListingGoingHook(&OpenGate);
  }
};

TEST_F(Lookahead, AnswersAreTheResolversOwnAndOverlap) {
  const std::vector<std::string> names = {"pc1", "pc22",   "xgone", "pc333",
                                          "pc1", "pc4444", "pc5",   "pc66"};
  // Each lookup waits until all the listing may run at once are running:
  // one after the other, the first would wait out the guard.
  g_gate.openAt = std::min(static_cast<int>(names.size()), kLookupThreads + 1);
  int before = Threads();
  ListedNames listed(names);
  // Nothing is looked up, nor any thread made, before a name of it is.
  EXPECT_EQ(Threads(), before);
  EXPECT_EQ(g_ran.load(), 0);
  EXPECT_FALSE(Ask("elsewhere").listed);
  Answer fromOther;
  std::thread([&] { fromOther = Ask("pc22"); }).join();
  EXPECT_FALSE(fromOther.listed);  // listed for this thread only
  EXPECT_EQ(g_ran.load(), 0);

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
  EXPECT_FALSE(g_gate.timedOut) << "the lookups did not all run at once";
  EXPECT_LE(g_mostRunning.load(), kLookupThreads + 1);
  EXPECT_EQ(g_ran.load(), static_cast<int>(names.size()));
  // Each begun lookup answers once: the name is now asked of the resolver.
  EXPECT_FALSE(Ask("pc5").listed);
}

TEST_F(Lookahead, NoAnswerOutlivesItsListingAndTheUnusedAreDropped) {
  std::vector<std::string> names;
  for (int i = 0; i < 40; ++i) names.push_back("host" + std::to_string(i));
  HoldUntilTheListingGoes();
  {
    ListedNames first(names);
    EXPECT_TRUE(Ask("host0").listed);  // begins the other 39
    ASSERT_TRUE(WaitUntil([] { return g_running == kLookupThreads; }));
  }
  // The listing is gone: its names are the resolver's to answer again.
  EXPECT_FALSE(Ask("host1").listed);
  // Only what had begun when it went ran: the first, and one round of the
  // threads; the 31 not begun were dropped.
  EXPECT_EQ(g_ran.load(), 1 + kLookupThreads);

  g_generation = 2;
  ListedNames second(names);
  for (const char* n : {"host1", "host2", "host39"}) {
    Answer a = Ask(n);
    EXPECT_TRUE(a.listed) << n;
    ASSERT_EQ(a.addresses.size(), 2u) << n;
    EXPECT_EQ(a.addresses[1], 2u) << n;  // begun for this listing
  }
}

// A library is unloaded once its calls have returned: nothing a listing began
// may still run, nor any thread it made be left, when it has gone.
TEST_F(Lookahead, NoLookupNorThreadOutlivesItsListing) {
  std::vector<std::string> names;
  for (int i = 0; i < 20; ++i) names.push_back("gone" + std::to_string(i));
  int before = Threads();
  HoldUntilTheListingGoes();
  {
    ListedNames listed(names);
    EXPECT_TRUE(Ask("gone0").listed);
    // Under way as the listing goes, let go only once it is going.
    ASSERT_TRUE(WaitUntil([] { return g_running == kLookupThreads; }));
  }
  EXPECT_EQ(g_running.load(), 0);
  EXPECT_EQ(Threads(), before);
}

// Two listings on two threads at once run at most kLookupThreads lookups on
// their threads together, and one more each on the callers.
TEST_F(Lookahead, AtMostSoManyLookupsRunForAllListings) {
  // Each lookup waits until the most that may run are running.
  g_gate.openAt = kLookupThreads + 2;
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
  EXPECT_FALSE(g_gate.timedOut) << "fewer than the most ran at once";
  EXPECT_EQ(g_mostRunning.load(), kLookupThreads + 2);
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

TEST_F(Lookahead, UnderAThreadLimitTheCallerRunsTheLookups) {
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
TEST_F(Lookahead, SwitchedOffEveryNameIsLeftToTheResolver) {
  const std::vector<std::string> names = {"off1", "off2", "off3"};
  int before = Threads();
  setenv("VZ_PLATFORM_LOOKAHEAD", "0", 1);
  {
    ListedNames listed(names);
    for (const std::string& n : names) EXPECT_FALSE(Ask(n).listed) << n;
    // Nothing begun: no lookup ran, nor any thread was made for one.
    EXPECT_EQ(g_ran.load(), 0);
    EXPECT_EQ(Threads(), before);
  }
  setenv("VZ_PLATFORM_LOOKAHEAD", "1", 1);
  {
    ListedNames listed(names);
    EXPECT_TRUE(Ask("off2").listed);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (getenv("VZ_LOOKAHEAD_NO_THREADS") != nullptr) _exit(ListWithoutThreads());
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
