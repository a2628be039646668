// Times the directory exports over a whole domain against their floors, in
// one run (not a test): (a) the container walk against one paged subtree
// read; (b) the computers of every container the walk lists against one
// paged subtree read of the computers and one address lookup each; (c) eight
// threads doing (b) at once.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "bench/floor.h"
#include "live/live.h"
#include "support/sim.h"
#include "vereroz.h"
#include "vzplatform/control.h"

using vztest::U8;
using vztest::W;

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kRuns = 3;  // each figure is the best of this many (the machine is shared)

template <class F>
double Best(F&& f) {
  double best = 0;
  for (int i = 0; i < kRuns; ++i) {
    auto start = Clock::now();
    f();
    double t = std::chrono::duration<double>(Clock::now() - start).count();
    if (i == 0 || t < best) best = t;
  }
  return best;
}

void Collect(const OBJECTINFO_LIST* n, std::vector<std::string>* paths) {
  for (; n != nullptr; n = n->pNext) {
    paths->push_back(U8(n->wszADsPath));
    Collect(n->pChildList, paths);
  }
}

// The computers of every path, one call each: "name address" lines, or empty
// when a call failed.
std::string Sweep(const std::vector<std::string>& paths, size_t* computers) {
  std::string out;
  *computers = 0;
  for (const auto& p : paths) {
    COMPUTERINFO_LIST* list = nullptr;
    VEREROZ_STATUS status = 99;
    if (!GetAllComputersForObject(W(p).c_str(), &list, &status)) {
      std::fprintf(stderr, "computer listing of %s failed, status %u\n", p.c_str(), status);
      return std::string();
    }
    for (auto* n = list; n != nullptr; n = n->pNext) {
      out += U8(n->wszComputerName) + " " + std::to_string(n->dwIPAddress) + "\n";
      ++*computers;
    }
    DeleteComputerList(&list);
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5) {
    std::fprintf(stderr, "usage: %s DOMAIN CONTROLLER USER PASSWORD\n", argv[0]);
    return 2;
  }
  setenv("VZ_PLATFORM_BACKEND", "live", 0);
  const std::string domain = argv[1], dc = argv[2];
  auto user = W(argv[3]), password = W(argv[4]);
  std::string base;
  for (size_t i = 0; i <= domain.size();) {
    size_t dot = domain.find('.', i);
    if (dot == std::string::npos) dot = domain.size();
    base += (base.empty() ? "DC=" : ",DC=") + domain.substr(i, dot - i);
    i = dot + 1;
  }
  const char* const walkAttrs[] = {"name", "objectClass", "distinguishedName", "objectGUID",
                                   nullptr};
  const char* const computerAttrs[] = {"name", "dNSHostName", nullptr};

  // Warm both sides once (the service ticket, the server's caches).
  bench::SubtreeRead(dc, base, "(objectClass=*)", walkAttrs);

  // (a) the container walk against one unfiltered paged subtree read.
  size_t entries = 0;
  double floorA =
      Best([&] { entries = bench::SubtreeRead(dc, base, "(objectClass=*)", walkAttrs).size(); });
  size_t wholeEntries = 0;
  double wholeA = Best([&] {
    wholeEntries = bench::SubtreeRead(dc, base, "(objectClass=*)", walkAttrs, false).size();
  });
  std::vector<std::string> paths;
  long walkTrips = 0;
  bool walked = true;
  double walk = Best([&] {
    long trips = vzplat::live::RoundTrips();
    OBJECTINFO_LIST* tree = nullptr;
    VEREROZ_STATUS status = 99;
    walked = walked && GetAllContainerObjectsForDomain(W(domain).c_str(), user.c_str(),
                                                       password.c_str(), &tree, &status);
    walkTrips = vzplat::live::RoundTrips() - trips;
    paths.clear();
    Collect(tree, &paths);
    if (tree != nullptr) DeletObjectInfoList(tree);
  });
  if (!walked) {
    std::fprintf(stderr, "container walk failed\n");
    return 1;
  }
  // What of the walk is its log-on with the password (the floor reads with
  // a ticket it already holds).
  double logOn = Best([&] {
    IADs* ads = nullptr;
    if (SUCCEEDED(ADsOpenObject(W("LDAP://" + domain).c_str(), user.c_str(), password.c_str(),
                                ADS_SECURE_AUTHENTICATION, IID_IADs,
                                reinterpret_cast<void**>(&ads))))
      ads->Release();
  });
  std::printf(
      "walk: %.3f s, %zu containers, %ld round trips; subtree read: %.3f s, %zu entries; "
      "in one answer: %.3f s, %zu entries; a bind with the password alone: %.3f s\n",
      walk, paths.size(), walkTrips, floorA, entries, wholeA, wholeEntries, logOn);

  // (b) computers of every container against one read of the computers and
  // one address lookup each.
  std::vector<std::string> names;
  double readB =
      Best([&] { names = bench::SubtreeRead(dc, base, "(objectClass=computer)", computerAttrs); });
  int resolved = 0;
  double lookups = Best([&] { resolved = bench::Lookups(names); });
  double floorB = readB + lookups;
  auto counts = vzplat::live::Connections();
  long trips = vzplat::live::RoundTrips();
  size_t computers = 0;
  std::string one;
  double sweep = Best([&] { one = Sweep(paths, &computers); });
  if (one.empty() && !paths.empty()) return 1;
  auto after = vzplat::live::Connections();
  std::printf(
      "computers: %.3f s, %zu calls (%.2f ms a call), %zu computers, %ld round trips a sweep, "
      "%ld connections made, %ld reused in %d sweeps\n",
      sweep, paths.size(), 1000 * sweep / static_cast<double>(paths.size()), computers,
      (vzplat::live::RoundTrips() - trips) / kRuns, after.made - counts.made,
      after.reused - counts.reused, kRuns);
  std::printf(
      "floor: computers read %.3f s (%zu), address lookups %.3f s (%d of %zu resolved, %.3f ms "
      "each)\n",
      readB, names.size(), lookups, resolved, names.size(),
      1000 * lookups / static_cast<double>(names.size()));

  // (c) eight threads doing (b) at once.
  int unlike = 0;  // sweeps whose answers differ from one thread's
  double eight = Best([&] {
    std::vector<std::string> answers(8);
    std::vector<std::thread> threads;
    for (auto& a : answers)
      threads.emplace_back([&] {
        size_t n = 0;
        a = Sweep(paths, &n);
      });
    for (auto& t : threads) t.join();
    for (const auto& a : answers) unlike += a == one ? 0 : 1;
  });
  std::printf("eight sweeps at once: %.3f s; answers unlike one thread's: %d of %d\n", eight,
              unlike, 8 * kRuns);

  std::printf("(a) walk / subtree read: %.2f (without the log-on: %.2f)\n", walk / floorA,
              (walk - logOn) / floorA);
  std::printf("(a) walk / (subtree read in one answer + the log-on): %.2f\n",
              walk / (wholeA + logOn));
  std::printf("(b) computers of every container / (read + lookups): %.2f\n", sweep / floorB);
  std::printf(
      "(c) eight sweeps at once / one sweep: %.2f; / (read + lookups): %.2f; failures: %d\n",
      eight / sweep, eight / floorB, unlike);
  vzplat::live::CloseIdleConnections();
  return unlike == 0 && vzplat::live::Connections().open == 0 ? 0 : 1;
}
