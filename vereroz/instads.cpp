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


// ---- object path lookup ----


// ---- computer enumeration ----


// ---- container enumeration ----

