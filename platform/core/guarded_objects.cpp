// Guarded views of the backend's directory objects. Each holds one reference
// to what the backend handed out and, once asked for, one to each of its
// views; every method forwards under the guard, and what the backend hands
// out through it (enumerators, children) is wrapped in turn.
#include "core/guarded_objects.h"

#include <atomic>

#include "core/guard.h"
#include "core/state.h"

namespace vzplat {
namespace {

// One view of the backend's object, kept once it is known.
template <class I>
class View {
 public:
  View() = default;
  View(const View&) = delete;
  View& operator=(const View&) = delete;
  ~View() {
    if (I* p = p_.load()) p->Release();
  }
  I* Get() const { return p_.load(); }
  // Keeps the reference p unless another thread kept one first.
  void Offer(I* p) {
    I* none = nullptr;
    if (!p_.compare_exchange_strong(none, p)) p->Release();
  }
  // The view, asked of inner the first time: E_NOINTERFACE when it answers
  // none.
  HRESULT Need(IUnknown* inner, REFIID riid, I** out) {
    if (Get() == nullptr) {
      void* p = nullptr;
      HRESULT hr = inner->QueryInterface(riid, &p);
      if (FAILED(hr)) return hr;
      if (p == nullptr) return E_NOINTERFACE;
      Offer(static_cast<I*>(static_cast<IUnknown*>(p)));
    }
    *out = Get();
    return S_OK;
  }

 private:
  std::atomic<I*> p_{nullptr};
};

// Asks inner for view riid and answers mine in its place (null: core offers
// no such view). The backend's answer stands when it fails or is hollow.
template <class Keep>
HRESULT QueryThrough(IUnknown* inner, REFIID riid, void* mine, ComObject& self, void** out,
                     Keep&& keep) {
  if (out == nullptr) return E_POINTER;
  *out = nullptr;
  MeetCall(Op::IUnknown_QueryInterface);
  void* view = nullptr;
  HRESULT hr = inner->QueryInterface(riid, &view);
  if (FAILED(hr) || view == nullptr) return hr;
  if (mine == nullptr) {
    static_cast<IUnknown*>(view)->Release();
    return E_NOINTERFACE;
  }
  keep(static_cast<IUnknown*>(view));
  self.AddRefImpl();
  *out = mine;
  return hr;
}

class GuardedEnumerator final : public ComObject, public IEnumVARIANT {
 public:
  explicit GuardedEnumerator(IUnknown* inner) : inner_(inner) {}
  ~GuardedEnumerator() override { inner_->Release(); }

  HRESULT QueryInterface(REFIID riid, void** out) override {
    return Guarded(Op::IUnknown_QueryInterface, DirectoryFailure, [&] {
      bool offered = riid == IID_IUnknown || riid == IID_IEnumVARIANT;
      return QueryThrough(inner_, riid, offered ? static_cast<IEnumVARIANT*>(this) : nullptr, *this,
                          out, [&](IUnknown* view) { Keep(riid, view); });
    });
  }
  ULONG AddRef() override { return AddRefImpl(); }
  ULONG Release() override { return ReleaseImpl(); }
  HRESULT Next(ULONG celt, VARIANT* rgVar, ULONG* pCeltFetched) override;

 private:
  void Keep(REFIID riid, IUnknown* view) {
    if (riid == IID_IEnumVARIANT)
      enum_.Offer(static_cast<IEnumVARIANT*>(view));
    else
      view->Release();
  }

  IUnknown* inner_;
  View<IEnumVARIANT> enum_;
};

class GuardedObject final : public ComObject, public IADs, public IADsContainer {
 public:
  // Takes the reference view, the backend's object viewed as riid.
  GuardedObject(void* view, REFIID riid) : inner_(static_cast<IUnknown*>(view)) {
    inner_->AddRef();
    Keep(riid, inner_);
  }
  ~GuardedObject() override { inner_->Release(); }

  HRESULT QueryInterface(REFIID riid, void** out) override {
    return Guarded(Op::IUnknown_QueryInterface, DirectoryFailure, [&] {
      return QueryThrough(inner_, riid, Mine(riid), *this, out,
                          [&](IUnknown* view) { Keep(riid, view); });
    });
  }
  ULONG AddRef() override { return AddRefImpl(); }
  ULONG Release() override { return ReleaseImpl(); }

  HRESULT get_Class(BSTR* retval) override {
    return OnAds(Op::IADs_get_Class, retval, [&](IADs* a) { return a->get_Class(retval); });
  }
  HRESULT get_ADsPath(BSTR* retval) override {
    return OnAds(Op::IADs_get_ADsPath, retval, [&](IADs* a) { return a->get_ADsPath(retval); });
  }
  HRESULT Get(BSTR bstrName, VARIANT* pvProp) override {
    return Guarded(Op::IADs_Get, DirectoryFailure, [&] {
      MeetCall(Op::IADs_Get);
      IADs* a = nullptr;
      HRESULT hr = ads_.Need(inner_, IID_IADs, &a);
      return FAILED(hr) ? hr : a->Get(bstrName, pvProp);
    });
  }
  HRESULT get__NewEnum(IUnknown** retval) override;

 private:
  void* Mine(REFIID riid) {
    if (riid == IID_IUnknown || riid == IID_IDispatch || riid == IID_IADs)
      return static_cast<IADs*>(this);
    if (riid == IID_IADsContainer) return static_cast<IADsContainer*>(this);
    return nullptr;
  }
  void Keep(REFIID riid, IUnknown* view) {
    if (riid == IID_IADs)
      ads_.Offer(static_cast<IADs*>(view));
    else if (riid == IID_IADsContainer)
      container_.Offer(static_cast<IADsContainer*>(view));
    else
      view->Release();
  }
  // A method of the IADs view that answers a string: null on failure.
  template <class F>
  HRESULT OnAds(Op op, BSTR* retval, F&& call) {
    if (retval != nullptr) *retval = nullptr;
    return Guarded(op, DirectoryFailure, [&] {
      MeetCall(op);
      IADs* a = nullptr;
      HRESULT hr = ads_.Need(inner_, IID_IADs, &a);
      return FAILED(hr) ? hr : call(a);
    });
  }

  IUnknown* inner_;
  View<IADs> ads_;
  View<IADsContainer> container_;
};

HRESULT GuardedObject::get__NewEnum(IUnknown** retval) {
  if (retval != nullptr) *retval = nullptr;
  return Guarded(Op::IADsContainer_get__NewEnum, DirectoryFailure, [&] {
    MeetCall(Op::IADsContainer_get__NewEnum);
    IADsContainer* c = nullptr;
    HRESULT hr = container_.Need(inner_, IID_IADsContainer, &c);
    if (FAILED(hr)) return hr;
    IUnknown* unknown = nullptr;
    hr = c->get__NewEnum(&unknown);
    if (FAILED(hr) || unknown == nullptr) return hr;
    auto* e = new (std::nothrow) GuardedEnumerator(unknown);
    if (e == nullptr) {
      unknown->Release();
      return DirectoryFailure(true);
    }
    *retval = static_cast<IEnumVARIANT*>(e);
    return hr;
  });
}

// Each child fetched in core's view: false (every variant cleared) when one
// cannot be made.
bool GuardChildren(VARIANT* children, ULONG n) {
  for (ULONG i = 0; i < n; ++i) {
    VARIANT& v = children[i];
    if (V_VT(&v) != VT_DISPATCH || V_DISPATCH(&v) == nullptr) continue;
    auto* child = new (std::nothrow) GuardedObject(V_DISPATCH(&v), IID_IDispatch);
    if (child == nullptr) {
      for (ULONG j = 0; j < n; ++j) VariantClear(&children[j]);
      return false;
    }
    V_DISPATCH(&v) = static_cast<IADs*>(child);  // which holds the backend's reference
  }
  return true;
}

HRESULT GuardedEnumerator::Next(ULONG celt, VARIANT* rgVar, ULONG* pCeltFetched) {
  if (pCeltFetched != nullptr) *pCeltFetched = 0;
  return Guarded(Op::IEnumVARIANT_Next, DirectoryFailure, [&] {
    MeetCall(Op::IEnumVARIANT_Next);
    IEnumVARIANT* e = nullptr;
    HRESULT hr = enum_.Need(inner_, IID_IEnumVARIANT, &e);
    if (FAILED(hr)) return hr;
    ULONG fetched = 0;
    hr = e->Next(celt, rgVar, &fetched);
    if (FAILED(hr)) return hr;
    if (!GuardChildren(rgVar, fetched)) return DirectoryFailure(true);
    if (pCeltFetched != nullptr) *pCeltFetched = fetched;
    return hr;
  });
}

}  // namespace

HRESULT GuardObject(HRESULT hr, REFIID riid, void** object) {
  if (FAILED(hr) || *object == nullptr) return hr;
  void* view = *object;
  *object = nullptr;
  bool offered = riid == IID_IUnknown || riid == IID_IDispatch || riid == IID_IADs ||
                 riid == IID_IADsContainer;
  auto* guarded = offered ? new (std::nothrow) GuardedObject(view, riid) : nullptr;
  if (guarded == nullptr) {
    static_cast<IUnknown*>(view)->Release();
    return offered ? DirectoryFailure(true) : E_NOINTERFACE;
  }
  *object = riid == IID_IADsContainer ? static_cast<void*>(static_cast<IADsContainer*>(guarded))
                                      : static_cast<void*>(static_cast<IADs*>(guarded));
  return hr;
}

}  // namespace vzplat
