#pragma once
#include "types.h"

constexpr DWORD LOGON32_LOGON_INTERACTIVE = 2;
constexpr DWORD LOGON32_LOGON_NETWORK = 3;
constexpr DWORD LOGON32_PROVIDER_DEFAULT = 0;

// Each answers TRUE, or FALSE with the code as the thread's last error.

// Checks the account's password and log-on right and hands out a token, to
// give back with CloseHandle.
BOOL LogonUserW(LPCWSTR lpszUsername, LPCWSTR lpszDomain, LPCWSTR lpszPassword,
                DWORD dwLogonType, DWORD dwLogonProvider, PHANDLE phToken);
// The calling thread runs as the token's account until RevertToSelf; the
// token may be closed meanwhile.
BOOL ImpersonateLoggedOnUser(HANDLE hToken);
// The calling thread runs as itself again (also when it was not impersonating).
BOOL RevertToSelf();
