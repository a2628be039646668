// The export tour over the built-in network, from one thread and from
// several at once: calls per second of each and how many times one thread's
// rate the threads reach. Every answer must be the one a single thread gets.
//   tour_bench [seconds per run] [threads...]   (default: 2 1 4)
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "tour.h"
#include "vzplatform/control.h"

namespace {

struct Run {
  double callsPerSecond = 0;
  long differ = 0;
};

Run Measure(int threads, double seconds, const std::string& expected) {
  const size_t stops = vzcheck::TourStops().size();
  std::atomic<bool> go{false};
  std::atomic<bool> stop{false};
  std::atomic<long> tours{0};
  std::atomic<long> differ{0};
  std::vector<std::thread> pool;
  for (int t = 0; t < threads; ++t) {
    pool.emplace_back([&] {
      while (!go.load()) std::this_thread::yield();
      long mine = 0;
      long wrong = 0;
      while (!stop.load(std::memory_order_relaxed)) {
        if (vzcheck::Tour() != expected) ++wrong;
        ++mine;
      }
      tours += mine;
      differ += wrong;
    });
  }
  auto start = std::chrono::steady_clock::now();
  go.store(true);
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  stop.store(true);
  for (std::thread& t : pool) t.join();
  std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
  Run r;
  r.callsPerSecond = static_cast<double>(tours.load()) * static_cast<double>(stops) / took.count();
  r.differ = differ.load();
  return r;
}

}  // namespace

int main(int argc, char** argv) {
  double seconds = argc > 1 ? std::atof(argv[1]) : 2.0;
  std::vector<int> counts;
  for (int i = 2; i < argc; ++i) counts.push_back(std::atoi(argv[i]));
  if (counts.empty()) counts = {1, 4};
  if (seconds <= 0 || counts[0] <= 0) {
    std::fprintf(stderr, "usage: tour_bench [seconds per run] [threads...]\n");
    return 2;
  }

  std::string error;
  if (!vzplat::LoadDefaultNetwork(&error)) {
    std::fprintf(stderr, "the built-in network does not load: %s\n", error.c_str());
    return 1;
  }
  const std::string expected = vzcheck::Tour();
  vzcheck::DemandBalanced("one thread's tour");

  double base = 0;
  long differ = 0;
  for (int threads : counts) {
    if (threads <= 0) continue;
    Run r = Measure(threads, seconds, expected);
    vzcheck::DemandBalanced("the threads' tours");
    if (base == 0) base = r.callsPerSecond;
    differ += r.differ;
    std::printf("%2d thread%s %12.0f calls/s  %5.2fx %d thread%s\n", threads,
                threads == 1 ? " " : "s", r.callsPerSecond, r.callsPerSecond / base, counts[0],
                counts[0] == 1 ? "" : "s");
  }
  if (differ != 0) std::fprintf(stderr, "%ld tours answered otherwise than one thread\n", differ);
  return differ == 0 ? 0 : 1;
}
