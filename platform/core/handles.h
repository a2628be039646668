// The enumeration handles an area has handed out. Each open one is counted
// (Resource::EnumHandle); a handle that is none of them is refused.
#pragma once

#include <memory>
#include <mutex>
#include <set>

#include "core/state.h"

namespace vzplat {

template <class T>
class HandleTable {
 public:
  HandleTable() = default;
  HandleTable(const HandleTable&) = delete;
  HandleTable& operator=(const HandleTable&) = delete;
  ~HandleTable() {
    for (T* e : open_) delete e;
  }

  HANDLE Add(std::unique_ptr<T> e) {
    std::lock_guard<std::mutex> lock(mutex_);
    open_.insert(e.get());
    Acquire(Resource::EnumHandle);
    return e.release();
  }

  // fn(T&) under the table's lock; ERROR_INVALID_HANDLE for a handle that is
  // none of this table's.
  template <class Fn>
  DWORD With(HANDLE handle, Fn fn) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto* e = static_cast<T*>(handle);
    if (open_.count(e) == 0) return ERROR_INVALID_HANDLE;
    return fn(*e);
  }

  // The enumeration taken out of the table (no longer counted); null for a
  // handle that is none of this table's.
  std::unique_ptr<T> Take(HANDLE handle) {
    auto* e = static_cast<T*>(handle);
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (open_.erase(e) == 0) return nullptr;
    }
    Release(Resource::EnumHandle);
    return std::unique_ptr<T>(e);
  }

 private:
  std::mutex mutex_;
  std::set<T*> open_;
};

}  // namespace vzplat
