// Log-on and impersonation (standin/security.h): planned faults first, then
// the backend's accounts, each under the guard.
#include "core/backend.h"
#include "core/guard.h"
#include "core/state.h"

using namespace vzplat;

namespace {

// The planned answer of op: FALSE with the code as the last error.
template <class R>
bool Refused(Op op, R* answer) {
  DWORD r = 0;
  if (!Fault(op, &r)) return false;
  SetLastError(r);
  *answer = FALSE;
  return true;
}

}  // namespace

BOOL LogonUserW(LPCWSTR lpszUsername, LPCWSTR lpszDomain, LPCWSTR lpszPassword, DWORD dwLogonType,
                DWORD dwLogonProvider, PHANDLE phToken) {
  return Guarded(Op::LogonUserW, LastError<BOOL, ERROR_NO_LOGON_SERVERS>, [&] {
    BOOL r = FALSE;
    if (Refused(Op::LogonUserW, &r)) return r;
    return Current()->accounts->LogonUser(lpszUsername, lpszDomain, lpszPassword, dwLogonType,
                                          dwLogonProvider, phToken);
  });
}

BOOL ImpersonateLoggedOnUser(HANDLE hToken) {
  return Guarded(Op::ImpersonateLoggedOnUser, LastError<BOOL, ERROR_INVALID_HANDLE>, [&] {
    BOOL r = FALSE;
    if (Refused(Op::ImpersonateLoggedOnUser, &r)) return r;
    return Current()->accounts->Impersonate(hToken);
  });
}

BOOL RevertToSelf() {
  return Guarded(Op::RevertToSelf, LastError<BOOL, ERROR_ACCESS_DENIED>, [] {
    BOOL r = FALSE;
    if (Refused(Op::RevertToSelf, &r)) return r;
    return Current()->accounts->Revert();
  });
}

BOOLEAN GetUserNameExW(EXTENDED_NAME_FORMAT NameFormat, LPWSTR lpNameBuffer, PULONG nSize) {
  return Guarded(Op::GetUserNameExW, LastError<BOOLEAN, ERROR_NONE_MAPPED>, [&] {
    BOOLEAN r = FALSE;
    if (Refused(Op::GetUserNameExW, &r)) return r;
    return Current()->accounts->GetUserNameEx(NameFormat, lpNameBuffer, nSize);
  });
}
