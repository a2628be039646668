// GetADSPathOfObject: the bound object's distinguished name as an ADsPath.
#define VZ_RECORD_FILE "instads.cpp"

#include "binding.h"
#include "com_ptr.h"
#include "eventlog.h"
#include "text.h"
#include "winapi.h"

using namespace vz;

namespace vz {
namespace {

constexpr char kPathLabel[] = "GetADSPathOfObject";
constexpr size_t kPathMessageUnits = 4096;  // the wide messages of this export

constexpr PathRule kObjectPath = DomainPathRule(kPathLabel, false);

// Reads the bound object's distinguished name into value. False, with the
// failure records, when it cannot be had as a string.
bool ReadDistinguishedName(IADs* object, Variant& value, DirScratch& s) {
  // No name to ask with, or a value that is no string, fail like a Get
  // would; only a failed Get has an extended error of its own to report.
  bool asked = false;
  HRESULT hr = GetProperty(object, VZ_W("distinguishedName"), value, &asked);
  if (SUCCEEDED(hr) && V_VT(value.Get()) != VT_BSTR) {
    hr = DISP_E_TYPEMISMATCH;
    asked = false;
  }
  if (SUCCEEDED(hr)) return true;
  VZ_LOGFW(LOG_ERROR, kPathLabel, kPathMessageUnits, VZ_W("pObject->Get Failed Error Code: 0X%x"),
           static_cast<DWORD>(hr));
  if (asked) ReportExtendedErrorW(kPathLabel, hr, s);
  return false;
}

// A distinguished name as an ADsPath carries it: "/" separates the server
// part from the name, so a "/" inside the name is written "\/". An escape
// the name already holds ("\/", "\\", "\,") stays whole: escaping its
// character again would name another object.
uint64_t PathDnLength(const WCHAR* dn) {
  uint64_t n = 0;
  for (; *dn != 0; ++dn, ++n) {
    if (*dn == u'\\' && dn[1] != 0) {
      ++dn;
      ++n;
    } else if (*dn == u'/') {
      ++n;
    }
  }
  return n;
}

void WritePathDn(WCHAR* out, const WCHAR* dn) {
  for (; *dn != 0; ++dn) {
    if (*dn == u'\\' && dn[1] != 0)
      *out++ = *dn++;
    else if (*dn == u'/')
      *out++ = u'\\';
    *out++ = *dn;
  }
  *out = 0;
}

}  // namespace
}  // namespace vz

VZ_EXPORT VEREROZ_BOOL WINAPI GetADSPathOfObject(const VZ_WCHAR* pcwszDomainName,
                                                 const VZ_WCHAR* pcwszUsername,
                                                 const VZ_WCHAR* pcwszPassword,
                                                 VZ_WCHAR* pwszADsPath, uint32_t dwADsPathSize,
                                                 VEREROZ_STATUS* pdwError) {
  DirScratch s;
  VZ_LOGA(LOG_INFO, kPathLabel, "Start");
  if (pdwError == nullptr) {
    VZ_LOGA(LOG_ERROR, kPathLabel, "NULL == pdwError");
    return 0;
  }
  *pdwError = VEREROZ_SERVER_UNREACHABLE;
  if (pcwszDomainName == nullptr || pwszADsPath == nullptr || pcwszUsername == nullptr ||
      pcwszPassword == nullptr || dwADsPathSize == 0) {
    VZ_LOGA(LOG_ERROR, kPathLabel, "Invalid Input parameters");
    return 0;
  }
  VZ_LOGFW(LOG_INFO, kPathLabel, kPathMessageUnits,
           VZ_W("Before IsLDAPPresent check, pcwszDomainName (%S), pcwszUsername (%S), "
                "pcwszPassword (%S)."),
           pcwszDomainName, pcwszUsername, VZ_W("***********"));
  WCHAR wszDomainName[kPathUnits];
  if (!NormalizeADsPath(kObjectPath, pcwszDomainName, wszDomainName)) return 0;
  VZ_LOGFW(LOG_INFO, kPathLabel, kPathMessageUnits,
           VZ_W("After IsLDAPPresent check, wszDomainName (%S)"), wszDomainName);

  ComApartment com;
  com.Enter();
  ComPtr<IADs> object;
  HRESULT hr = ADsOpenObject(wszDomainName, pcwszUsername, pcwszPassword, ADS_SECURE_AUTHENTICATION,
                             IID_IADs, object.OutVoid());
  hr = Delivered(hr, object.Get());
  if (FAILED(hr)) {
    VZ_LOGFW(LOG_ERROR, kPathLabel, kPathMessageUnits,
             VZ_W("ADsOpenObject Failed Error Code: 0X%x"), static_cast<DWORD>(hr));
    ReportExtendedErrorW(kPathLabel, hr, s);
    return 0;
  }
  Variant value;
  if (!ReadDistinguishedName(object.Get(), value, s)) return 0;

  // A null string is an empty one.
  const WCHAR* dn = V_BSTR(value.Get()) != nullptr ? V_BSTR(value.Get()) : VZ_W("");
  uint64_t length = PathDnLength(dn);
  if (length + kPrefixLength >= dwADsPathSize) {
    VZ_LOGFW(LOG_ERROR, kPathLabel, kPathMessageUnits,
             VZ_W("Insufficient buffer to copy DistinguishedName Length : %d"),
             static_cast<unsigned long long>(length + kPrefixLength));
    return 0;
  }
  WCopy(pwszADsPath, dwADsPathSize, VZ_W("LDAP://"));
  WritePathDn(pwszADsPath + kPrefixLength, dn);

  object.Reset();
  value.Clear();
  com.Leave();
  VZ_LOGA(LOG_INFO, kPathLabel, "Exit");
  *pdwError = VEREROZ_SUCCESS;
  return 1;
}
