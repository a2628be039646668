// ValidateDomainUser: the directory must accept the credentials, the user
// must log on as the account the name gives, and the domain must know the
// account as an administrator.
#define VZ_RECORD_FILE "instads.cpp"

#include "binding.h"
#include "com_ptr.h"
#include "eventlog.h"
#include "handles.h"
#include "text.h"
#include "winapi.h"

using namespace vz;

namespace vz {
namespace {

constexpr char kValidateLabel[] = "ValidateDomainUser";
constexpr char kImporsonateLabel[] = "Imporsonate";
constexpr char kPasswordMask[] = "***********";

constexpr size_t kDomainNameUnits = 65;  // a domain or controller name: 64 characters
constexpr size_t kAccountUnits = 260;

constexpr PathRule kValidatePath = {
    kValidateLabel, false, "Insufficient buffer to copy domain name [wcslen(wszDomainName)]",
    "Insufficient buffer to copy domain name"};

void CutAt(WCHAR* s, WCHAR c) {
  for (; *s != 0; ++s) {
    if (*s == c) {
      *s = 0;
      return;
    }
  }
}

bool Holds(const WCHAR* s, WCHAR c) {
  for (; *s != 0; ++s)
    if (*s == c) return true;
  return false;
}

// Stage one: the directory must accept the credentials. COM serves this bind
// alone and is left before the log-on.
bool BindAsUser(const WCHAR* path, const WCHAR* user, const WCHAR* password,
                VEREROZ_STATUS* pdwError, DirScratch& s) {
  ComApartment com;
  com.Enter();
  VZ_LOGA(LOG_INFO, kValidateLabel, "Before ADsOpenObject");
  VZ_LOGF(LOG_INFO, kValidateLabel, kMessageBytes, "Domain Name : %S", path);
  ComPtr<IADs> object;
  HRESULT hr =
      ADsOpenObject(path, user, password, ADS_SECURE_AUTHENTICATION, IID_IADs, object.OutVoid());
  hr = Delivered(hr, object.Get());
  if (FAILED(hr)) {
    VZ_LOGF(LOG_ERROR, kValidateLabel, kMessageBytes, "ADsOpenObject Failed Error Code: 0X%x",
            static_cast<DWORD>(hr));
    ReportExtendedErrorA(kValidateLabel, hr, s);
    DWORD code = LowCode(hr);
    VZ_LOGF(LOG_ERROR, kValidateLabel, kMessageBytes, "HRESULT_CODE = %u", code);
    if (code == ERROR_DS_SERVER_DOWN) {
      VZ_LOGA(LOG_ERROR, kValidateLabel, "Server is not operational");
      *pdwError = VEREROZ_SERVER_UNREACHABLE;
    }
    return false;
  }
  object.Reset();
  com.Leave();
  return true;
}

// Logs the user on and makes the calling thread run as that user. The token
// serves the impersonation alone, so it is closed right after it.
bool Imporsonate(const WCHAR* pcszUserName, const WCHAR* pcszPassword) {
  VZ_LOGA(LOG_INFO, kImporsonateLabel, "Start.");
  VZ_LOGF(LOG_INFO, kImporsonateLabel, kMessageBytes, "pcszUserName: (%S) pcszPassword: (%S)",
          pcszUserName, kPasswordMask);
  VZ_LOGA(LOG_INFO, kImporsonateLabel, "Before calling LogonUserW...");

  HANDLE token = nullptr;
  if (!LogonUserW(pcszUserName, nullptr, pcszPassword, LOGON32_LOGON_INTERACTIVE,
                  LOGON32_PROVIDER_DEFAULT, &token)) {
    DWORD error = GetLastError();
    VZ_LOGA(LOG_INFO, kImporsonateLabel, "LogonUserW failed.");
    VZ_LOGF(LOG_INFO, kImporsonateLabel, kMessageBytes, "Error: %d", error);
    return false;
  }
  VZ_LOGF(LOG_INFO, kImporsonateLabel, kMessageBytes, "After LogonUserW (%p)",
          static_cast<void*>(token));
  VZ_LOGA(LOG_INFO, kImporsonateLabel, "Before calling  ImpersonateLoggedOnUser");

  bool impersonating = ImpersonateLoggedOnUser(token) != FALSE;
  DWORD error = impersonating ? 0 : GetLastError();
  // The thread keeps its impersonation without the handle.
  CloseHandle(token);
  VZ_LOGA(LOG_INFO, kImporsonateLabel, "After calling  ImpersonateLoggedOnUser");
  if (!impersonating) {
    VZ_LOGA(LOG_INFO, kImporsonateLabel, "ImpersonateLoggedOnUser Failed");
    VZ_LOGF(LOG_INFO, kImporsonateLabel, kMessageBytes, "Error: %d", error);
  }
  VZ_LOGA(LOG_INFO, kImporsonateLabel, "After calling  ImpersonateLoggedOnUser");
  VZ_LOGA(LOG_INFO, kImporsonateLabel, "End.");
  return impersonating;
}

// One account lookup at level 1; info holds the answer only on success.
NET_API_STATUS LookUpAccount(const WCHAR* server, const WCHAR* account, NetApiPtr<>& info) {
  NET_API_STATUS status = NetUserGetInfo(server, account, 1, info.Out());
  if (status != NERR_Success) info.Reset();
  return status;
}

// The account to log on with: the name as given, whole, in the user@domain
// form.
bool CopyLogonName(const WCHAR* pcwszUsername, WCHAR (&wszAccount)[kAccountUnits]) {
  if (!WCopy(wszAccount, kAccountUnits, pcwszUsername)) {
    VZ_LOGA(LOG_ERROR, kValidateLabel, "Insufficient buffer to copy user name");
    return false;
  }
  if (!Holds(wszAccount, '@')) {
    VZ_LOGA(LOG_ERROR, kValidateLabel, "@ is not persent in the user name.");
    return false;
  }
  return true;
}

// Stage two: the thread runs as the user from here when this answers true.
bool LogOnAsUser(const WCHAR* wszAccount, const WCHAR* pcwszPassword) {
  VZ_LOGA(LOG_INFO, kValidateLabel, "Before Imporsonate");
  VZ_LOGF(LOG_INFO, kValidateLabel, kMessageBytes, "User : (%S) Password : (%S)", wszAccount,
          kPasswordMask);
  bool impersonating = Imporsonate(wszAccount, pcwszPassword);
  if (!impersonating) VZ_LOGA(LOG_ERROR, kValidateLabel, "Imporsonate failed.");
  VZ_LOGA(LOG_INFO, kValidateLabel, "After Imporsonate");
  return impersonating;
}

// The domain's controller, or failing that the domain's short name (its
// leftmost label), for the second lookup.
void FindController(const WCHAR* wszDomainName, WCHAR (&wszDCName)[kDomainNameUnits]) {
  WCopy(wszDCName, kDomainNameUnits, wszDomainName);
  CutAt(wszDCName, '.');
  NetApiPtr<> controller;
  NET_API_STATUS status = NetGetDCName(nullptr, wszDCName, controller.Out());
  if (status != NERR_Success) {
    VZ_LOGF(LOG_ERROR, kValidateLabel, kMessageBytes, "NetGetDCName failed with ERR (%u)", status);
    return;
  }
  // A name longer than the buffer is cut there.
  WCopy(wszDCName, kDomainNameUnits, controller.As<WCHAR>());
  VZ_LOGF(LOG_ERROR, kValidateLabel, kMessageBytes, "NetGetDCName returned (%S)", wszDCName);
}

// Stage three: the account as the domain knows it, or failing that as its
// controller does.
bool LookUpOnDomainOrController(const WCHAR* wszDomainName, const WCHAR* wszDCName,
                                const WCHAR* wszAccount, NetApiPtr<>& info) {
  NET_API_STATUS status = LookUpAccount(wszDomainName, wszAccount, info);
  if (status == NERR_Success) return true;
  VZ_LOGF(LOG_ERROR, kValidateLabel, kMessageBytes, "NetUserGetInfo failed with ERR (%u)", status);
  VZ_LOGF(LOG_ERROR, kValidateLabel, kMessageBytes, "Domain : (%S), User : (%S)", wszDCName,
          wszAccount);
  status = LookUpAccount(wszDCName, wszAccount, info);
  if (status == NERR_Success) return true;
  VZ_LOGF(LOG_ERROR, kValidateLabel, kMessageBytes, "NetUserGetInfo failed with ERR (%u)", status);
  return false;
}

// The domain a name or path names: the DC= parts of a distinguished name
// (behind a server or alone), else the name itself, DNS or short.
void NamedDomain(const WCHAR* wszDomainName, WCHAR (&wszDomain)[kDomainNameUnits]) {
  const WCHAR* dn = wszDomainName;
  for (const WCHAR* p = wszDomainName; *p != 0; ++p) {
    if (*p == '/') {
      dn = p + 1;
      break;
    }
  }
  wszDomain[0] = 0;
  for (const WCHAR* part = dn; *part != 0;) {
    while (*part == ' ') ++part;
    const WCHAR* end = part;
    while (*end != 0 && *end != ',') ++end;
    if (WStartsWithNoCase(part, "DC=") && end - part > 3) {
      size_t used = WLen(wszDomain);
      size_t n = static_cast<size_t>(end - part) - 3;
      if (used != 0 && used + 1 < kDomainNameUnits) wszDomain[used++] = '.';
      for (size_t i = 0; i < n && used + 1 < kDomainNameUnits; ++i) wszDomain[used++] = part[3 + i];
      wszDomain[used] = 0;
    }
    part = *end == 0 ? end : end + 1;
  }
  if (wszDomain[0] == 0) WCopy(wszDomain, kDomainNameUnits, wszDomainName);
}

// The domain part of name, "DOMAIN\account", into domain; the account part,
// or null when name has no backslash or does not fit.
const WCHAR* SplitAccount(const WCHAR* name, WCHAR (&domain)[kAccountUnits]) {
  if (!WCopy(domain, kAccountUnits, name)) return nullptr;
  const WCHAR* slash = name;
  while (*slash != 0 && *slash != '\\') ++slash;
  if (*slash == 0) return nullptr;
  domain[slash - name] = 0;
  return slash + 1;
}

// Whether name, "DOMAIN\account", names account of domain.
bool NamesAccount(const WCHAR* name, const WCHAR* domain, const WCHAR* account) {
  WCHAR wszDomain[kAccountUnits];
  const WCHAR* named = SplitAccount(name, wszDomain);
  return named != nullptr && WEqualsIgnoreCase(wszDomain, domain) &&
         WEqualsIgnoreCase(named, account);
}

// The short name of the domain whose DNS name is dns, from the trust records
// the platform keeps (the computer's domain, its forest, the domains it
// trusts); false when none of them names it.
bool ShortNameOf(const WCHAR* dns, WCHAR (&wszShort)[kDomainNameUnits]) {
  constexpr ULONG kEveryTrust = DS_DOMAIN_IN_FOREST | DS_DOMAIN_DIRECT_OUTBOUND |
                                DS_DOMAIN_DIRECT_INBOUND | DS_DOMAIN_PRIMARY;
  NetApiPtr<DS_DOMAIN_TRUSTSW> domains;
  ULONG count = 0;
  DWORD status = DsEnumerateDomainTrustsW(nullptr, kEveryTrust, domains.Out(), &count);
  if (status != ERROR_SUCCESS) {
    VZ_LOGF(LOG_ERROR, kValidateLabel, kMessageBytes,
            "DsEnumerateDomainTrusts failed with ERR (%u)", status);
    return false;
  }
  for (ULONG i = 0; i < count; ++i) {
    const DS_DOMAIN_TRUSTSW& d = domains.Get()[i];
    if (d.DnsDomainName != nullptr && d.NetbiosDomainName != nullptr &&
        WEqualsIgnoreCase(d.DnsDomainName, dns))
      return WCopy(wszShort, kDomainNameUnits, d.NetbiosDomainName);
  }
  return false;
}

// Only the short-name form of the account that logged on was readable, and
// the domain was given by its DNS name: the domain's short name decides.
enum class ShortForm { Confirmed, Other, Unknown };
ShortForm ConfirmByShortName(const WCHAR* wszSam, const WCHAR* wszDomain, const WCHAR* wszAccount) {
  WCHAR wszSamDomain[kAccountUnits];
  const WCHAR* named = SplitAccount(wszSam, wszSamDomain);
  if (named == nullptr || !WEqualsIgnoreCase(named, wszAccount) || !Holds(wszDomain, '.'))
    return ShortForm::Other;
  WCHAR wszShort[kDomainNameUnits];
  if (!ShortNameOf(wszDomain, wszShort)) return ShortForm::Unknown;
  return WEqualsIgnoreCase(wszSamDomain, wszShort) ? ShortForm::Confirmed : ShortForm::Other;
}

// The answer must concern the account that logged on, not another account
// of the same name: the thread, running as the user, must run as the account
// the name gives, of the domain named (by its DNS or its short name). Writes
// the refusal.
bool ConfirmAccount(bool impersonating, const WCHAR* wszDomainName, const WCHAR* wszAccount,
                    const WCHAR* pcwszUsername) {
  WCHAR wszDomain[kDomainNameUnits];
  NamedDomain(wszDomainName, wszDomain);
  if (!impersonating) {
    VZ_LOGF(LOG_ERROR, kValidateLabel, kMessageBytes,
            "%S is not confirmed as an account of %S: the log-on failed", pcwszUsername, wszDomain);
    return false;
  }
  static const EXTENDED_NAME_FORMAT kForms[] = {NameDnsDomain, NameSamCompatible};
  WCHAR wszLoggedOn[kAccountUnits] = {};
  DWORD error = 0;
  for (EXTENDED_NAME_FORMAT form : kForms) {
    WCHAR wszName[kAccountUnits];
    ULONG size = kAccountUnits;
    if (!GetUserNameExW(form, wszName, &size)) {
      error = GetLastError();
      continue;
    }
    if (NamesAccount(wszName, wszDomain, wszAccount)) return true;
    if (form == NameSamCompatible && wszLoggedOn[0] == 0) {
      ShortForm byShortName = ConfirmByShortName(wszName, wszDomain, wszAccount);
      if (byShortName == ShortForm::Confirmed) return true;
      if (byShortName == ShortForm::Unknown) {
        VZ_LOGF(LOG_ERROR, kValidateLabel, kMessageBytes,
                "%S is not confirmed as an account of %S: the short name of %S is not known",
                pcwszUsername, wszDomain, wszDomain);
        return false;
      }
    }
    WCopy(wszLoggedOn, kAccountUnits, wszName);
  }
  if (wszLoggedOn[0] == 0) {
    VZ_LOGF(LOG_ERROR, kValidateLabel, kMessageBytes, "GetUserNameExW failed with ERR (%u)", error);
    VZ_LOGF(LOG_ERROR, kValidateLabel, kMessageBytes, "%S is not confirmed as an account of %S",
            pcwszUsername, wszDomain);
  } else {
    VZ_LOGF(LOG_ERROR, kValidateLabel, kMessageBytes,
            "%S logged on as %S, not as the account %S of %S", pcwszUsername, wszLoggedOn,
            wszAccount, wszDomain);
  }
  return false;
}

// Stages two and three: log on as the user and make sure the thread runs as
// the account the name gives, then ask the domain, or failing that its
// controller, for the account's privilege.
bool CheckAdministrator(const WCHAR* wszDomainName, const WCHAR* pcwszUsername,
                        const WCHAR* pcwszPassword, VEREROZ_STATUS* pdwError) {
  WCHAR wszAccount[kAccountUnits];
  if (!CopyLogonName(pcwszUsername, wszAccount)) return false;
  bool impersonating = LogOnAsUser(wszAccount, pcwszPassword);

  CutAt(wszAccount, '@');
  VZ_LOGF(LOG_INFO, kValidateLabel, kMessageBytes, "Domain : (%S), User : (%S)", wszDomainName,
          wszAccount);
  if (!ConfirmAccount(impersonating, wszDomainName, wszAccount, pcwszUsername)) {
    if (impersonating) RevertToSelf();
    return false;
  }
  WCHAR wszDCName[kDomainNameUnits] = {};
  FindController(wszDomainName, wszDCName);

  VZ_LOGA(LOG_INFO, kValidateLabel, "Before NetUserGetInfo");
  NetApiPtr<> info;
  if (!LookUpOnDomainOrController(wszDomainName, wszDCName, wszAccount, info)) {
    RevertToSelf();
    return false;
  }
  if (impersonating) {
    VZ_LOGA(LOG_INFO, kValidateLabel, "Imporsonate success");
    RevertToSelf();
  }
  VZ_LOGA(LOG_INFO, kValidateLabel, "After NetUserGetInfo");

  bool admin = info.As<USER_INFO_1>()->usri1_priv == USER_PRIV_ADMIN;
  info.Reset();
  if (!admin) {
    VZ_LOGF(LOG_INFO, kValidateLabel, kMessageBytes, " %S is not an Administrator", pcwszUsername);
    return false;
  }
  VZ_LOGF(LOG_INFO, kValidateLabel, kMessageBytes, "%S is Administrator", pcwszUsername);
  *pdwError = VEREROZ_SUCCESS;
  return true;
}

}  // namespace
}  // namespace vz

VZ_EXPORT VEREROZ_BOOL WINAPI ValidateDomainUser(const VZ_WCHAR* pcwszDomainName,
                                                 const VZ_WCHAR* pcwszUsername,
                                                 const VZ_WCHAR* pcwszPassword,
                                                 VEREROZ_STATUS* pdwError) {
  DirScratch s;
  VZ_LOGA(LOG_INFO, kValidateLabel, "Start");
  if (pcwszDomainName == nullptr || pcwszUsername == nullptr || pcwszPassword == nullptr ||
      pdwError == nullptr) {
    VZ_LOGA(LOG_ERROR, kValidateLabel, "Invalid Input parameters");
    return 0;
  }
  VZ_LOGF(LOG_INFO, kValidateLabel, kMessageBytes, "Input Username : %S", pcwszUsername);
  *pdwError = VEREROZ_VALIDATION_FAILED;

  WCHAR wszADsPath[kPathUnits];
  if (!NormalizeADsPath(kValidatePath, pcwszDomainName, wszADsPath)) return 0;
  // The domain the lookups ask: an LDAP path's rest, or the name as given.
  const WCHAR* domain = pcwszDomainName;
  if (WStartsWithNoCase(pcwszDomainName, "LDAP://")) domain += kPrefixLength;
  WCHAR wszDomainName[kDomainNameUnits];
  if (!WCopy(wszDomainName, kDomainNameUnits, domain)) {
    VZ_LOGA(LOG_ERROR, kValidateLabel, "Insufficient buffer to copy domain name");
    return 0;
  }

  if (!BindAsUser(wszADsPath, pcwszUsername, pcwszPassword, pdwError, s)) return 0;
  return CheckAdministrator(wszDomainName, pcwszUsername, pcwszPassword, pdwError) ? 1 : 0;
}
