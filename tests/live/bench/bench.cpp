// Times the directory exports over a whole domain (not a test): the container
// walk, and the computer listing of every container it found.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "live/live.h"
#include "support/sim.h"
#include "vereroz.h"
#include "vzplatform/control.h"

using vztest::U8;
using vztest::W;

namespace {

void Collect(const OBJECTINFO_LIST* n, std::vector<std::string>* paths) {
  for (; n != nullptr; n = n->pNext) {
    paths->push_back(U8(n->wszADsPath));
    Collect(n->pChildList, paths);
  }
}

double Seconds(std::chrono::steady_clock::time_point t) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: %s DOMAIN USER PASSWORD [SUBTREE-PATH]\n", argv[0]);
    return 2;
  }
  setenv("VZ_PLATFORM_BACKEND", "live", 0);
  std::string domain = argv[1];
  auto user = W(argv[2]);
  auto password = W(argv[3]);

  long trips = vzplat::live::RoundTrips();
  auto start = std::chrono::steady_clock::now();
  OBJECTINFO_LIST* tree = nullptr;
  VEREROZ_STATUS status = 99;
  if (!GetAllContainerObjectsForDomain(W(domain).c_str(), user.c_str(), password.c_str(), &tree, &status)) {
    std::fprintf(stderr, "container walk failed, status %u\n", status);
    return 1;
  }
  double walk = Seconds(start);
  long walkTrips = vzplat::live::RoundTrips() - trips;
  std::vector<std::string> paths;
  Collect(tree, &paths);
  DeletObjectInfoList(tree);
  std::printf("walk %.3f s, %zu nodes, %ld round trips\n", walk, paths.size(), walkTrips);

  // One listing of the whole domain object (its direct children).
  trips = vzplat::live::RoundTrips();
  start = std::chrono::steady_clock::now();
  {
    COMPUTERINFO_LIST* list = nullptr;
    if (!GetAllComputersForObject(W(domain).c_str(), &list, &status)) {
      std::fprintf(stderr, "computer listing of the domain failed, status %u\n", status);
      return 1;
    }
    DeleteComputerList(&list);
  }
  std::printf("domain computers %.3f s, %ld round trips\n", Seconds(start), vzplat::live::RoundTrips() - trips);

  // The computers of every listed container beneath the subtree asked for
  // (the whole domain when none is named).
  std::string under = argc > 4 ? argv[4] : "";
  trips = vzplat::live::RoundTrips();
  start = std::chrono::steady_clock::now();
  size_t calls = 0, computers = 0;
  for (const auto& p : paths) {
    if (!under.empty() && (p.size() < under.size() || p.compare(p.size() - under.size(), under.size(), under) != 0))
      continue;
    COMPUTERINFO_LIST* list = nullptr;
    ++calls;
    if (!GetAllComputersForObject(W(p).c_str(), &list, &status)) {
      std::fprintf(stderr, "computer listing of %s failed, status %u\n", p.c_str(), status);
      return 1;
    }
    for (auto* n = list; n != nullptr; n = n->pNext) ++computers;
    DeleteComputerList(&list);
  }
  std::printf("computers %.3f s, %zu calls, %zu computers, %ld round trips\n", Seconds(start), calls, computers,
              vzplat::live::RoundTrips() - trips);
  return 0;
}
