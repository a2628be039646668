// The library's allocations. Over the stand-in platform each one is counted
// and can be made to fail, so tests can drive every out-of-memory path.
#pragma once

#include <cstdlib>
#include <cstring>
#include <new>

#include "text.h"
#include "winapi.h"

namespace vz {

#if defined(_WIN32) && !defined(VZ_STANDIN)
inline bool HeapAcquire() { return true; }
inline void HeapRelease() {}
#else
inline bool HeapAcquire() { return StandinHeapAcquire(); }
inline void HeapRelease() { StandinHeapRelease(); }
#endif

// Object allocation (new/delete), zero-filled.
template <class T>
T* NewZeroed() {
  if (!HeapAcquire()) return nullptr;
  T* p = new (std::nothrow) T();
  if (p == nullptr) {
    HeapRelease();
    return nullptr;
  }
  std::memset(static_cast<void*>(p), 0, sizeof(T));
  return p;
}

template <class T>
void DeleteObject(T* p) {
  if (p == nullptr) return;
  delete p;
  HeapRelease();
}

// C runtime blocks (malloc/free).
inline void* BlockAlloc(size_t bytes) {
  if (!HeapAcquire()) return nullptr;
  void* p = std::malloc(bytes);
  if (p == nullptr) HeapRelease();
  return p;
}

inline void BlockFree(void* p) {
  if (p == nullptr) return;
  std::free(p);
  HeapRelease();
}

// The runtime's wide-string duplicate, released with BlockFree.
inline WCHAR* BlockDup(const WCHAR* s) {
  size_t units = WLen(s) + 1;
  auto* copy = static_cast<WCHAR*>(BlockAlloc(units * sizeof(WCHAR)));
  if (copy != nullptr) std::memcpy(copy, s, units * sizeof(WCHAR));
  return copy;
}

}  // namespace vz
