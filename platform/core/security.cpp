// Log-on and impersonation (standin/security.h): planned faults first, then
// the backend's accounts.
#include "core/backend.h"
#include "core/state.h"

using namespace vzplat;

BOOL LogonUserW(LPCWSTR lpszUsername, LPCWSTR lpszDomain, LPCWSTR lpszPassword, DWORD dwLogonType,
                DWORD dwLogonProvider, PHANDLE phToken) {
  DWORD r = 0;
  if (Fault(Op::LogonUserW, &r)) {
    SetLastError(r);
    return FALSE;
  }
  return Current()->accounts->LogonUser(lpszUsername, lpszDomain, lpszPassword, dwLogonType,
                                        dwLogonProvider, phToken);
}

BOOL ImpersonateLoggedOnUser(HANDLE hToken) {
  DWORD r = 0;
  if (Fault(Op::ImpersonateLoggedOnUser, &r)) {
    SetLastError(r);
    return FALSE;
  }
  return Current()->accounts->Impersonate(hToken);
}

BOOL RevertToSelf() {
  DWORD r = 0;
  if (Fault(Op::RevertToSelf, &r)) {
    SetLastError(r);
    return FALSE;
  }
  return Current()->accounts->Revert();
}

BOOLEAN GetUserNameExW(EXTENDED_NAME_FORMAT NameFormat, LPWSTR lpNameBuffer, PULONG nSize) {
  DWORD r = 0;
  if (Fault(Op::GetUserNameExW, &r)) {
    SetLastError(r);
    return FALSE;
  }
  return Current()->accounts->GetUserNameEx(NameFormat, lpNameBuffer, nSize);
}
