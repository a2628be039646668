// Owners for the directory routines' COM references, automation strings,
// variants, enumerators and the thread's COM initialisation. Each gives its
// resource back exactly once, on every way out of a scope; Reset() gives it
// back early where the order of release matters.
#pragma once

#include "winapi.h"

namespace vz {

// One reference on an interface.
template <class T>
class ComPtr {
 public:
  ComPtr() = default;
  explicit ComPtr(T* p) : p_(p) {}
  ~ComPtr() { Reset(); }
  ComPtr(const ComPtr&) = delete;
  ComPtr& operator=(const ComPtr&) = delete;

  T* Get() const { return p_; }
  T* operator->() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }
  // For an out-parameter: the reference held so far is given back first.
  T** Out() {
    Reset();
    return &p_;
  }
  void** OutVoid() { return reinterpret_cast<void**>(Out()); }
  void Reset() {
    if (p_ != nullptr) {
      T* p = p_;
      p_ = nullptr;
      p->Release();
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

// A string from SysAllocString or from a method's out-parameter.
class Bstr {
 public:
  Bstr() = default;
  explicit Bstr(const OLECHAR* text) : s_(SysAllocString(text)) {}
  ~Bstr() { Reset(); }
  Bstr(const Bstr&) = delete;
  Bstr& operator=(const Bstr&) = delete;

  BSTR Get() const { return s_; }
  explicit operator bool() const { return s_ != nullptr; }
  BSTR* Out() {
    Reset();
    return &s_;
  }
  void Reset() {
    if (s_ != nullptr) {
      SysFreeString(s_);
      s_ = nullptr;
    }
  }

 private:
  BSTR s_ = nullptr;
};

// A VARIANT, initialised on construction and cleared on every way out.
class Variant {
 public:
  Variant() { VariantInit(&v_); }
  ~Variant() { VariantClear(&v_); }
  Variant(const Variant&) = delete;
  Variant& operator=(const Variant&) = delete;

  VARIANT* Get() { return &v_; }
  const VARIANT* Get() const { return &v_; }
  void Clear() { VariantClear(&v_); }
  // The held string, or null when the value is not a string.
  const WCHAR* Text() const { return V_VT(&v_) == VT_BSTR ? V_BSTR(&v_) : nullptr; }

 private:
  VARIANT v_;
};

// An enumerator from ADsBuildEnumerator, given back with ADsFreeEnumerator.
class Enumerator {
 public:
  Enumerator() = default;
  ~Enumerator() { Free(); }
  Enumerator(const Enumerator&) = delete;
  Enumerator& operator=(const Enumerator&) = delete;

  IEnumVARIANT* Get() const { return e_; }
  IEnumVARIANT** Out() {
    Free();
    return &e_;
  }
  void Free() {
    if (e_ != nullptr) {
      IEnumVARIANT* e = e_;
      e_ = nullptr;
      ADsFreeEnumerator(e);
    }
  }

 private:
  IEnumVARIANT* e_ = nullptr;
};

// COM for the calling thread: a single-threaded apartment entered once per
// export call. A thread that already lives in another apartment keeps it, and
// is then not uninitialised.
class ComApartment {
 public:
  ComApartment() = default;
  ~ComApartment() { Leave(); }
  ComApartment(const ComApartment&) = delete;
  ComApartment& operator=(const ComApartment&) = delete;

  HRESULT Enter() {
    HRESULT hr = CoInitialize(nullptr);
    joined_ = SUCCEEDED(hr);
    return hr;
  }
  // Call once every interface obtained has been released.
  void Leave() {
    if (joined_) {
      joined_ = false;
      CoUninitialize();
    }
  }

 private:
  bool joined_ = false;
};

}  // namespace vz
