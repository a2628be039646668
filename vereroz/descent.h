// The objects a recursive walk stands in on its way down, innermost first.
// A walk does not descend into an object already on its way: an answer that
// lists an object beneath itself, or beneath its own descendant, then ends
// instead of recursing until the stack is gone. Honest trees never meet one.
#pragma once

#include <cstdint>

#include "text.h"
#include "winapi.h"

namespace vz {

// One object on the way down, known by its path (or network name); lives in
// the frame of the level that walks it. A null path is an object whose path
// could not be read.
struct Descent {
  const WCHAR* path;
  const Descent* up;
  uint32_t key;  // PathKey of the path, compared before the path itself
};

// A hash of the path without regard to ASCII case: paths of one directory
// share long prefixes, so most comparisons end here.
inline uint32_t PathKey(const WCHAR* path) {
  uint32_t h = 2166136261u;
  for (; path != nullptr && *path != 0; ++path) {
    WCHAR c = *path;
    if (c >= 'A' && c <= 'Z') c = static_cast<WCHAR>(c + ('a' - 'A'));
    h = (h ^ c) * 16777619u;
  }
  return h;
}

// The way down once the walk stands in the object of path.
inline Descent Beneath(const Descent* way, const WCHAR* path) { return {path, way, PathKey(path)}; }

// Whether path names an object on the way; paths and names compare without
// regard to ASCII case, as the directory and the network compare them.
inline bool OnTheWay(const Descent* way, const WCHAR* path) {
  if (path == nullptr) return false;
  uint32_t key = PathKey(path);
  for (; way != nullptr; way = way->up)
    if (way->path != nullptr && way->key == key && WEqualsNoCase(way->path, path)) return true;
  return false;
}

}  // namespace vz
