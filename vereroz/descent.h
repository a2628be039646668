// The objects a recursive walk stands in on its way down, innermost first.
// A walk does not descend into an object already on its way: an answer that
// lists an object beneath itself, or beneath its own descendant, then ends
// instead of recursing until the stack is gone. Honest trees never meet one.
#pragma once

#include "text.h"
#include "winapi.h"

namespace vz {

// One object on the way down, known by its path (or network name); lives in
// the frame of the level that walks it. A null path is an object whose path
// could not be read.
struct Descent {
  const WCHAR* path;
  const Descent* up;
};

// Whether path names an object on the way; paths and names compare without
// regard to ASCII case, as the directory and the network compare them.
inline bool OnTheWay(const Descent* way, const WCHAR* path) {
  if (path == nullptr) return false;
  for (; way != nullptr; way = way->up)
    if (way->path != nullptr && WEqualsNoCase(way->path, path)) return true;
  return false;
}

}  // namespace vz
