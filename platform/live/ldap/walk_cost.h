// Whether a server's walks are cheaper one level at a time than from its
// paged subtree read, judged on a walk that read it paged.
#pragma once

#include <chrono>
#include <cstddef>

namespace vzplat::live {

struct PagedWalk {
  std::chrono::steady_clock::duration read{};  // the paged read, first page asked to last read
  // Its entries: one level at a time, each a container listed.
  size_t entries = 0;
  // The slowest one-level listing the walk made itself before the read;
  // zero when it made none.
  std::chrono::steady_clock::duration perListing{};
};

// True only by a clear margin, on a walk big and slow enough that noise
// cannot decide it: a listing per entry at perListing under half the read,
// a read of at least 0.2 s and 100 entries.
bool CheaperOneLevel(const PagedWalk& walk);

}  // namespace vzplat::live
