#pragma once
#include "types.h"

// COM interfaces as the library uses them. Both sides of every call are ours,
// so only the methods called stand here, in COM order.
struct IUnknown {
  virtual HRESULT QueryInterface(REFIID riid, void** ppvObject) = 0;
  virtual ULONG AddRef() = 0;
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
  virtual HRESULT Next(ULONG celt, VARIANT* rgVar, ULONG* pCeltFetched) = 0;

 protected:
  ~IEnumVARIANT() = default;
};

struct IADs : IDispatch {
  virtual HRESULT get_Class(BSTR* retval) = 0;
  virtual HRESULT get_ADsPath(BSTR* retval) = 0;
  virtual HRESULT Get(BSTR bstrName, VARIANT* pvProp) = 0;

 protected:
  ~IADs() = default;
};

struct IADsContainer : IDispatch {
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

// COM for the calling thread, one level deeper: S_OK the first time, S_FALSE
// after; RPC_E_CHANGED_MODE in an apartment of another kind (nothing to undo).
HRESULT CoInitialize(LPVOID pvReserved);
// One level back; nothing when the thread has none.
void CoUninitialize();
// A counted copy of the text, to give back with SysFreeString; null for null
// or when it cannot be made.
BSTR SysAllocString(const OLECHAR* psz);
// Gives a string back (null is none).
void SysFreeString(BSTR bstrString);
// The string's length in units, without the terminator.
UINT SysStringLen(BSTR pbstr);
// An empty variant.
void VariantInit(VARIANT* pvarg);
// Gives back what the variant holds (string or reference) and empties it.
HRESULT VariantClear(VARIANT* pvarg);

// The directory object at the path, bound with the credentials given (null:
// the thread's own), viewed as riid: a reference to Release.
HRESULT ADsOpenObject(LPCWSTR lpszPathName, LPCWSTR lpszUserName, LPCWSTR lpszPassword,
                      DWORD dwReserved, REFIID riid, void** ppObject);
// ADsOpenObject as the calling thread's identity.
HRESULT ADsGetObject(LPCWSTR lpszPathName, REFIID riid, void** ppObject);
// An enumerator of the container's children, to give back with
// ADsFreeEnumerator.
HRESULT ADsBuildEnumerator(IADsContainer* pADsContainer, IEnumVARIANT** ppEnumVariant);
// The next children as VT_DISPATCH variants to clear; S_FALSE with fewer
// fetched at the end.
HRESULT ADsEnumerateNext(IEnumVARIANT* pEnumVariant, ULONG cElements, VARIANT* pvar,
                         ULONG* pcElementsFetched);
// Gives the enumerator back.
HRESULT ADsFreeEnumerator(IEnumVARIANT* pEnumVariant);
// The thread's last extended error of the directory: code, text, provider.
HRESULT ADsGetLastError(LPDWORD lpError, LPWSTR lpErrorBuf, DWORD dwErrorBufLen, LPWSTR lpNameBuf,
                        DWORD dwNameBufLen);
