// Owners for the network routines' platform resources: enumeration handles,
// buffers the network management calls hand out, and the library's own
// blocks. Each gives its resource back exactly once, on every way out of a
// scope; Close()/Reset() give it back early where the order matters.
#pragma once

#include "heap.h"
#include "owner.h"
#include "winapi.h"

namespace vz {

// A handle from WNetOpenEnumW, given back with WNetCloseEnum.
class WNetEnumHandle {
 public:
  WNetEnumHandle() = default;
  ~WNetEnumHandle() { Close(); }
  WNetEnumHandle(const WNetEnumHandle&) = delete;
  WNetEnumHandle& operator=(const WNetEnumHandle&) = delete;

  HANDLE Get() const { return h_; }
  HANDLE* Out() {
    Close();
    return &h_;
  }
  // WNetCloseEnum's answer; NO_ERROR when nothing was held.
  DWORD Close() {
    if (h_ == nullptr) return NO_ERROR;
    HANDLE h = h_;
    h_ = nullptr;
    return WNetCloseEnum(h);
  }

 private:
  HANDLE h_ = nullptr;
};

struct NetApiFree {
  void operator()(void* p) const { NetApiBufferFree(p); }
};
struct BlockRelease {
  void operator()(void* p) const { BlockFree(p); }
};

// A buffer a network management call allocated, given back with
// NetApiBufferFree. T is the record type the buffer holds.
template <class T = BYTE>
class NetApiPtr : public Owner<T, NetApiFree> {
 public:
  // The same buffer seen as an array of other records.
  template <class U>
  const U* As() const {
    return reinterpret_cast<const U*>(this->Get());
  }
};

// A block from BlockAlloc, given back with BlockFree.
template <class T>
class BlockPtr : public Owner<T, BlockRelease> {
 public:
  explicit BlockPtr(size_t bytes) : Owner<T, BlockRelease>(static_cast<T*>(BlockAlloc(bytes))) {}
  T& operator[](size_t i) const { return this->Get()[i]; }
};

}  // namespace vz
