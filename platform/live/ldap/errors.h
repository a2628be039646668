// LDAP answers as the Win32 codes and HRESULTs the library expects: each
// mapping a table of named codes, and the one reader of a connection's
// diagnostic text.
#pragma once

#include <string>

#include "standin/windows.h"

typedef struct ldap LDAP;

namespace vzplat::live {

// Directory-service codes the stand-in's headers do not name.
constexpr DWORD kErrorDsBusy = 8206;
constexpr DWORD kErrorDsUnavailable = 8207;
constexpr DWORD kErrorDsProtocolError = 8225;
constexpr DWORD kErrorDsSizelimitExceeded = 8227;
constexpr DWORD kErrorDsAdminLimitExceeded = 8228;
constexpr DWORD kErrorDsStrongAuthRequired = 8232;
constexpr DWORD kErrorDsInvalidDnSyntax = 8242;
constexpr DWORD kErrorDsUnwillingToPerform = 8245;
constexpr DWORD kErrorDsLocalError = 8251;
constexpr DWORD kErrorDsEncodingError = 8252;
constexpr DWORD kErrorDsDecodingError = 8253;
constexpr DWORD kErrorDsAuthUnknown = 8259;
constexpr DWORD kErrorDsInsuffAccessRights = 8344;

// The outcome of a failed operation: the HRESULT (facility 7 where a Win32
// code applies) and the extended error left for ADsGetLastError.
struct Failure {
  HRESULT hr = 0;
  int ldapCode = 0;
  std::string text;
};

// A failure of our own making.
Failure Refusal(HRESULT hr, int ldapCode, const std::string& text);

// Records the failure as the thread's extended error and answers its HRESULT.
HRESULT Report(const Failure& f);

// The failure an LDAP result code stands for; the diagnostic (else the
// library's text for the code) becomes the extended error's text. A refused
// simple bind is told apart by the account-state sub-code its diagnostic
// carries ("data 52e").
Failure FromLdap(int rc, const std::string& diagnostic);

// The Win32 code of a failed search (1311 for a controller gone mid-way, 5
// for refused access, else the directory's own code).
DWORD SearchCode(int ldapCode);

// The Win32 code a network service answers when binding to a domain failed:
// 1355 (no such domain), 1311 (no controller answers) or 5.
DWORD DomainBindCode(const Failure& f);

// True for the answers that mean the connection itself failed.
bool TransportFailure(int rc);

// The diagnostic text of the connection's last answer; empty for none.
std::string DiagnosticOf(LDAP* ld);
// Sets it, for a failure the client library did not see.
void SetDiagnostic(LDAP* ld, const char* text);

}  // namespace vzplat::live
