// The platform's operations by their Windows names: planned faults first,
// then the backend's area.
#include "backend.h"
#include "state.h"

using namespace vzplat;

namespace {

// Looks up a planned fault for the named operation and converts its code to that operation's own
// result type. Without one it answers false and leaves the answer alone.
template <class T>
bool Fault(const char* op, T* answer) {
  int64_t code = 0;
  if (!TakeFault(op, &code)) return false;
  *answer = static_cast<T>(code);
  return true;
}

}  // namespace

DWORD WNetGetProviderNameW(DWORD dwNetType, LPWSTR lpProviderName, LPDWORD lpBufferSize) {
  DWORD r = 0;
  if (Fault("WNetGetProviderNameW", &r)) return r;
  return Current().mpr->GetProviderName(dwNetType, lpProviderName, lpBufferSize);
}

DWORD WNetOpenEnumW(DWORD dwScope, DWORD dwType, DWORD dwUsage, LPNETRESOURCEW lpNetResource,
                    LPHANDLE lphEnum) {
  DWORD r = 0;
  if (Fault("WNetOpenEnumW", &r)) return r;
  return Current().mpr->OpenEnum(dwScope, dwType, dwUsage, lpNetResource, lphEnum);
}

DWORD WNetEnumResourceW(HANDLE hEnum, LPDWORD lpcCount, LPVOID lpBuffer, LPDWORD lpBufferSize) {
  DWORD r = 0;
  if (Fault("WNetEnumResourceW", &r)) return r;
  return Current().mpr->EnumResource(hEnum, lpcCount, lpBuffer, lpBufferSize);
}

DWORD WNetCloseEnum(HANDLE hEnum) {
  // A planned failure still closes the handle: only the answer differs.
  DWORD r = 0;
  // The fault is only remembered here. Returning at once, as the other operations do, would leave
  // the enumeration open.
  bool fault = Fault("WNetCloseEnum", &r);
  DWORD closed = Current().mpr->CloseEnum(hEnum);
  return fault ? r : closed;
}

DWORD WNetAddConnection2W(LPNETRESOURCEW lpNetResource, LPCWSTR lpPassword, LPCWSTR lpUserName,
                          DWORD dwFlags) {
  DWORD r = 0;
  if (Fault("WNetAddConnection2W", &r)) {
    // This call reports its code both as the result and as the last error, so a planned failure
    // sets both.
    SetLastError(r);
    return r;
  }
  return Current().shares->AddConnection2(lpNetResource, lpPassword, lpUserName, dwFlags);
}

DWORD WNetCancelConnection2W(LPCWSTR lpName, DWORD dwFlags, BOOL fForce) {
  DWORD r = 0;
  if (Fault("WNetCancelConnection2W", &r)) return r;
  return Current().shares->CancelConnection2(lpName, dwFlags, fForce);
}

NET_API_STATUS NetServerEnum(LPCWSTR servername, DWORD level, LPBYTE* bufptr, DWORD prefmaxlen,
                             LPDWORD entriesread, LPDWORD totalentries, DWORD servertype,
                             LPCWSTR domain, LPDWORD resume_handle) {
  NET_API_STATUS r = 0;
  // A planned failure returns before the backend runs, so the buffer pointer and the counts keep
  // what the caller put in them.
  if (Fault("NetServerEnum", &r)) return r;
  return Current().servers->ServerEnum(servername, level, bufptr, prefmaxlen, entriesread,
                                       totalentries, servertype, domain, resume_handle);
}

NET_API_STATUS NetGetDCName(LPCWSTR servername, LPCWSTR domainname, LPBYTE* bufptr) {
  NET_API_STATUS r = 0;
  if (Fault("NetGetDCName", &r)) return r;
  return Current().accounts->GetDCName(servername, domainname, bufptr);
}

NET_API_STATUS NetUserGetInfo(LPCWSTR servername, LPCWSTR username, DWORD level, LPBYTE* bufptr) {
  NET_API_STATUS r = 0;
  if (Fault("NetUserGetInfo", &r)) return r;
  return Current().accounts->UserGetInfo(servername, username, level, bufptr);
}

DWORD DsEnumerateDomainTrustsW(LPWSTR ServerName, ULONG Flags, PDS_DOMAIN_TRUSTSW* Domains,
                               PULONG DomainCount) {
  DWORD r = 0;
  if (Fault("DsEnumerateDomainTrustsW", &r)) return r;
  return Current().trusts->EnumerateDomainTrusts(ServerName, Flags, Domains, DomainCount);
}

// Answers only TRUE or FALSE, so the planned code travels through SetLastError. The token is not
// written in that case and must not be closed.
BOOL LogonUserW(LPCWSTR lpszUsername, LPCWSTR lpszDomain, LPCWSTR lpszPassword, DWORD dwLogonType,
                DWORD dwLogonProvider, PHANDLE phToken) {
  DWORD r = 0;
  if (Fault("LogonUserW", &r)) {
    SetLastError(r);
    return FALSE;
  }
  return Current().accounts->LogonUser(lpszUsername, lpszDomain, lpszPassword, dwLogonType,
                                       dwLogonProvider, phToken);
}

BOOL ImpersonateLoggedOnUser(HANDLE hToken) {
  DWORD r = 0;
  // A planned failure returns before the backend is asked, so the thread keeps the identity it
  // had.
  if (Fault("ImpersonateLoggedOnUser", &r)) {
    SetLastError(r);
    return FALSE;
  }
  return Current().accounts->Impersonate(hToken);
}

BOOL RevertToSelf() {
  DWORD r = 0;
  // After a planned failure any impersonation is still in force, because the backend's Revert has
  // not run. A caller must not go on as if it were its own account again.
  if (Fault("RevertToSelf", &r)) {
    SetLastError(r);
    return FALSE;
  }
  return Current().accounts->Revert();
}

BOOLEAN GetUserNameExW(EXTENDED_NAME_FORMAT NameFormat, LPWSTR lpNameBuffer, PULONG nSize) {
  DWORD r = 0;
  if (Fault("GetUserNameExW", &r)) {
    SetLastError(r);
    return FALSE;
  }
  return Current().accounts->GetUserNameEx(NameFormat, lpNameBuffer, nSize);
}

// Takes no planned fault; the call is only counted. Tokens are the only handles it closes, and
// enumerations end through WNetCloseEnum.
BOOL CloseHandle(HANDLE hObject) {
  CountCall("CloseHandle");
  if (Current().accounts->CloseToken(hObject)) return TRUE;
  // CloseToken answers just yes or no, so the reason is set here.
  SetLastError(ERROR_INVALID_HANDLE);
  return FALSE;
}

int WSAStartup(WORD wVersionRequested, LPWSADATA lpWSAData) {
  int r = 0;
  // Returned before anything is acquired, so a failed start needs no WSACleanup.
  if (Fault("WSAStartup", &r)) return r;
  if (lpWSAData == nullptr) return WSAVERNOTSUPPORTED;
  // The low byte is the major version: 0x0202 gives 2 and passes, 0x0101 gives 1 and is refused.
  if ((wVersionRequested & 0xFF) < 2) return WSAVERNOTSUPPORTED;
  *lpWSAData = WSADATA{};
  // Version 2.2 is reported whatever was asked for, so a request for 2.0 (0x0002) also gets
  // 0x0202.
  lpWSAData->wVersion = 0x0202;
  lpWSAData->wHighVersion = 0x0202;
  // Each successful start adds one, and needs a WSACleanup of its own.
  Acquire(Resource::SocketsInit);
  return 0;
}

int WSACleanup() {
  CountCall("WSACleanup");
  // Keeps a surplus cleanup from taking the count below zero, which would make a later start look
  // as if it had not happened.
  if (Outstanding(Resource::SocketsInit) <= 0) {
    SetWsaLastError(WSANOTINITIALISED);
    return -1;
  }
  Release(Resource::SocketsInit);
  return 0;
}

hostent* gethostbyname(const char* name) {
  int r = 0;
  // The planned fault comes before the start-up check, so it is reported even when WSAStartup was
  // not called.
  if (Fault("gethostbyname", &r)) {
    SetWsaLastError(r);
    return nullptr;
  }
  // Sockets count as ready while at least one start is unmatched, so after two starts and one
  // cleanup lookups still work.
  if (Outstanding(Resource::SocketsInit) <= 0) {
    SetWsaLastError(WSANOTINITIALISED);
    return nullptr;
  }
  int error = 0;
  hostent* h = Current().resolver->GetHostByName(name, &error);
  // The error is stored only when the lookup fails; a success leaves the earlier value, so the
  // caller should read it only after a null answer.
  if (h == nullptr) SetWsaLastError(error);
  return h;
}
