#include "live/ldap/walk_cost.h"

namespace vzplat::live {
namespace {

constexpr int kMargin = 2;
constexpr size_t kFewestEntries = 100;
constexpr std::chrono::milliseconds kShortestRead{200};

}  // namespace

bool CheaperOneLevel(const PagedWalk& walk) {
  if (walk.perListing <= std::chrono::steady_clock::duration::zero() ||
      walk.entries < kFewestEntries || walk.read < kShortestRead)
    return false;
  return walk.perListing * static_cast<long long>(walk.entries) * kMargin < walk.read;
}

}  // namespace vzplat::live
