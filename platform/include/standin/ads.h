#pragma once
#include "types.h"

// COM interfaces as the library uses them. Both sides of every call are ours,
// so only the methods called stand here, in COM order. An object may be used
// from any thread and its references are counted atomically; one enumerator
// serves one thread at a time. A failing method leaves its code for
// ADsGetLastError.
struct IUnknown {
  // A new reference in *ppvObject viewed as riid: S_OK; E_NOINTERFACE (with
  // *ppvObject null) for a view the object does not offer; E_POINTER without
  // ppvObject.
  virtual HRESULT QueryInterface(REFIID riid, void** ppvObject) = 0;
  // One more reference, counted (ComReference) until its Release; answers the
  // count, for diagnostics only.
  virtual ULONG AddRef() = 0;
  // Gives one reference back; the last one frees the object. Answers the
  // count left, for diagnostics only.
  virtual ULONG Release() = 0;

 protected:
  ~IUnknown() = default;
};

struct IDispatch : IUnknown {
 protected:
  ~IDispatch() = default;
};

struct VARIANT {
  VARTYPE vt;
  WORD wReserved1;
  WORD wReserved2;
  WORD wReserved3;
  union {
    LONG lVal;
    BSTR bstrVal;
    IUnknown* punkVal;
    IDispatch* pdispVal;
    void* byref;
    int64_t llVal;
  };
};

constexpr VARTYPE VT_EMPTY = 0;
constexpr VARTYPE VT_NULL = 1;
constexpr VARTYPE VT_I4 = 3;
constexpr VARTYPE VT_BSTR = 8;
constexpr VARTYPE VT_DISPATCH = 9;
constexpr VARTYPE VT_UNKNOWN = 13;

#define V_VT(X) ((X)->vt)
#define V_BSTR(X) ((X)->bstrVal)
#define V_DISPATCH(X) ((X)->pdispVal)
#define V_UNKNOWN(X) ((X)->punkVal)
#define V_I4(X) ((X)->lVal)

struct IEnumVARIANT : IUnknown {
  // Up to celt next children into rgVar as VT_DISPATCH variants (references
  // to VariantClear), their number in *pCeltFetched: S_OK when all came,
  // S_FALSE with fewer at the end. A failure fetches none; E_POINTER without rgVar.
  virtual HRESULT Next(ULONG celt, VARIANT* rgVar, ULONG* pCeltFetched) = 0;

 protected:
  ~IEnumVARIANT() = default;
};

struct IADs : IDispatch {
  // The object's class ("organizationalUnit") as a new string for
  // SysFreeString: S_OK. On failure *retval is null; E_POINTER without retval.
  virtual HRESULT get_Class(BSTR* retval) = 0;
  // "LDAP://", the server the bind named followed by "/" (none for a
  // serverless bind), then the escaped distinguished name, as get_Class
  // answers its class.
  virtual HRESULT get_ADsPath(BSTR* retval) = 0;
  // The single value of the property named into pvProp, emptied first:
  // VT_BSTR (to VariantClear) or VT_I4. E_ADS_PROPERTY_NOT_FOUND when the
  // object has none; E_POINTER without pvProp; a null name fails.
  virtual HRESULT Get(BSTR bstrName, VARIANT* pvProp) = 0;

 protected:
  ~IADs() = default;
};

struct IADsContainer : IDispatch {
  // A new enumerator of the container's children in the directory's order, a
  // reference viewed as IUnknown (ask it for IEnumVARIANT): S_OK. On failure
  // *retval is null; E_POINTER without retval.
  virtual HRESULT get__NewEnum(IUnknown** retval) = 0;

 protected:
  ~IADsContainer() = default;
};

extern const IID IID_IUnknown;
extern const IID IID_IDispatch;
extern const IID IID_IADs;
extern const IID IID_IADsContainer;
extern const IID IID_IEnumVARIANT;

constexpr DWORD ADS_SECURE_AUTHENTICATION = 0x1;
constexpr DWORD ADS_NO_AUTHENTICATION = 0x10;

// COM for the calling thread, one level deeper (ComInit): S_OK the first
// time, S_FALSE after, each undone by CoUninitialize; RPC_E_CHANGED_MODE in
// an apartment of another kind (nothing to undo).
HRESULT CoInitialize(LPVOID pvReserved);
// One level of the calling thread's COM back; nothing when it has none.
void CoUninitialize();
// A counted copy of the text (String), to give back with SysFreeString; null
// for null or when it cannot be made. Any thread.
BSTR SysAllocString(const OLECHAR* psz);
// Gives a string of SysAllocString back (null is none).
void SysFreeString(BSTR bstrString);
// The string's length in units, without the terminator; 0 for null.
UINT SysStringLen(BSTR pbstr);
// Makes *pvarg an empty variant (VT_EMPTY), owning nothing; null is none.
void VariantInit(VARIANT* pvarg);
// Gives back what the variant holds (string or reference) and empties it:
// S_OK; E_INVALIDARG for null.
HRESULT VariantClear(VARIANT* pvarg);

// The directory object at the path, bound with the credentials given (null:
// the thread's own), viewed as riid: S_OK with a reference to Release. On
// failure *ppObject is null and the code is left for ADsGetLastError;
// E_POINTER without ppObject.
HRESULT ADsOpenObject(LPCWSTR lpszPathName, LPCWSTR lpszUserName, LPCWSTR lpszPassword,
                      DWORD dwReserved, REFIID riid, void** ppObject);
// ADsOpenObject as the calling thread's identity, with its answers.
HRESULT ADsGetObject(LPCWSTR lpszPathName, REFIID riid, void** ppObject);
// An enumerator of the container's children (its get__NewEnum as
// IEnumVARIANT), to give back with ADsFreeEnumerator. On failure it is null:
// get__NewEnum's code, E_NOINTERFACE, or E_POINTER for either pointer null.
HRESULT ADsBuildEnumerator(IADsContainer* pADsContainer, IEnumVARIANT** ppEnumVariant);
// The enumerator's Next: the next children as VT_DISPATCH variants to clear;
// S_FALSE with fewer fetched at the end. *pcElementsFetched is 0 on failure;
// E_POINTER without an enumerator.
HRESULT ADsEnumerateNext(IEnumVARIANT* pEnumVariant, ULONG cElements, VARIANT* pvar,
                         ULONG* pcElementsFetched);
// Gives the enumerator back (releases it): S_OK; E_POINTER for null.
HRESULT ADsFreeEnumerator(IEnumVARIANT* pEnumVariant);
// The calling thread's last extended error of the directory: code, text and
// provider, each cut to its buffer: S_OK; E_POINTER without lpError.
HRESULT ADsGetLastError(LPDWORD lpError, LPWSTR lpErrorBuf, DWORD dwErrorBufLen, LPWSTR lpNameBuf,
                        DWORD dwNameBufLen);
