// Owners for the network routines' platform resources: enumeration handles,
// buffers the network management calls hand out, and the library's own
// blocks. Each gives its resource back exactly once, on every way out of a
// scope; Close()/Reset() give it back early where the order matters.
#pragma once

#include "heap.h"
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

// A buffer a network management call allocated, given back with
// NetApiBufferFree. T is the record type the buffer holds.
template <class T = BYTE>
class NetApiPtr {
 public:
  NetApiPtr() = default;
  ~NetApiPtr() { Reset(); }
  NetApiPtr(const NetApiPtr&) = delete;
  NetApiPtr& operator=(const NetApiPtr&) = delete;

  T* Get() const { return p_; }
  T* operator->() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }
  // For an out-parameter: the buffer held so far is given back first.
  T** Out() {
    Reset();
    return &p_;
  }
  // The same buffer seen as an array of other records.
  template <class U>
  const U* As() const {
    return reinterpret_cast<const U*>(p_);
  }
  void Reset() {
    if (p_ != nullptr) {
      T* p = p_;
      p_ = nullptr;
      NetApiBufferFree(p);
    }
  }

 private:
  T* p_ = nullptr;
};

// A block from BlockAlloc, given back with BlockFree.
template <class T>
class BlockPtr {
 public:
  explicit BlockPtr(size_t bytes) : p_(static_cast<T*>(BlockAlloc(bytes))) {}
  ~BlockPtr() { BlockFree(p_); }
  BlockPtr(const BlockPtr&) = delete;
  BlockPtr& operator=(const BlockPtr&) = delete;

  T* Get() const { return p_; }
  T& operator[](size_t i) const { return p_[i]; }
  explicit operator bool() const { return p_ != nullptr; }
  void Reset() {
    BlockFree(p_);
    p_ = nullptr;
  }

 private:
  T* p_ = nullptr;
};

}  // namespace vz
