// Several threads call the exports over the built-in network at once; each
// answer must be the one a single thread gets, and everything handed out
// must come back. Run under ThreadSanitizer, which also reports any race.
#include <atomic>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tour.h"
#include "vzplatform/control.h"

int main() {
  std::string error;
  if (!vzplat::LoadDefaultNetwork(&error)) {
    std::fprintf(stderr, "the built-in network does not load: %s\n", error.c_str());
    return 1;
  }
  const std::string expected = vzcheck::Tour();
  vzcheck::DemandBalanced("one thread's tour");

  constexpr int kThreads = 8;
  constexpr int kTours = 250;
  std::atomic<bool> go{false};
  std::atomic<int> differ{0};
  std::mutex firstMutex;
  std::string first;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      while (!go.load()) std::this_thread::yield();
      for (int i = 0; i < kTours; ++i) {
        std::string got = vzcheck::Tour();
        if (got == expected) continue;
        ++differ;
        std::lock_guard<std::mutex> lock(firstMutex);
        if (first.empty()) first = got;
      }
    });
  }
  go.store(true);
  for (std::thread& t : threads) t.join();
  vzcheck::DemandBalanced("the threads' tours");

  int tours = kThreads * kTours;
  if (differ.load() != 0)
    std::fprintf(stderr, "one thread answered:\n%s\nwhile one of %d threads answered:\n%s\n",
                 expected.c_str(), kThreads, first.c_str());
  std::printf("%d threads, %d tours of the exports: %d passed, %d failed\n", kThreads, tours,
              tours - differ.load(), differ.load());
  return differ.load() == 0 ? 0 : 1;
}
