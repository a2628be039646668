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

HRESULT CoInitialize(LPVOID pvReserved);
void CoUninitialize();
BSTR SysAllocString(const OLECHAR* psz);
void SysFreeString(BSTR bstrString);
UINT SysStringLen(BSTR pbstr);
void VariantInit(VARIANT* pvarg);
HRESULT VariantClear(VARIANT* pvarg);

HRESULT ADsOpenObject(LPCWSTR lpszPathName, LPCWSTR lpszUserName, LPCWSTR lpszPassword,
                      DWORD dwReserved, REFIID riid, void** ppObject);
HRESULT ADsGetObject(LPCWSTR lpszPathName, REFIID riid, void** ppObject);
HRESULT ADsBuildEnumerator(IADsContainer* pADsContainer, IEnumVARIANT** ppEnumVariant);
HRESULT ADsEnumerateNext(IEnumVARIANT* pEnumVariant, ULONG cElements, VARIANT* pvar,
                         ULONG* pcElementsFetched);
HRESULT ADsFreeEnumerator(IEnumVARIANT* pEnumVariant);
HRESULT ADsGetLastError(LPDWORD lpError, LPWSTR lpErrorBuf, DWORD dwErrorBufLen, LPWSTR lpNameBuf,
                        DWORD dwNameBufLen);
