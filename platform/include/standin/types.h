// Our own declarations of the Windows types, constants and operations that
// vereroz calls, for builds without the Windows platform. Only what the
// library and its backends use stands here.
#pragma once

#include <cstddef>
#include <cstdint>

#ifdef _WIN32
typedef wchar_t WCHAR;
#define WINAPI __stdcall
#else
// wchar_t is usually 32 bits wide outside Windows, so char16_t keeps one WCHAR equal to one UTF-16
// unit.
typedef char16_t WCHAR;
#define WINAPI
#endif

// Fixed widths keep these at 32 bits where unsigned long has 64.
typedef uint32_t DWORD;
typedef uint32_t ULONG;
typedef uint32_t UINT;
typedef int32_t LONG;
// Signed, because SUCCEEDED and FAILED read the failure bit, bit 31, as the sign.
typedef int32_t HRESULT;
typedef int BOOL;
typedef uint8_t BYTE;
// One byte, unlike the int behind BOOL, so pointers to the two can't be exchanged.
typedef uint8_t BOOLEAN;
typedef uint16_t WORD;
typedef uint16_t USHORT;
typedef uint16_t VARTYPE;
typedef void* HANDLE;
typedef void* LPVOID;
typedef HANDLE* LPHANDLE;
typedef HANDLE* PHANDLE;
typedef DWORD* LPDWORD;
typedef ULONG* PULONG;
typedef BYTE* LPBYTE;
typedef BOOL* LPBOOL;
typedef WCHAR* LPWSTR;
typedef const WCHAR* LPCWSTR;
typedef char* LPSTR;
typedef const char* LPCSTR;
typedef WCHAR OLECHAR;
// The same type as LPWSTR to the compiler, which therefore won't notice a plain buffer passed
// where a SysAllocString string is due.
typedef OLECHAR* BSTR;
typedef void* PSID;
typedef DWORD NET_API_STATUS;

struct GUID {
  uint32_t Data1;
  uint16_t Data2;
  uint16_t Data3;
  uint8_t Data4[8];
};
typedef GUID IID;
typedef const IID& REFIID;

// Compares by value, field by field, and serves IID and REFIID too, as both name this struct.
inline bool operator==(const GUID& a, const GUID& b) {
  if (a.Data1 != b.Data1 || a.Data2 != b.Data2 || a.Data3 != b.Data3) return false;
  for (int i = 0; i < 8; ++i)
    if (a.Data4[i] != b.Data4[i]) return false;
  return true;
}

#ifndef TRUE
#define TRUE 1
#define FALSE 0
#endif

constexpr HRESULT S_OK = 0;
// A success code that isn't zero: SUCCEEDED accepts it, a comparison with S_OK does not.
constexpr HRESULT S_FALSE = 1;
// The literal doesn't fit a signed 32-bit integer, so it is written unsigned and cast, which makes
// it negative.
constexpr HRESULT E_FAIL = static_cast<HRESULT>(0x80004005u);
constexpr HRESULT E_NOINTERFACE = static_cast<HRESULT>(0x80004002u);
constexpr HRESULT E_POINTER = static_cast<HRESULT>(0x80004003u);
constexpr HRESULT E_NOTIMPL = static_cast<HRESULT>(0x80004001u);
constexpr HRESULT E_OUTOFMEMORY = static_cast<HRESULT>(0x8007000Eu);
// The low half is 0x57, or 87, so this equals HRESULT_FROM_WIN32(ERROR_INVALID_PARAMETER).
constexpr HRESULT E_INVALIDARG = static_cast<HRESULT>(0x80070057u);
constexpr HRESULT RPC_E_CHANGED_MODE = static_cast<HRESULT>(0x80010106u);
constexpr HRESULT DISP_E_TYPEMISMATCH = static_cast<HRESULT>(0x80020005u);
// The facility bits are 0 here, so HRESULT_CODE of the directory's own errors gives no Win32 code;
// check HRESULT_FACILITY against FACILITY_WIN32 first.
constexpr HRESULT E_ADS_BAD_PATHNAME = static_cast<HRESULT>(0x80005000u);
constexpr HRESULT E_ADS_PROPERTY_NOT_FOUND = static_cast<HRESULT>(0x8000500Du);
constexpr DWORD FACILITY_WIN32 = 7;

inline bool SUCCEEDED(HRESULT hr) { return hr >= 0; }
inline bool FAILED(HRESULT hr) { return hr < 0; }
inline DWORD HRESULT_CODE(HRESULT hr) { return static_cast<DWORD>(hr) & 0xFFFFu; }
inline DWORD HRESULT_FACILITY(HRESULT hr) { return (static_cast<DWORD>(hr) >> 16) & 0x1FFFu; }
inline HRESULT HRESULT_FROM_WIN32(DWORD code) {
  return code == 0 ? 0
                   : static_cast<HRESULT>((code & 0xFFFFu) | (FACILITY_WIN32 << 16) | 0x80000000u);
}

constexpr DWORD ERROR_SUCCESS = 0;
constexpr DWORD NO_ERROR = 0;
constexpr DWORD ERROR_PATH_NOT_FOUND = 3;
constexpr DWORD ERROR_ACCESS_DENIED = 5;
constexpr DWORD ERROR_INVALID_HANDLE = 6;
constexpr DWORD ERROR_NOT_ENOUGH_MEMORY = 8;
constexpr DWORD ERROR_BAD_NETPATH = 53;
constexpr DWORD ERROR_UNEXP_NET_ERR = 59;
constexpr DWORD ERROR_NETNAME_DELETED = 64;
constexpr DWORD ERROR_BAD_NET_NAME = 67;
constexpr DWORD ERROR_INVALID_PASSWORD = 86;
constexpr DWORD ERROR_INVALID_PARAMETER = 87;
constexpr DWORD ERROR_SEM_TIMEOUT = 121;
constexpr DWORD ERROR_INSUFFICIENT_BUFFER = 122;
constexpr DWORD ERROR_MORE_DATA = 234;
constexpr DWORD ERROR_NO_MORE_ITEMS = 259;
constexpr DWORD ERROR_DIRECTORY = 267;
constexpr DWORD ERROR_EXTENDED_ERROR = 1208;
constexpr DWORD ERROR_NO_NETWORK = 1222;
constexpr DWORD ERROR_NOT_CONNECTED = 2250;
constexpr DWORD ERROR_NO_LOGON_SERVERS = 1311;
constexpr DWORD ERROR_WRONG_PASSWORD = 1323;
constexpr DWORD ERROR_LOGON_FAILURE = 1326;
constexpr DWORD ERROR_ACCOUNT_RESTRICTION = 1327;
constexpr DWORD ERROR_INVALID_LOGON_HOURS = 1328;
constexpr DWORD ERROR_INVALID_WORKSTATION = 1329;
constexpr DWORD ERROR_PASSWORD_EXPIRED = 1330;
constexpr DWORD ERROR_ACCOUNT_DISABLED = 1331;
constexpr DWORD ERROR_NONE_MAPPED = 1332;
constexpr DWORD ERROR_NO_SUCH_DOMAIN = 1355;
constexpr DWORD ERROR_LOGON_TYPE_NOT_GRANTED = 1385;
constexpr DWORD ERROR_ACCOUNT_EXPIRED = 1793;
constexpr DWORD ERROR_PASSWORD_MUST_CHANGE = 1907;
constexpr DWORD ERROR_ACCOUNT_LOCKED_OUT = 1909;
constexpr DWORD ERROR_NO_BROWSER_SERVERS_FOUND = 6118;
constexpr DWORD ERROR_DS_REFERRAL = 8235;
constexpr DWORD ERROR_DS_NO_SUCH_OBJECT = 8240;
constexpr DWORD ERROR_DS_SERVER_DOWN = 8250;
constexpr DWORD ERROR_DS_TIMELIMIT_EXCEEDED = 8226;
// The network services' codes share the DWORD range and the zero of the Win32 codes, so one test
// against 0 serves both.
constexpr DWORD NERR_Success = 0;
constexpr DWORD NERR_UserNotFound = 2221;
constexpr DWORD NERR_InvalidComputer = 2351;
constexpr DWORD NERR_DCNotFound = 2453;
