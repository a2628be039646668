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

double Seconds(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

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
  const char* const walkAttrs[] = {"name", "objectClass", "distinguishedName", "objectGUID", nullptr};
  const char* const computerAttrs[] = {"name", "dNSHostName", nullptr};

  // Warm both sides once (the service ticket, the server's caches).
  bench::SubtreeRead(dc, base, "(objectClass=*)", walkAttrs);

  // (a) the container walk against one unfiltered paged subtree read.
  auto start = Clock::now();
  size_t entries = bench::SubtreeRead(dc, base, "(objectClass=*)", walkAttrs).size();
  double floorA = Seconds(start);
  long trips = vzplat::live::RoundTrips();
  start = Clock::now();
  OBJECTINFO_LIST* tree = nullptr;
  VEREROZ_STATUS status = 99;
  if (!GetAllContainerObjectsForDomain(W(domain).c_str(), user.c_str(), password.c_str(), &tree, &status)) {
    std::fprintf(stderr, "container walk failed, status %u\n", status);
    return 1;
  }
  double walk = Seconds(start);
  std::vector<std::string> paths;
  Collect(tree, &paths);
  DeletObjectInfoList(tree);
  std::printf("walk: %.3f s, %zu containers, %ld round trips; subtree read: %.3f s, %zu entries\n", walk,
              paths.size(), vzplat::live::RoundTrips() - trips, floorA, entries);

  // (b) computers of every container against one read of the computers and
  // one address lookup each.
  start = Clock::now();
  auto names = bench::SubtreeRead(dc, base, "(objectClass=computer)", computerAttrs);
  double readB = Seconds(start);
  start = Clock::now();
  int resolved = bench::Lookups(names);
  double lookups = Seconds(start);
  double floorB = readB + lookups;
  auto counts = vzplat::live::Connections();
  trips = vzplat::live::RoundTrips();
  start = Clock::now();
  size_t computers = 0;
  std::string one = Sweep(paths, &computers);
  double sweep = Seconds(start);
  if (one.empty() && computers == 0 && !paths.empty()) return 1;
  auto after = vzplat::live::Connections();
  std::printf("computers: %.3f s, %zu calls (%.2f ms a call), %zu computers, %ld round trips, %ld connections made, "
              "%ld reused\n",
              sweep, paths.size(), 1000 * sweep / static_cast<double>(paths.size()), computers,
              vzplat::live::RoundTrips() - trips, after.made - counts.made, after.reused - counts.reused);
  std::printf("floor: computers read %.3f s (%zu), address lookups %.3f s (%d of %zu resolved, %.3f ms each)\n", readB,
              names.size(), lookups, resolved, names.size(), 1000 * lookups / static_cast<double>(names.size()));

  // (c) eight threads doing (b) at once.
  std::vector<std::string> answers(8);
  std::vector<std::thread> threads;
  start = Clock::now();
  for (auto& a : answers)
    threads.emplace_back([&] {
      size_t n = 0;
      a = Sweep(paths, &n);
    });
  for (auto& t : threads) t.join();
  double eight = Seconds(start);
  int same = 0;
  for (const auto& a : answers) same += a == one ? 1 : 0;
  std::printf("eight sweeps at once: %.3f s, %d of 8 with the answers of one\n", eight, same);

  std::printf("(a) walk / subtree read: %.2f\n", walk / floorA);
  std::printf("(b) computers of every container / (read + lookups): %.2f\n", sweep / floorB);
  std::printf("(c) eight sweeps at once / one sweep: %.2f; / (read + lookups): %.2f; failures: %d\n", eight / sweep,
              eight / floorB, 8 - same);
  vzplat::live::CloseIdleConnections();
  return same == 8 ? 0 : 1;
}
