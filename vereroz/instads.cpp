// Trust forest and directory queries.
#include "eventlog.h"
#include "heap.h"
#include "text.h"
#include "winapi.h"

using namespace vz;

// ---- domain trust list ----


// ---- forest discovery ----


// ---- directory binding conventions ----

#include "com_ptr.h"

// Formats a message into buf and records it; the record carries this line.
#define VZ_LOGFA(level, label, buf, ...)     \
  do {                                       \
    ::vz::FmtA(buf, __VA_ARGS__);            \
    VZ_LOGA((level), (label), (buf));        \
  } while (0)
#define VZ_LOGFW(level, label, buf, ...)                       \
  do {                                                         \
    ::vz::DropSplitSurrogate(buf, ::vz::FmtW(buf, __VA_ARGS__)); \
    VZ_LOGW((level), (label), (buf));                          \
  } while (0)

namespace vz {
namespace {

constexpr size_t kPathUnits = 260;        // an ADsPath: 259 characters and the terminator
constexpr size_t kPrefixLength = 7;       // "LDAP://"
constexpr size_t kErrorUnits = 260;       // extended error text and provider name
constexpr size_t kMessageBytes = 4096;    // narrow messages
constexpr size_t kWideMessageUnits = 2048;  // wide messages: the same 4096 bytes

// The thread's last extended ADSI error as ADsGetLastError reports it.
struct AdsError {
  DWORD code;
  WCHAR text[kErrorUnits];
  WCHAR provider[kErrorUnits];
};

// Buffers a directory export lends to every routine it calls, so that walks
// as deep as the directory keep small frames per level. Nothing in it lives
// across a call into another routine.
struct DirScratch {
  char msg[kMessageBytes];
  WCHAR wmsg[kWideMessageUnits];
  AdsError ads;
};

// A wide message cut at its buffer's end must not end in half a pair.
template <size_t N>
void DropSplitSurrogate(WCHAR (&buf)[N], size_t units) {
  if (units + 1 == N && units > 0 && buf[units - 1] >= 0xD800 && buf[units - 1] <= 0xDBFF)
    buf[units - 1] = 0;
}

// Facility and code of a failed call's HRESULT.
[[maybe_unused]] inline bool IsWin32Facility(HRESULT hr) { return ((static_cast<DWORD>(hr) >> 16) & 0x1FFFu) == 7; }
[[maybe_unused]] inline DWORD LowCode(HRESULT hr) { return static_cast<DWORD>(hr) & 0xFFFFu; }

[[maybe_unused]] bool IsLDAPPresent(const WCHAR* text) {
  VZ_LOGA(LOG_INFO, "IsLDAPPresent", "Start");
  if (text == nullptr) {
    VZ_LOGA(LOG_ERROR, "IsLDAPPresent", "Input parameter is NULL");
    return false;
  }
  if (!WStartsWithNoCase(text, "LDAP://")) {
    VZ_LOGA(LOG_ERROR, "IsLDAPPresent", "LDAP:// is not present");
    return false;
  }
  VZ_LOGA(LOG_INFO, "IsLDAPPresent", "Exit");
  return true;
}

// How one export turns its domain-or-path argument into the ADsPath it binds.
struct PathRule {
  const char* label;         // the export's function label
  bool announcePrefix;       // writes "prefix LDAP" before putting the prefix in front
  const char* tooLongPath;   // an LDAP path of 260 characters or more
  const char* tooLongName;   // a text without the prefix of 253 characters or more
};

// A text that already is an LDAP path is taken unchanged (the prefix keeps the
// caller's case); any other text gets "LDAP://" in front. False, with the
// export's record, when the result would not fit in path.
[[maybe_unused]] bool NormalizeADsPath(const PathRule& rule, const WCHAR* text, WCHAR (&path)[kPathUnits]) {
  path[0] = 0;
  size_t length = WLen(text);
  if (IsLDAPPresent(text)) {
    if (length >= kPathUnits) {
      VZ_LOGA(LOG_ERROR, rule.label, rule.tooLongPath);
      return false;
    }
    WCopy(path, kPathUnits, text);
    return true;
  }
  if (rule.announcePrefix) VZ_LOGA(LOG_INFO, rule.label, "prefix LDAP");
  if (length + kPrefixLength >= kPathUnits) {
    VZ_LOGA(LOG_ERROR, rule.label, rule.tooLongName);
    return false;
  }
  WCopy(path, kPathUnits, VZ_W("LDAP://"));
  WAppend(path, kPathUnits, text == nullptr ? VZ_W("") : text);
  return true;
}

// The thread's last extended error; false (code 0, empty texts) when the
// query itself fails.
[[maybe_unused]] bool ReadAdsError(AdsError* e) {
  e->code = 0;
  e->text[0] = 0;
  e->provider[0] = 0;
  if (FAILED(ADsGetLastError(&e->code, e->text, kErrorUnits, e->provider, kErrorUnits))) {
    e->code = 0;
    e->text[0] = 0;
    e->provider[0] = 0;
    return false;
  }
  e->text[kErrorUnits - 1] = 0;
  e->provider[kErrorUnits - 1] = 0;
  return true;
}

#define VZ_WIDEN(s) VZ_W(s)
#define VZ_EXTENDED_ERROR_FORMAT                                      \
  "\r\n\t\t\t\t\t\t\t\tExtended Error Code: %d\r\n\t\t\t\t\t\t\t\tError Text: %S" \
  "\r\n\t\t\t\t\t\t\t\tProvider: %S"

[[maybe_unused]] void WriteExtendedErrorA(const char* label, const AdsError& e, char (&msg)[kMessageBytes]) {
  VZ_LOGFA(LOG_ERROR, label, msg, VZ_EXTENDED_ERROR_FORMAT, static_cast<int32_t>(e.code), e.text,
           e.provider);
}

[[maybe_unused]] void WriteExtendedErrorW(const char* label, const AdsError& e, WCHAR (&msg)[kWideMessageUnits]) {
  VZ_LOGFW(LOG_ERROR, label, msg, VZ_WIDEN(VZ_EXTENDED_ERROR_FORMAT), static_cast<int32_t>(e.code), e.text,
           e.provider);
}

// The extended-error report after a failed ADSI call, once the routine's own
// failure record stands: only for facility 7, and only when the query answers.
[[maybe_unused]] void ReportExtendedErrorA(const char* label, HRESULT hr, DirScratch& s) {
  if (IsWin32Facility(hr) && ReadAdsError(&s.ads)) WriteExtendedErrorA(label, s.ads, s.msg);
}

[[maybe_unused]] void ReportExtendedErrorW(const char* label, HRESULT hr, DirScratch& s) {
  if (IsWin32Facility(hr) && ReadAdsError(&s.ads)) WriteExtendedErrorW(label, s.ads, s.wmsg);
}

}  // namespace
}  // namespace vz


// ---- domain user validation ----

namespace vz {
namespace {

const char kValidateLabel[] = "ValidateDomainUser";
const char kImporsonateLabel[] = "Imporsonate";
const char kPasswordMask[] = "***********";

constexpr size_t kDomainNameUnits = 65;  // a domain or controller name: 64 characters
constexpr size_t kAccountUnits = 260;

constexpr PathRule kValidatePath = {kValidateLabel, false,
                                    "Insufficient buffer to copy domain name [wcslen(wszDomainName)]",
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
bool BindAsUser(const WCHAR* path, const WCHAR* user, const WCHAR* password, VEREROZ_STATUS* pdwError,
                DirScratch& s) {
  ComApartment com;
  com.Enter();
  VZ_LOGA(LOG_INFO, kValidateLabel, "Before ADsOpenObject");
  VZ_LOGFA(LOG_INFO, kValidateLabel, s.msg, "Domain Name : %S", path);
  ComPtr<IADs> object;
  HRESULT hr = ADsOpenObject(path, user, password, ADS_SECURE_AUTHENTICATION, IID_IADs, object.OutVoid());
  if (FAILED(hr)) {
    VZ_LOGFA(LOG_ERROR, kValidateLabel, s.msg, "ADsOpenObject Failed Error Code: 0X%x", static_cast<DWORD>(hr));
    ReportExtendedErrorA(kValidateLabel, hr, s);
    DWORD code = LowCode(hr);
    VZ_LOGFA(LOG_ERROR, kValidateLabel, s.msg, "HRESULT_CODE = %u", code);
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
bool Imporsonate(const WCHAR* pcszUserName, const WCHAR* pcszPassword, DirScratch& s) {
  VZ_LOGA(LOG_INFO, kImporsonateLabel, "Start.");
  VZ_LOGFA(LOG_INFO, kImporsonateLabel, s.msg, "pcszUserName: (%S) pcszPassword: (%S)", pcszUserName,
           kPasswordMask);
  VZ_LOGA(LOG_INFO, kImporsonateLabel, "Before calling LogonUserW...");

  HANDLE token = nullptr;
  if (!LogonUserW(pcszUserName, nullptr, pcszPassword, LOGON32_LOGON_INTERACTIVE, LOGON32_PROVIDER_DEFAULT,
                  &token)) {
    DWORD error = GetLastError();
    VZ_LOGA(LOG_INFO, kImporsonateLabel, "LogonUserW failed.");
    VZ_LOGFA(LOG_INFO, kImporsonateLabel, s.msg, "Error: %d", error);
    return false;
  }
  VZ_LOGFA(LOG_INFO, kImporsonateLabel, s.msg, "After LogonUserW (%p)", static_cast<void*>(token));
  VZ_LOGA(LOG_INFO, kImporsonateLabel, "Before calling  ImpersonateLoggedOnUser");

  bool impersonating = ImpersonateLoggedOnUser(token) != FALSE;
  DWORD error = impersonating ? 0 : GetLastError();
  // The thread keeps its impersonation without the handle.
  CloseHandle(token);
  VZ_LOGA(LOG_INFO, kImporsonateLabel, "After calling  ImpersonateLoggedOnUser");
  if (!impersonating) {
    VZ_LOGA(LOG_INFO, kImporsonateLabel, "ImpersonateLoggedOnUser Failed");
    VZ_LOGFA(LOG_INFO, kImporsonateLabel, s.msg, "Error: %d", error);
  }
  VZ_LOGA(LOG_INFO, kImporsonateLabel, "After calling  ImpersonateLoggedOnUser");
  VZ_LOGA(LOG_INFO, kImporsonateLabel, "End.");
  return impersonating;
}

// One account lookup at level 1; *info is set only on success.
NET_API_STATUS LookUpAccount(const WCHAR* server, const WCHAR* account, USER_INFO_1** info) {
  LPBYTE buffer = nullptr;
  NET_API_STATUS status = NetUserGetInfo(server, account, 1, &buffer);
  if (status != NERR_Success) {
    if (buffer != nullptr) NetApiBufferFree(buffer);
    return status;
  }
  *info = reinterpret_cast<USER_INFO_1*>(buffer);
  return status;
}

// Stages two and three: log on as the user, then ask the domain, or failing
// that its controller, for the account's privilege. The lookups run as the
// user when the log-on worked, as the thread itself otherwise.
bool CheckAdministrator(const WCHAR* wszDomainName, const WCHAR* pcwszUsername, const WCHAR* pcwszPassword,
                        VEREROZ_STATUS* pdwError, DirScratch& s) {
  WCHAR wszAccount[kAccountUnits];
  if (!WCopy(wszAccount, kAccountUnits, pcwszUsername)) {
    VZ_LOGA(LOG_ERROR, kValidateLabel, "Insufficient buffer to copy user name");
    return false;
  }
  if (!Holds(wszAccount, '@')) {
    VZ_LOGA(LOG_ERROR, kValidateLabel, "@ is not persent in the user name.");
    return false;
  }
  VZ_LOGA(LOG_INFO, kValidateLabel, "Before Imporsonate");
  VZ_LOGFA(LOG_INFO, kValidateLabel, s.msg, "User : (%S) Password : (%S)", wszAccount, kPasswordMask);
  bool impersonating = Imporsonate(wszAccount, pcwszPassword, s);
  if (!impersonating) VZ_LOGA(LOG_ERROR, kValidateLabel, "Imporsonate failed.");
  VZ_LOGA(LOG_INFO, kValidateLabel, "After Imporsonate");

  CutAt(wszAccount, '@');
  VZ_LOGFA(LOG_INFO, kValidateLabel, s.msg, "Domain : (%S), User : (%S)", wszDomainName, wszAccount);

  // The short domain name (the leftmost label) until a controller is found.
  WCHAR wszDCName[kDomainNameUnits] = {};
  WCopy(wszDCName, kDomainNameUnits, wszDomainName);
  CutAt(wszDCName, '.');
  LPBYTE controller = nullptr;
  NET_API_STATUS status = NetGetDCName(nullptr, wszDCName, &controller);
  if (status != NERR_Success) {
    VZ_LOGFA(LOG_ERROR, kValidateLabel, s.msg, "NetGetDCName failed with ERR (%u)", status);
  } else {
    // A name longer than the buffer is cut there.
    WCopy(wszDCName, kDomainNameUnits, reinterpret_cast<const WCHAR*>(controller));
    VZ_LOGFA(LOG_ERROR, kValidateLabel, s.msg, "NetGetDCName returned (%S)", wszDCName);
  }
  if (controller != nullptr) NetApiBufferFree(controller);

  VZ_LOGA(LOG_INFO, kValidateLabel, "Before NetUserGetInfo");
  USER_INFO_1* info = nullptr;
  status = LookUpAccount(wszDomainName, wszAccount, &info);
  if (status != NERR_Success) {
    VZ_LOGFA(LOG_ERROR, kValidateLabel, s.msg, "NetUserGetInfo failed with ERR (%u)", status);
    VZ_LOGFA(LOG_ERROR, kValidateLabel, s.msg, "Domain : (%S), User : (%S)", wszDCName, wszAccount);
    status = LookUpAccount(wszDCName, wszAccount, &info);
    if (status != NERR_Success) {
      VZ_LOGFA(LOG_ERROR, kValidateLabel, s.msg, "NetUserGetInfo failed with ERR (%u)", status);
      RevertToSelf();
      return false;
    }
  }
  if (impersonating) {
    VZ_LOGA(LOG_INFO, kValidateLabel, "Imporsonate success");
    RevertToSelf();
  }
  VZ_LOGA(LOG_INFO, kValidateLabel, "After NetUserGetInfo");

  bool admin = info->usri1_priv == USER_PRIV_ADMIN;
  NetApiBufferFree(info);
  if (!admin) {
    VZ_LOGFA(LOG_INFO, kValidateLabel, s.msg, " %S is not an Administrator", pcwszUsername);
    return false;
  }
  VZ_LOGFA(LOG_INFO, kValidateLabel, s.msg, "%S is Administrator", pcwszUsername);
  *pdwError = VEREROZ_SUCCESS;
  return true;
}

}  // namespace
}  // namespace vz

VZ_EXPORT VEREROZ_BOOL WINAPI ValidateDomainUser(const VZ_WCHAR* pcwszDomainName, const VZ_WCHAR* pcwszUsername,
                                                 const VZ_WCHAR* pcwszPassword, VEREROZ_STATUS* pdwError) {
  DirScratch s;
  VZ_LOGA(LOG_INFO, kValidateLabel, "Start");
  if (pcwszDomainName == nullptr || pcwszUsername == nullptr || pcwszPassword == nullptr || pdwError == nullptr) {
    VZ_LOGA(LOG_ERROR, kValidateLabel, "Invalid Input parameters");
    return 0;
  }
  VZ_LOGFA(LOG_INFO, kValidateLabel, s.msg, "Input Username : %S", pcwszUsername);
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
  return CheckAdministrator(wszDomainName, pcwszUsername, pcwszPassword, pdwError, s) ? 1 : 0;
}

// ---- object path lookup ----

namespace vz {
namespace {

const char kPathLabel[] = "GetADSPathOfObject";
constexpr size_t kPathMessageUnits = 4096;

constexpr PathRule kObjectPath = {kPathLabel, false, "Insufficient buffer to copy domain name",
                                  "Insufficient buffer to copy domain name"};

// The wide records of this export, and the extended-error report's buffers.
struct PathScratch {
  WCHAR wmsg[kPathMessageUnits];
  DirScratch dir;
};

// Reads the bound object's distinguished name into value. False, with the
// failure records, when it cannot be had as a string.
bool ReadDistinguishedName(IADs* object, Variant& value, PathScratch& s) {
  // No name to ask with, or a value that is no string, fail like a Get
  // would; only a failed Get has an extended error of its own to report.
  HRESULT hr = E_OUTOFMEMORY;
  bool asked = false;
  {
    Bstr property(VZ_W("distinguishedName"));
    if (property) {
      hr = object->Get(property.Get(), value.Get());
      asked = true;
    }
  }
  if (SUCCEEDED(hr) && V_VT(value.Get()) != VT_BSTR) {
    hr = DISP_E_TYPEMISMATCH;
    asked = false;
  }
  if (SUCCEEDED(hr)) return true;
  VZ_LOGFW(LOG_ERROR, kPathLabel, s.wmsg, VZ_W("pObject->Get Failed Error Code: 0X%x"), static_cast<DWORD>(hr));
  if (asked) ReportExtendedErrorW(kPathLabel, hr, s.dir);
  return false;
}

}  // namespace
}  // namespace vz

VZ_EXPORT VEREROZ_BOOL WINAPI GetADSPathOfObject(const VZ_WCHAR* pcwszDomainName, const VZ_WCHAR* pcwszUsername,
                                                 const VZ_WCHAR* pcwszPassword, VZ_WCHAR* pwszADsPath,
                                                 uint32_t dwADsPathSize, VEREROZ_STATUS* pdwError) {
  PathScratch s;
  VZ_LOGA(LOG_INFO, kPathLabel, "Start");
  if (pdwError == nullptr) {
    VZ_LOGA(LOG_ERROR, kPathLabel, "NULL == pdwError");
    return 0;
  }
  *pdwError = VEREROZ_SERVER_UNREACHABLE;
  if (pcwszDomainName == nullptr || pwszADsPath == nullptr || pcwszUsername == nullptr || pcwszPassword == nullptr ||
      dwADsPathSize == 0) {
    VZ_LOGA(LOG_ERROR, kPathLabel, "Invalid Input parameters");
    return 0;
  }
  VZ_LOGFW(LOG_INFO, kPathLabel, s.wmsg,
           VZ_W("Before IsLDAPPresent check, pcwszDomainName (%S), pcwszUsername (%S), pcwszPassword (%S)."),
           pcwszDomainName, pcwszUsername, VZ_W("***********"));
  WCHAR wszDomainName[kPathUnits];
  if (!NormalizeADsPath(kObjectPath, pcwszDomainName, wszDomainName)) return 0;
  VZ_LOGFW(LOG_INFO, kPathLabel, s.wmsg, VZ_W("After IsLDAPPresent check, wszDomainName (%S)"), wszDomainName);

  ComApartment com;
  com.Enter();
  ComPtr<IADs> object;
  HRESULT hr = ADsOpenObject(wszDomainName, pcwszUsername, pcwszPassword, ADS_SECURE_AUTHENTICATION, IID_IADs,
                             object.OutVoid());
  if (FAILED(hr)) {
    VZ_LOGFW(LOG_ERROR, kPathLabel, s.wmsg, VZ_W("ADsOpenObject Failed Error Code: 0X%x"), static_cast<DWORD>(hr));
    ReportExtendedErrorW(kPathLabel, hr, s.dir);
    return 0;
  }
  Variant value;
  if (!ReadDistinguishedName(object.Get(), value, s)) return 0;

  // A null string is an empty one.
  const WCHAR* dn = V_BSTR(value.Get()) != nullptr ? V_BSTR(value.Get()) : VZ_W("");
  uint64_t length = WLen(dn);
  if (length + kPrefixLength >= dwADsPathSize) {
    VZ_LOGFW(LOG_ERROR, kPathLabel, s.wmsg, VZ_W("Insufficient buffer to copy DistinguishedName Length : %d"),
             static_cast<unsigned long long>(length + kPrefixLength));
    return 0;
  }
  WCopy(pwszADsPath, dwADsPathSize, VZ_W("LDAP://"));
  WAppend(pwszADsPath, dwADsPathSize, dn);

  object.Reset();
  value.Clear();
  com.Leave();
  VZ_LOGA(LOG_INFO, kPathLabel, "Exit");
  *pdwError = VEREROZ_SUCCESS;
  return 1;
}


// ---- computer enumeration ----


// ---- container enumeration ----

