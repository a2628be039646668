// The public header as a C++ caller sees it, and on the Windows target its
// trust record against the platform's own DS_DOMAIN_TRUSTSW.
#include <type_traits>

#include "header_layout.h"

#if defined(_WIN32)
#include <windows.h>

#include <dsgetdc.h>

#define VZ_SAME_AT(field)                                                                    \
  static_assert(offsetof(DS_DOMAIN_TRUSTSW, field) == offsetof(DOMAINTRUSTINFO_LIST, field), \
                "trust record " #field)
VZ_SAME_AT(NetbiosDomainName);
VZ_SAME_AT(DnsDomainName);
VZ_SAME_AT(Flags);
VZ_SAME_AT(ParentIndex);
VZ_SAME_AT(TrustType);
VZ_SAME_AT(TrustAttributes);
VZ_SAME_AT(DomainSid);
VZ_SAME_AT(DomainGuid);
static_assert(sizeof(DS_DOMAIN_TRUSTSW) == offsetof(DOMAINTRUSTINFO_LIST, dwIndex),
              "the library's fields follow the platform record");
#endif

#if defined(_WIN32)
static_assert(std::is_same<decltype(&EnumDomains), VEREROZ_BOOL(__stdcall*)(NETNAME_LIST**)>::value,
              "EnumDomains type");
static_assert(std::is_same<decltype(&DeleteDomainTrustInfoList),
                           void(__stdcall*)(DOMAINTRUSTINFO_LIST**)>::value,
              "DeleteDomainTrustInfoList type");
static_assert(
    std::is_same<decltype(&GetADSPathOfObject),
                 VEREROZ_BOOL(__stdcall*)(const VZ_WCHAR*, const VZ_WCHAR*, const VZ_WCHAR*,
                                          VZ_WCHAR*, uint32_t, VEREROZ_STATUS*)>::value,
    "GetADSPathOfObject type");
#endif
static_assert(
    std::is_same<VZ_WCHAR, std::conditional<sizeof(wchar_t) == 2, wchar_t, char16_t>::type>::value,
    "UTF-16 unit type");

int vz_header_check_cpp() { return static_cast<int>(sizeof(OBJECTINFO_LIST)); }
