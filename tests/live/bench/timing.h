// How the benchmark times: each figure the best of a few runs, the runs of
// figures compared taken in turn.
#pragma once

#include <time.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <vector>

namespace bench {

using Clock = std::chrono::steady_clock;

constexpr int kRuns = 5;  // each figure is the best of this many (the machine is shared)

inline double Seconds(const std::function<void()>& f) {
  auto start = Clock::now();
  f();
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// The best time of each, their runs taken in turn (the machine's load drifts).
inline std::vector<double> BestInTurn(const std::vector<std::function<void()>>& fs) {
  std::vector<double> best(fs.size(), 0);
  for (int i = 0; i < kRuns; ++i)
    for (size_t f = 0; f < fs.size(); ++f) {
      double t = Seconds(fs[f]);
      if (i == 0 || t < best[f]) best[f] = t;
    }
  return best;
}

inline double Best(const std::function<void()>& f) { return BestInTurn({f})[0]; }

// The processor time the calling thread has used, in seconds.
inline double ThreadSeconds() {
  timespec t{0, 0};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// f, with the calling thread's processor time for it kept in *least when it
// is the least seen (a negative *least: none seen yet).
inline void KeepLeastThreadTime(const std::function<void()>& f, double* least) {
  double begun = ThreadSeconds();
  f();
  double used = ThreadSeconds() - begun;
  *least = *least < 0 ? used : std::min(*least, used);
}

}  // namespace bench
