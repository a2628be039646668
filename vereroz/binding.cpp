// Directory binding conventions: paths, the extended error, and the steps of
// a walk over a container's children.
#define VZ_RECORD_FILE "instads.cpp"

#include "binding.h"

#include "eventlog.h"
#include "text.h"

namespace vz {
namespace {

constexpr char kLdapLabel[] = "IsLDAPPresent";

bool IsLDAPPresent(const WCHAR* text) {
  VZ_LOGA(LOG_INFO, kLdapLabel, "Start");
  if (text == nullptr) {
    VZ_LOGA(LOG_ERROR, kLdapLabel, "Input parameter is NULL");
    return false;
  }
  if (!WStartsWithNoCase(text, "LDAP://")) {
    VZ_LOGA(LOG_ERROR, kLdapLabel, "LDAP:// is not present");
    return false;
  }
  VZ_LOGA(LOG_INFO, kLdapLabel, "Exit");
  return true;
}

bool IsElement(const VARIANT* element) {
  return V_VT(element) == VT_DISPATCH && V_DISPATCH(element) != nullptr;
}

// Fetches one child into element (cleared first).
HRESULT FetchChild(const Enumerator& children, Variant& element, ULONG* fetched) {
  element.Clear();
  return ADsEnumerateNext(children.Get(), 1, element.Get(), fetched);
}

}  // namespace

bool NormalizeADsPath(const PathRule& rule, const WCHAR* text, WCHAR (&path)[kPathUnits]) {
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

bool ReadAdsError(AdsError* e) {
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
#define VZ_EXTENDED_ERROR_FORMAT                                                  \
  "\r\n\t\t\t\t\t\t\t\tExtended Error Code: %d\r\n\t\t\t\t\t\t\t\tError Text: %S" \
  "\r\n\t\t\t\t\t\t\t\tProvider: %S"

void WriteExtendedErrorA(const char* label, const AdsError& e) {
  VZ_LOGF(LOG_ERROR, label, kMessageBytes, VZ_EXTENDED_ERROR_FORMAT, static_cast<int32_t>(e.code),
          e.text, e.provider);
}

void WriteExtendedErrorW(const char* label, const AdsError& e) {
  VZ_LOGFW(LOG_ERROR, label, kWideMessageUnits, VZ_WIDEN(VZ_EXTENDED_ERROR_FORMAT),
           static_cast<int32_t>(e.code), e.text, e.provider);
}

void ReportExtendedErrorA(const char* label, HRESULT hr, DirScratch& s) {
  if (IsWin32Facility(hr) && ReadAdsError(&s.ads)) WriteExtendedErrorA(label, s.ads);
}

void ReportExtendedErrorW(const char* label, HRESULT hr, DirScratch& s) {
  if (IsWin32Facility(hr) && ReadAdsError(&s.ads)) WriteExtendedErrorW(label, s.ads);
}

bool ViewElement(VARIANT* element, DWORD level, const char* label, ComPtr<IADs>& ads, Bstr& cls) {
  if (!IsElement(element) || !QueryView(V_DISPATCH(element), IID_IADs, ads)) {
    VZ_LOGA(level, label, "QueryInterface Failed");
    return false;
  }
  if (FAILED(ads->get_Class(cls.Out()))) {
    VZ_LOGA(level, label, "get_Class Failed");
    return false;
  }
  return true;
}

HRESULT GetProperty(IADs* object, const WCHAR* name, Variant& value, bool* named) {
  Bstr property(name);
  *named = static_cast<bool>(property);
  if (!property) return E_OUTOFMEMORY;
  return object->Get(property.Get(), value.Get());
}

bool BuildChildEnumerator(IADsContainer* container, Enumerator& children, const char* label,
                          const char* failFormat, DirScratch& s) {
  HRESULT hr = ADsBuildEnumerator(container, children.Out());
  hr = Delivered(hr, children.Get());
  if (SUCCEEDED(hr)) return true;
  VZ_LOGF(LOG_ERROR, label, kMessageBytes, failFormat, hr);
  ReportExtendedErrorA(label, hr, s);
  return false;
}

FirstChild FetchFirstChild(const Enumerator& children, Variant& element) {
  ULONG fetched = 0;
  HRESULT hr = FetchChild(children, element, &fetched);
  if (SUCCEEDED(hr) && fetched == 1) return FirstChild::Fetched;
  if (hr == S_FALSE && fetched == 0) return FirstChild::None;
  return FirstChild::Failed;
}

bool NextChild(const Enumerator& children, Variant& element) {
  ULONG fetched = 0;
  return FetchChild(children, element, &fetched) == S_OK && fetched == 1;
}

bool OpenWalk(const char* label, IADsContainer* container, bool hasList, DWORD* pdwError) {
  VZ_LOGA(LOG_INFO, label, "Start");
  if (container == nullptr || !hasList || pdwError == nullptr) {
    VZ_LOGA(LOG_ERROR, label, "Input Parameter is NULL");
    return false;
  }
  *pdwError = 0;
  return true;
}

bool WideToAnsi(const WCHAR* wide, char* narrow, size_t cap) {
  if (cap == 0) return false;
  narrow[0] = 0;
  if (wide == nullptr) return false;
  int need = WideCharToMultiByte(CP_ACP, 0, wide, -1, nullptr, 0, nullptr, nullptr);
  if (need <= 0 || static_cast<size_t>(need) > cap) return false;
  if (WideCharToMultiByte(CP_ACP, 0, wide, -1, narrow, need, nullptr, nullptr) != need) {
    narrow[0] = 0;
    return false;
  }
  return true;
}

}  // namespace vz
