#pragma once
#include "types.h"

constexpr DWORD LOGON32_LOGON_INTERACTIVE = 2;
constexpr DWORD LOGON32_LOGON_NETWORK = 3;
constexpr DWORD LOGON32_PROVIDER_DEFAULT = 0;

// Each answers TRUE, or FALSE with the code as the calling thread's last
// error. Any thread may call them.

// Checks the account's password and log-on right and hands out a token, to
// give back with CloseHandle; on failure the token is null (ERROR_LOGON_FAILURE,
// ERROR_LOGON_TYPE_NOT_GRANTED, ERROR_NO_LOGON_SERVERS, ...).
BOOL LogonUserW(LPCWSTR lpszUsername, LPCWSTR lpszDomain, LPCWSTR lpszPassword, DWORD dwLogonType,
                DWORD dwLogonProvider, PHANDLE phToken);
// The calling thread runs as the token's account until RevertToSelf; the
// token may be closed meanwhile. ERROR_INVALID_HANDLE for no open token.
BOOL ImpersonateLoggedOnUser(HANDLE hToken);
// The calling thread runs as itself again (also when it was not impersonating).
BOOL RevertToSelf();

// The names GetUserNameExW answers an account by.
enum EXTENDED_NAME_FORMAT {
  NameUnknown = 0,
  NameFullyQualifiedDN = 1,
  NameSamCompatible = 2,  // DOMAIN\account
  NameUserPrincipal = 8,  // account@suffix
  NameDnsDomain = 12,     // dns.domain\account
};

// The account the calling thread runs as (the impersonated one, if any). On
// success *nSize is the name's length; ERROR_MORE_DATA sets it to the units
// needed, terminator included; ERROR_NONE_MAPPED when it has no such name.
BOOLEAN GetUserNameExW(EXTENDED_NAME_FORMAT NameFormat, LPWSTR lpNameBuffer, PULONG nSize);
