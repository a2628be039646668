// Owners for the directory routines' COM references, automation strings,
// variants, enumerators and the thread's COM initialisation. Each gives its
// resource back exactly once, on every way out of a scope; Reset() gives it
// back early where the order of release matters.
#pragma once

#include "owner.h"
#include "winapi.h"

namespace vz {

struct ComRelease {
  void operator()(IUnknown* p) const { p->Release(); }
};
struct StringFree {
  void operator()(OLECHAR* s) const { SysFreeString(s); }
};
struct EnumeratorFree {
  void operator()(IEnumVARIANT* e) const { ADsFreeEnumerator(e); }
};

// One reference on an interface.
template <class T>
class ComPtr : public Owner<T, ComRelease> {
 public:
  using UniqueHandle<T*, ComRelease>::UniqueHandle;
  void** OutVoid() { return reinterpret_cast<void**>(this->Out()); }
};

// A string from SysAllocString or from a method's out-parameter.
class Bstr : public Owner<OLECHAR, StringFree> {
 public:
  Bstr() = default;
  explicit Bstr(const OLECHAR* text) : Owner<OLECHAR, StringFree>(SysAllocString(text)) {}
  // The held text; a null string is an empty one.
  const WCHAR* Text() const { return Get() != nullptr ? Get() : VZ_W(""); }
};

// An enumerator from ADsBuildEnumerator, given back with ADsFreeEnumerator.
using Enumerator = Owner<IEnumVARIANT, EnumeratorFree>;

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
