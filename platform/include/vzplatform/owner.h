// The one owner of a resource handed out by a library or the system: the
// handle is given back exactly once, through Release, on every way out of a
// scope; Reset() gives it back early where the order of release matters.
// Moving hands the resource on; nothing copies it. Release may carry what the
// handle is given back through (a Kerberos context); None is the value that
// holds nothing (null for pointers, -1 for descriptors).
#pragma once

#include <type_traits>
#include <utility>

namespace vzplat {

template <class H, class Release, H None = H{}>
class UniqueHandle {
 public:
  UniqueHandle() = default;
  explicit UniqueHandle(H h) : h_(h) {}
  explicit UniqueHandle(Release release) : release_(std::move(release)) {}
  UniqueHandle(H h, Release release) : h_(h), release_(std::move(release)) {}
  ~UniqueHandle() { Reset(); }
  UniqueHandle(const UniqueHandle&) = delete;
  UniqueHandle& operator=(const UniqueHandle&) = delete;
  UniqueHandle(UniqueHandle&& other) noexcept
      : h_(other.Detach()), release_(std::move(other.release_)) {}
  UniqueHandle& operator=(UniqueHandle&& other) noexcept {
    if (this != &other) {
      Reset();
      h_ = other.Detach();
      release_ = std::move(other.release_);
    }
    return *this;
  }

  H Get() const { return h_; }
  explicit operator bool() const { return h_ != None; }
  // For an out-parameter: what is held so far is given back first.
  H* Out() {
    Reset();
    return &h_;
  }
  void Reset() {
    if (h_ != None) {
      H h = h_;
      h_ = None;
      release_(h);
    }
  }
  // Holds h from now on, giving back what was held.
  void Reset(H h) {
    Reset();
    h_ = h;
  }
  H Detach() {
    H h = h_;
    h_ = None;
    return h;
  }

  // For pointer handles: the object held.
  template <class P = H, class = std::enable_if_t<std::is_pointer_v<P>>>
  P operator->() const {
    return h_;
  }

 private:
  H h_ = None;
  Release release_{};
};

// An owner of a T* that Free gives back.
template <class T, class Free>
using Owner = UniqueHandle<T*, Free>;

}  // namespace vzplat
