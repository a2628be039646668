// One owner for a pointer-like platform resource: the resource is given back
// exactly once, through Free, on every way out of a scope; Reset() gives it
// back early where the order of release matters.
#pragma once

namespace vz {

template <class T, class Free>
class Owner {
 public:
  Owner() = default;
  explicit Owner(T* p) : p_(p) {}
  ~Owner() { Reset(); }
  Owner(const Owner&) = delete;
  Owner& operator=(const Owner&) = delete;

  T* Get() const { return p_; }
  T* operator->() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }
  // For an out-parameter: what is held so far is given back first.
  T** Out() {
    Reset();
    return &p_;
  }
  void Reset() {
    if (p_ != nullptr) {
      T* p = p_;
      p_ = nullptr;
      Free()(p);
    }
  }
  T* Detach() {
    T* p = p_;
    p_ = nullptr;
    return p;
  }

 private:
  T* p_ = nullptr;
};

}  // namespace vz
