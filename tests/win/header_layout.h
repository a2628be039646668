/* The caller's view of the list records: every size and offset worked out
 * from the field widths, for 32-bit and 64-bit pointers. Shared by the C and
 * the C++ translation units that include the public header. */
#ifndef VZ_HEADER_LAYOUT_H
#define VZ_HEADER_LAYOUT_H

#include "vereroz.h"

#if defined(__cplusplus)
#define VZ_CHECK(cond, what) static_assert(cond, what)
#else
#define VZ_CHECK(cond, what) _Static_assert(cond, what)
#endif

#define VZ_P ((size_t)sizeof(void*))
#define VZ_U16 ((size_t)2)
#define VZ_AT(type, field, where) VZ_CHECK(offsetof(type, field) == (where), #type "." #field)

VZ_CHECK(UINTPTR_MAX == 0xFFFFFFFFu ? VZ_P == 4 : VZ_P == 8, "pointer width");
VZ_CHECK(sizeof(VZ_WCHAR) == 2, "text unit is UTF-16");
VZ_CHECK(sizeof(VEREROZ_BOOL) == 1, "one-byte boolean");
VZ_CHECK(sizeof(VEREROZ_STATUS) == 4, "32-bit status");
VZ_CHECK(VEREROZ_SUCCESS == 0 && VEREROZ_FAILURE == 1 && VEREROZ_SERVER_UNREACHABLE == 2 &&
             VEREROZ_VALIDATION_FAILED == 3 && VEREROZ_ENUMERATION_FAILED == 4 &&
             VEREROZ_REFERRAL == 5,
         "status codes");
VZ_CHECK(NETNAME_DOMAIN == 2 && NETNAME_SERVER == 3, "name kinds");
VZ_CHECK(MAX_COMPUTER_LENGTH == 260 && MAX_CNNAME_LENGTH == 64, "limits");

/* NETNAME_LIST: 260 units, a 16-bit kind, the link straight after it. */
VZ_AT(NETNAME_LIST, wszName, 0);
VZ_AT(NETNAME_LIST, wNameType, 260 * VZ_U16);
VZ_AT(NETNAME_LIST, pNext, 260 * VZ_U16 + 2);
VZ_CHECK(sizeof(NETNAME_LIST) == 260 * VZ_U16 + 2 + VZ_P, "NETNAME_LIST size");
VZ_CHECK(sizeof(((NETNAME_LIST*)0)->wszName) == 260 * VZ_U16, "NETNAME_LIST name units");

/* COMPUTERINFO_LIST: address, 260 units, link. */
VZ_AT(COMPUTERINFO_LIST, dwIPAddress, 0);
VZ_AT(COMPUTERINFO_LIST, wszComputerName, 4);
VZ_AT(COMPUTERINFO_LIST, pNext, 4 + 260 * VZ_U16);
VZ_CHECK(sizeof(COMPUTERINFO_LIST) == 4 + 260 * VZ_U16 + VZ_P, "COMPUTERINFO_LIST size");
VZ_CHECK(sizeof(((COMPUTERINFO_LIST*)0)->dwIPAddress) == 4, "COMPUTERINFO_LIST address width");

/* OBJECTINFO_LIST: 65 + 65 + 1024 units, then three links. */
VZ_AT(OBJECTINFO_LIST, wszCommonName, 0);
VZ_AT(OBJECTINFO_LIST, wszObjectType, 65 * VZ_U16);
VZ_AT(OBJECTINFO_LIST, wszADsPath, 130 * VZ_U16);
VZ_AT(OBJECTINFO_LIST, pNext, 1154 * VZ_U16);
VZ_AT(OBJECTINFO_LIST, pChildList, 1154 * VZ_U16 + VZ_P);
VZ_AT(OBJECTINFO_LIST, pParent, 1154 * VZ_U16 + 2 * VZ_P);
VZ_CHECK(sizeof(OBJECTINFO_LIST) == 1154 * VZ_U16 + 3 * VZ_P, "OBJECTINFO_LIST size");

/* DOMAINTRUSTINFO_LIST: the platform's trust record in its natural alignment
 * (two pointers, four 32-bit values, a pointer, a 16-byte GUID, the whole
 * rounded to pointer alignment), then the index and the two links straight
 * after it: no padding before the links, on 64-bit builds too. */
#define VZ_TRUST_SID (2 * VZ_P + 16)
#define VZ_TRUST_GUID (VZ_TRUST_SID + VZ_P)
#define VZ_TRUST_RECORD (((VZ_TRUST_GUID + 16) + VZ_P - 1) / VZ_P * VZ_P)
#define VZ_TRUST_LINKS (VZ_TRUST_RECORD + 4)
VZ_AT(DOMAINTRUSTINFO_LIST, NetbiosDomainName, 0);
VZ_AT(DOMAINTRUSTINFO_LIST, DnsDomainName, VZ_P);
VZ_AT(DOMAINTRUSTINFO_LIST, Flags, 2 * VZ_P);
VZ_AT(DOMAINTRUSTINFO_LIST, ParentIndex, 2 * VZ_P + 4);
VZ_AT(DOMAINTRUSTINFO_LIST, TrustType, 2 * VZ_P + 8);
VZ_AT(DOMAINTRUSTINFO_LIST, TrustAttributes, 2 * VZ_P + 12);
VZ_AT(DOMAINTRUSTINFO_LIST, DomainSid, VZ_TRUST_SID);
VZ_AT(DOMAINTRUSTINFO_LIST, DomainGuid, VZ_TRUST_GUID);
VZ_AT(DOMAINTRUSTINFO_LIST, dwIndex, VZ_TRUST_RECORD);
VZ_AT(DOMAINTRUSTINFO_LIST, pNext, VZ_TRUST_LINKS);
VZ_AT(DOMAINTRUSTINFO_LIST, pChildList, VZ_TRUST_LINKS + VZ_P);
VZ_CHECK(sizeof(DOMAINTRUSTINFO_LIST) == VZ_TRUST_LINKS + 2 * VZ_P, "DOMAINTRUSTINFO_LIST size");
VZ_CHECK(sizeof(VEREROZ_GUID) == 16, "GUID size");

#if UINTPTR_MAX == 0xFFFFFFFFu
/* The numbers a 32-bit caller's own declarations would use. */
VZ_CHECK(sizeof(NETNAME_LIST) == 526 && sizeof(COMPUTERINFO_LIST) == 528 &&
             sizeof(OBJECTINFO_LIST) == 2320 && sizeof(DOMAINTRUSTINFO_LIST) == 56,
         "32-bit record sizes");
#else
/* The same for a 64-bit caller, on Windows and on Linux alike. */
VZ_CHECK(sizeof(NETNAME_LIST) == 530 && sizeof(COMPUTERINFO_LIST) == 532 &&
             sizeof(OBJECTINFO_LIST) == 2332 && sizeof(DOMAINTRUSTINFO_LIST) == 76,
         "64-bit record sizes");
VZ_CHECK(offsetof(DOMAINTRUSTINFO_LIST, pNext) == 60 &&
             offsetof(DOMAINTRUSTINFO_LIST, pChildList) == 68,
         "64-bit trust links");
#endif

#endif
