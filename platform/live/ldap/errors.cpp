/*
 * Translates LDAP result codes into Windows error codes through lookup tables and carries the
 * outcome in a Failure: an HRESULT, the LDAP code and a text. FromLdap builds one from a library
 * result and Refusal from values the caller picks; Report then publishes it as the ADS last error.
 * SearchCode and DomainBindCode translate further for callers that expect logon or access errors
 * instead of directory ones. DiagnosticOf and SetDiagnostic read and write the message kept on the
 * connection handle, which FromLdap prefers over the library's generic text.
 */
#include "live/ldap/errors.h"

#include <ldap.h>

#include <cstdlib>

#include "core/state.h"
#include "live/owners.h"

namespace vzplat::live {
namespace {

template <class From, class To>
struct Mapping {
  From from;
  To to;
};

// The first matching row wins, and a value in no row gives otherwise, so each caller decides what
// an unknown code becomes.
template <class From, class To, size_t N>
To Map(const Mapping<From, To> (&table)[N], From from, To otherwise) {
  for (const auto& m : table)
    if (m.from == from) return m.to;
  return otherwise;
}

// Account-state sub-codes of an Active Directory bind refusal.
constexpr unsigned long kSubNoSuchUser = 0x525;
constexpr unsigned long kSubWrongPassword = 0x52e;
constexpr unsigned long kSubRestriction = 0x52f;
constexpr unsigned long kSubLogonHours = 0x530;
constexpr unsigned long kSubWorkstation = 0x531;
constexpr unsigned long kSubPasswordExpired = 0x532;
constexpr unsigned long kSubDisabled = 0x533;
constexpr unsigned long kSubAccountExpired = 0x701;
constexpr unsigned long kSubMustChange = 0x773;
constexpr unsigned long kSubLockedOut = 0x775;

// An unknown user and a wrong password share one code, so the caller cannot tell from it whether
// the account exists.
const Mapping<unsigned long, DWORD> kBindSubCodes[] = {
    {kSubNoSuchUser, ERROR_LOGON_FAILURE},        {kSubWrongPassword, ERROR_LOGON_FAILURE},
    {kSubRestriction, ERROR_ACCOUNT_RESTRICTION}, {kSubLogonHours, ERROR_INVALID_LOGON_HOURS},
    {kSubWorkstation, ERROR_INVALID_WORKSTATION}, {kSubPasswordExpired, ERROR_PASSWORD_EXPIRED},
    {kSubDisabled, ERROR_ACCOUNT_DISABLED},       {kSubAccountExpired, ERROR_ACCOUNT_EXPIRED},
    {kSubMustChange, ERROR_PASSWORD_MUST_CHANGE}, {kSubLockedOut, ERROR_ACCOUNT_LOCKED_OUT},
};

DWORD FromSubCode(const std::string& diagnostic) {
  auto at = diagnostic.find("data ");
  if (at == std::string::npos) return ERROR_LOGON_FAILURE;
  // The sub-code is hexadecimal and starts five characters on, past "data ": "data 775, " reads as
  // 0x775 and gives ERROR_ACCOUNT_LOCKED_OUT. Text that is no number reads as 0, which has no row
  // and ends as a logon failure.
  unsigned long sub = std::strtoul(diagnostic.c_str() + at + 5, nullptr, 16);
  return Map(kBindSubCodes, sub, ERROR_LOGON_FAILURE);
}

// LDAP_INVALID_CREDENTIALS and LDAP_NO_MEMORY have no row because FromLdap settles them before it
// looks here. DomainBindCode relies on the transport codes becoming ERROR_DS_SERVER_DOWN.
const Mapping<int, DWORD> kLdapCodes[] = {
    {LDAP_SERVER_DOWN, ERROR_DS_SERVER_DOWN},
    {LDAP_CONNECT_ERROR, ERROR_DS_SERVER_DOWN},
    {LDAP_TIMEOUT, ERROR_DS_SERVER_DOWN},
    {LDAP_NO_SUCH_OBJECT, ERROR_DS_NO_SUCH_OBJECT},
    {LDAP_REFERRAL, ERROR_DS_REFERRAL},
    {LDAP_TIMELIMIT_EXCEEDED, ERROR_DS_TIMELIMIT_EXCEEDED},
    {LDAP_SIZELIMIT_EXCEEDED, kErrorDsSizelimitExceeded},
    {LDAP_ADMINLIMIT_EXCEEDED, kErrorDsAdminLimitExceeded},
    {LDAP_STRONG_AUTH_REQUIRED, kErrorDsStrongAuthRequired},
    {LDAP_INVALID_DN_SYNTAX, kErrorDsInvalidDnSyntax},
    {LDAP_INSUFFICIENT_ACCESS, kErrorDsInsuffAccessRights},
    {LDAP_BUSY, kErrorDsBusy},
    {LDAP_UNAVAILABLE, kErrorDsUnavailable},
    {LDAP_UNWILLING_TO_PERFORM, kErrorDsUnwillingToPerform},
    {LDAP_PROTOCOL_ERROR, kErrorDsProtocolError},
    {LDAP_LOCAL_ERROR, kErrorDsLocalError},
    {LDAP_ENCODING_ERROR, kErrorDsEncodingError},
    {LDAP_DECODING_ERROR, kErrorDsDecodingError},
    {LDAP_AUTH_UNKNOWN, kErrorDsAuthUnknown},
    {LDAP_AUTH_METHOD_NOT_SUPPORTED, kErrorDsAuthUnknown},
};

// Where a search failed, as the network services answer it.
const Mapping<int, DWORD> kSearchCodes[] = {
    {LDAP_SERVER_DOWN, ERROR_NO_LOGON_SERVERS},
    {LDAP_CONNECT_ERROR, ERROR_NO_LOGON_SERVERS},
    {LDAP_TIMEOUT, ERROR_NO_LOGON_SERVERS},
    {LDAP_INSUFFICIENT_ACCESS, ERROR_ACCESS_DENIED},
    {LDAP_STRONG_AUTH_REQUIRED, ERROR_ACCESS_DENIED},
    {LDAP_INVALID_CREDENTIALS, ERROR_ACCESS_DENIED},
};

// The first row maps a code to itself to keep it from the default, which is access denied.
const Mapping<DWORD, DWORD> kDomainBindCodes[] = {
    {ERROR_NO_SUCH_DOMAIN, ERROR_NO_SUCH_DOMAIN},
    {ERROR_DS_SERVER_DOWN, ERROR_NO_LOGON_SERVERS},
};

}  // namespace

Failure Refusal(HRESULT hr, int ldapCode, const std::string& text) {
  Failure f;
  f.hr = hr;
  f.ldapCode = ldapCode;
  f.text = text;
  return f;
}

HRESULT Report(const Failure& f) {
  SetAdsLastError(static_cast<DWORD>(f.ldapCode), ToW(f.text), ToW("LDAP Provider"));
  return f.hr;
}

// Call it only for a failed rc: LDAP_SUCCESS has no row and would come out as a local error. A
// credentials refusal needs the server's diagnostic, since without it the result is always
// ERROR_LOGON_FAILURE.
Failure FromLdap(int rc, const std::string& diagnostic) {
  Failure f;
  f.ldapCode = rc;
  const char* what = ldap_err2string(rc);
  f.text = diagnostic.empty() ? (what != nullptr ? what : "LDAP error") : diagnostic;
  if (rc == LDAP_INVALID_CREDENTIALS)
    f.hr = HRESULT_FROM_WIN32(FromSubCode(diagnostic));
  else if (rc == LDAP_NO_MEMORY)
    f.hr = E_OUTOFMEMORY;
  else
    f.hr = HRESULT_FROM_WIN32(Map(kLdapCodes, rc, kErrorDsLocalError));
  return f;
}

DWORD SearchCode(int ldapCode) {
  // The fallback is FromLdap's answer with the HRESULT wrapping taken off, so LDAP_NO_SUCH_OBJECT
  // gives ERROR_DS_NO_SUCH_OBJECT while LDAP_TIMEOUT gives ERROR_NO_LOGON_SERVERS from the table.
  return Map(kSearchCodes, ldapCode, static_cast<DWORD>(HRESULT_CODE(FromLdap(ldapCode, "").hr)));
}

DWORD DomainBindCode(const Failure& f) {
  return Map(kDomainBindCodes, static_cast<DWORD>(HRESULT_CODE(f.hr)),
             static_cast<DWORD>(ERROR_ACCESS_DENIED));
}

// Decides whether Connect moves on to another target. LDAP_TIMELIMIT_EXCEEDED is not among these,
// being a server's own answer.
bool TransportFailure(int rc) {
  return rc == LDAP_SERVER_DOWN || rc == LDAP_CONNECT_ERROR || rc == LDAP_TIMEOUT;
}

std::string DiagnosticOf(LDAP* ld) {
  LdapText msg;
  // A null handle is allowed, as a connection attempt can fail before the handle is made.
  if (ld == nullptr ||
      ldap_get_option(ld, LDAP_OPT_DIAGNOSTIC_MESSAGE, msg.Out()) != LDAP_OPT_SUCCESS || !msg)
    return std::string();
  return msg.Get();
}

// Set it after the library call that failed and before DiagnosticOf reads it, since later library
// calls on the handle may replace the text.
void SetDiagnostic(LDAP* ld, const char* text) {
  ldap_set_option(ld, LDAP_OPT_DIAGNOSTIC_MESSAGE, text);
}

}  // namespace vzplat::live
