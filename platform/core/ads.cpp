// COM start-up, automation strings and variants, and the directory's
// operations (standin/ads.h): planned faults first, then the backend's
// directory; the ADSI helpers that work on any backend's objects, and the
// thread's last extended error.
#include <cstdlib>
#include <cstring>

#include "core/backend.h"
#include "core/guard.h"
#include "core/guarded_objects.h"
#include "core/state.h"

using namespace vzplat;

const IID IID_IUnknown = {0x00000000, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
const IID IID_IDispatch = {0x00020400, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
const IID IID_IADs = {0xFD8256D0, 0xFD15, 0x11CE, {0xAB, 0xC4, 0x02, 0x60, 0x8C, 0x9E, 0x75, 0x53}};
const IID IID_IADsContainer = {
    0x001677D0, 0xFD16, 0x11CE, {0xAB, 0xC4, 0x02, 0x60, 0x8C, 0x9E, 0x75, 0x53}};
const IID IID_IEnumVARIANT = {0x00020404, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};

namespace {

// Successful CoInitialize calls on this thread that CoUninitialize has not yet matched.
thread_local int t_comDepth = 0;
// While set, CoInitialize refuses on this thread, as if another apartment model had been chosen
// first.
thread_local bool t_foreignApartment = false;

struct AdsError {
  DWORD code;
  WCHAR text[kLastErrorUnits];
  WCHAR provider[kLastErrorUnits];
};
// One per thread, like the Windows last error: a failure on one thread does not disturb what
// another reads through ADsGetLastError.
thread_local AdsError t_adsError;

// A BSTR is preceded by its length in bytes.
struct BstrHeader {
  // Leaves out the terminator, so SysStringLen only has to divide.
  uint32_t bytes;
};

}  // namespace

namespace vzplat {

void SetForeignApartment(bool foreign) { t_foreignApartment = foreign; }

// Replaces code and both texts together, so that ADsGetLastError does not pair a new code with an
// old message.
void SetAdsLastError(DWORD code, const WString& text, const WString& provider) {
  t_adsError.code = code;
  KeepText(t_adsError.text, text);
  KeepText(t_adsError.provider, provider);
}

void ClearAdsLastError() { SetAdsLastErrorCode(0); }

void SetAdsLastErrorCode(DWORD code) noexcept {
  t_adsError.code = code;
  t_adsError.text[0] = 0;
  t_adsError.provider[0] = 0;
}

}  // namespace vzplat

HRESULT CoInitialize(LPVOID) {
  return Guarded(Op::CoInitialize, ComFailure, [] {
    int64_t code = 0;
    if (TakeFault(Op::CoInitialize, &code)) return static_cast<HRESULT>(code);
    if (t_foreignApartment) return RPC_E_CHANGED_MODE;
    Acquire(Resource::ComInit);
    return t_comDepth++ == 0 ? S_OK : S_FALSE;
  });
}

void CoUninitialize() {
  CountCall(Op::CoUninitialize);
  // A surplus call is counted as a call but releases nothing, which keeps the depth from going
  // negative and the resource count in step with it.
  if (t_comDepth == 0) return;
  --t_comDepth;
  Release(Resource::ComInit);
}

namespace {

BSTR AllocateString(const OLECHAR* psz) {
  int64_t code = 0;
  if (psz == nullptr || TakeFault(Op::SysAllocString, &code)) return nullptr;
  size_t units = 0;
  while (psz[units] != 0) ++units;
  size_t bytes = units * sizeof(OLECHAR);
  auto* block =
      static_cast<unsigned char*>(std::malloc(sizeof(BstrHeader) + bytes + sizeof(OLECHAR)));
  if (block == nullptr) return nullptr;
  auto* header = reinterpret_cast<BstrHeader*>(block);
  header->bytes = static_cast<uint32_t>(bytes);
  auto* text = reinterpret_cast<OLECHAR*>(block + sizeof(BstrHeader));
  std::memcpy(text, psz, bytes);
  text[units] = 0;
  Acquire(Resource::String);
  return text;
}

}  // namespace

BSTR SysAllocString(const OLECHAR* psz) {
  return Guarded(Op::SysAllocString, Nothing<BSTR>, [psz] { return AllocateString(psz); });
}

void SysFreeString(BSTR bstrString) {
  if (bstrString == nullptr) return;
  // Steps back over the header to the address malloc gave; a string from anywhere else has no such
  // header.
  std::free(reinterpret_cast<unsigned char*>(bstrString) - sizeof(BstrHeader));
  Release(Resource::String);
}

// Reads the stored length instead of searching for the terminator, so it works only on strings
// made by SysAllocString.
UINT SysStringLen(BSTR pbstr) {
  if (pbstr == nullptr) return 0;
  auto* header =
      reinterpret_cast<BstrHeader*>(reinterpret_cast<unsigned char*>(pbstr) - sizeof(BstrHeader));
  return header->bytes / sizeof(OLECHAR);
}

// Overwrites without releasing: a variant that already holds a string or an object needs
// VariantClear instead.
void VariantInit(VARIANT* pvarg) {
  if (pvarg == nullptr) return;
  std::memset(static_cast<void*>(pvarg), 0, sizeof(VARIANT));
}

// Gives up the string or the object reference the variant holds; other types are just zeroed.
HRESULT VariantClear(VARIANT* pvarg) {
  if (pvarg == nullptr) return E_INVALIDARG;
  switch (V_VT(pvarg)) {
    case VT_BSTR: SysFreeString(V_BSTR(pvarg)); break;
    case VT_DISPATCH:
      if (V_DISPATCH(pvarg) != nullptr) V_DISPATCH(pvarg)->Release();
      break;
    case VT_UNKNOWN:
      if (V_UNKNOWN(pvarg) != nullptr) V_UNKNOWN(pvarg)->Release();
      break;
    default: break;
  }
  // Zero is VT_EMPTY, so a second VariantClear finds nothing to release and cannot free the same
  // string twice.
  std::memset(static_cast<void*>(pvarg), 0, sizeof(VARIANT));
  return S_OK;
}

// The directory's binds hand out core's guarded view of what the backend
// answered, so that every method called on it is guarded too.
HRESULT ADsOpenObject(LPCWSTR lpszPathName, LPCWSTR lpszUserName, LPCWSTR lpszPassword,
                      DWORD dwReserved, REFIID riid, void** ppObject) {
  if (ppObject != nullptr) *ppObject = nullptr;
  return Guarded(Op::ADsOpenObject, DirectoryFailure, [&] {
    int64_t code = 0;
    if (TakeFault(Op::ADsOpenObject, &code)) return static_cast<HRESULT>(code);
    if (ppObject == nullptr) return E_POINTER;
    return GuardObject(Current()->directory->OpenObject(lpszPathName, lpszUserName, lpszPassword,
                                                        dwReserved, riid, ppObject),
                       riid, ppObject);
  });
}

HRESULT ADsGetObject(LPCWSTR lpszPathName, REFIID riid, void** ppObject) {
  if (ppObject != nullptr) *ppObject = nullptr;
  return Guarded(Op::ADsGetObject, DirectoryFailure, [&] {
    int64_t code = 0;
    if (TakeFault(Op::ADsGetObject, &code)) return static_cast<HRESULT>(code);
    if (ppObject == nullptr) return E_POINTER;
    return GuardObject(Current()->directory->GetObjectAsThread(lpszPathName, riid, ppObject), riid,
                       ppObject);
  });
}

namespace {

HRESULT BuildEnumerator(IADsContainer* pADsContainer, IEnumVARIANT** ppEnumVariant) {
  int64_t code = 0;
  if (TakeFault(Op::ADsBuildEnumerator, &code)) return static_cast<HRESULT>(code);
  if (pADsContainer == nullptr || ppEnumVariant == nullptr) return E_POINTER;
  IUnknown* unknown = nullptr;
  HRESULT hr = pADsContainer->get__NewEnum(&unknown);
  if (FAILED(hr)) return hr;
  // A success without an enumerator, from a backend or a description, is no
  // enumerator.
  if (unknown == nullptr) return E_NOINTERFACE;
  hr = unknown->QueryInterface(IID_IEnumVARIANT, reinterpret_cast<void**>(ppEnumVariant));
  unknown->Release();
  if (SUCCEEDED(hr) && *ppEnumVariant == nullptr) return E_NOINTERFACE;
  return hr;
}

}  // namespace

HRESULT ADsBuildEnumerator(IADsContainer* pADsContainer, IEnumVARIANT** ppEnumVariant) {
  if (ppEnumVariant != nullptr) *ppEnumVariant = nullptr;
  return Guarded(Op::ADsBuildEnumerator, DirectoryFailure,
                 [&] { return BuildEnumerator(pADsContainer, ppEnumVariant); });
}

HRESULT ADsEnumerateNext(IEnumVARIANT* pEnumVariant, ULONG cElements, VARIANT* pvar,
                         ULONG* pcElementsFetched) {
  if (pcElementsFetched != nullptr) *pcElementsFetched = 0;
  return Guarded(Op::ADsEnumerateNext, DirectoryFailure, [&] {
    int64_t code = 0;
    if (TakeFault(Op::ADsEnumerateNext, &code)) return static_cast<HRESULT>(code);
    if (pEnumVariant == nullptr) return E_POINTER;
    return pEnumVariant->Next(cElements, pvar, pcElementsFetched);
  });
}

// Takes over the caller's reference, so the pointer must not be used afterwards.
HRESULT ADsFreeEnumerator(IEnumVARIANT* pEnumVariant) {
  if (pEnumVariant == nullptr) return E_POINTER;
  pEnumVariant->Release();
  return S_OK;
}

HRESULT ADsGetLastError(LPDWORD lpError, LPWSTR lpErrorBuf, DWORD dwErrorBufLen, LPWSTR lpNameBuf,
                        DWORD dwNameBufLen) {
  return Guarded(Op::ADsGetLastError, ComFailure, [&] {
    HRESULT r = S_OK;
    if (Fault(Op::ADsGetLastError, &r)) return r;
    if (lpError == nullptr) return E_POINTER;
    *lpError = t_adsError.code;
    CopyText(lpErrorBuf, dwErrorBufLen, t_adsError.text);
    CopyText(lpNameBuf, dwNameBufLen, t_adsError.provider);
    return S_OK;
  });
}
