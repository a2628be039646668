/* vereroz: network neighbourhood, trust forest and directory queries for
 * management consoles. Public interface for callers in C and C++.
 *
 * Lists handed out belong to the caller until passed to the release export of
 * their family; never free a node or its strings with another allocator.
 *   NETNAME_LIST          EnumDomains, NewEnumDomains, EnumServers -> FreeNetResources(head)
 *   DOMAINTRUSTINFO_LIST  GetAllDomainControllerInForest -> DeleteDomainTrustInfoList(&head)
 *   COMPUTERINFO_LIST     GetAllComputersForObject -> DeleteComputerList(&head)
 *   OBJECTINFO_LIST       GetAllContainerObjectsForDomain -> DeletObjectInfoList(head)
 */
#ifndef VEREROZ_H
#define VEREROZ_H

#include <stddef.h>
#include <stdint.h>

#if defined(_WIN32)
typedef wchar_t VZ_WCHAR;
#elif defined(__cplusplus)
typedef char16_t VZ_WCHAR;
#else
typedef uint16_t VZ_WCHAR; /* UTF-16 code unit */
#endif

#if defined(_WIN32)
#define VEREROZ_CALL __stdcall
#else
#define VEREROZ_CALL
#endif

#if defined(__cplusplus)
#define VEREROZ_STATIC_ASSERT static_assert
extern "C" {
#else
#define VEREROZ_STATIC_ASSERT _Static_assert
#endif

/* One-byte boolean result: read the lowest byte only. */
typedef unsigned char VEREROZ_BOOL;

/* Status written through pdwError by the directory exports. */
typedef uint32_t VEREROZ_STATUS;
#define VEREROZ_SUCCESS 0u
#define VEREROZ_FAILURE 1u
#define VEREROZ_SERVER_UNREACHABLE 2u
#define VEREROZ_VALIDATION_FAILED 3u
#define VEREROZ_ENUMERATION_FAILED 4u
#define VEREROZ_REFERRAL 5u

#define NETNAME_DOMAIN 2u
#define NETNAME_SERVER 3u

#define VEREROZ_NAME_LENGTH 260 /* 259 characters and the terminator */
#define MAX_COMPUTER_LENGTH 260
#define MAX_CNNAME_LENGTH 64
#define VEREROZ_CNNAME_UNITS 65
#define VEREROZ_ADSPATH_UNITS 1024

/* Fields follow one another without gaps; the link stands unaligned right
 * after the 16-bit kind. On 64-bit builds the links of these three records are
 * unaligned too: read them by value, never through a pointer to the field. */
#pragma pack(push, 1)
typedef struct NETNAME_LIST {
  VZ_WCHAR wszName[VEREROZ_NAME_LENGTH];
  uint16_t wNameType;
  struct NETNAME_LIST* pNext;
} NETNAME_LIST;

typedef struct COMPUTERINFO_LIST {
  uint32_t dwIPAddress; /* network byte order: first octet at the lowest address */
  VZ_WCHAR wszComputerName[MAX_COMPUTER_LENGTH];
  struct COMPUTERINFO_LIST* pNext;
} COMPUTERINFO_LIST;

typedef struct OBJECTINFO_LIST {
  VZ_WCHAR wszCommonName[VEREROZ_CNNAME_UNITS];
  VZ_WCHAR wszObjectType[VEREROZ_CNNAME_UNITS];
  VZ_WCHAR wszADsPath[VEREROZ_ADSPATH_UNITS];
  struct OBJECTINFO_LIST* pNext;
  struct OBJECTINFO_LIST* pChildList;
  struct OBJECTINFO_LIST* pParent;
} OBJECTINFO_LIST;
#pragma pack(pop)

typedef struct VEREROZ_GUID {
  uint32_t Data1;
  uint16_t Data2;
  uint16_t Data3;
  uint8_t Data4[8];
} VEREROZ_GUID;

/* The first eight fields are the platform's trust record at its own offsets
 * (on 64-bit builds it ends at 56 without a gap); the index and the two links
 * follow directly. Packing to 4 puts the links on 4-byte boundaries on 64-bit
 * builds: read them by value, never through a pointer or reference to the
 * field. It changes nothing on 32-bit builds. */
#pragma pack(push, 4)
typedef struct DOMAINTRUSTINFO_LIST {
  VZ_WCHAR* NetbiosDomainName;
  VZ_WCHAR* DnsDomainName; /* null when the enumeration reported none */
  uint32_t Flags;
  uint32_t ParentIndex;
  uint32_t TrustType;
  uint32_t TrustAttributes;
  void* DomainSid;
  VEREROZ_GUID DomainGuid;
  uint32_t dwIndex;
  struct DOMAINTRUSTINFO_LIST* pNext;
  struct DOMAINTRUSTINFO_LIST* pChildList;
} DOMAINTRUSTINFO_LIST;
#pragma pack(pop)

#if UINTPTR_MAX == 0xFFFFFFFFu
VEREROZ_STATIC_ASSERT(sizeof(NETNAME_LIST) == 526, "NETNAME_LIST size");
VEREROZ_STATIC_ASSERT(offsetof(NETNAME_LIST, wNameType) == 520, "NETNAME_LIST kind");
VEREROZ_STATIC_ASSERT(offsetof(NETNAME_LIST, pNext) == 522, "NETNAME_LIST link");
VEREROZ_STATIC_ASSERT(sizeof(COMPUTERINFO_LIST) == 528, "COMPUTERINFO_LIST size");
VEREROZ_STATIC_ASSERT(offsetof(COMPUTERINFO_LIST, wszComputerName) == 4, "COMPUTERINFO_LIST name");
VEREROZ_STATIC_ASSERT(offsetof(COMPUTERINFO_LIST, pNext) == 524, "COMPUTERINFO_LIST link");
VEREROZ_STATIC_ASSERT(sizeof(OBJECTINFO_LIST) == 2320, "OBJECTINFO_LIST size");
VEREROZ_STATIC_ASSERT(offsetof(OBJECTINFO_LIST, wszObjectType) == 130, "OBJECTINFO_LIST class");
VEREROZ_STATIC_ASSERT(offsetof(OBJECTINFO_LIST, wszADsPath) == 260, "OBJECTINFO_LIST path");
VEREROZ_STATIC_ASSERT(offsetof(OBJECTINFO_LIST, pNext) == 2308, "OBJECTINFO_LIST link");
VEREROZ_STATIC_ASSERT(offsetof(OBJECTINFO_LIST, pChildList) == 2312, "OBJECTINFO_LIST children");
VEREROZ_STATIC_ASSERT(offsetof(OBJECTINFO_LIST, pParent) == 2316, "OBJECTINFO_LIST parent");
VEREROZ_STATIC_ASSERT(sizeof(DOMAINTRUSTINFO_LIST) == 56, "DOMAINTRUSTINFO_LIST size");
VEREROZ_STATIC_ASSERT(offsetof(DOMAINTRUSTINFO_LIST, DnsDomainName) == 4, "trust dns");
VEREROZ_STATIC_ASSERT(offsetof(DOMAINTRUSTINFO_LIST, Flags) == 8, "trust flags");
VEREROZ_STATIC_ASSERT(offsetof(DOMAINTRUSTINFO_LIST, ParentIndex) == 12, "trust parent");
VEREROZ_STATIC_ASSERT(offsetof(DOMAINTRUSTINFO_LIST, TrustType) == 16, "trust type");
VEREROZ_STATIC_ASSERT(offsetof(DOMAINTRUSTINFO_LIST, TrustAttributes) == 20, "trust attributes");
VEREROZ_STATIC_ASSERT(offsetof(DOMAINTRUSTINFO_LIST, DomainSid) == 24, "trust sid");
VEREROZ_STATIC_ASSERT(offsetof(DOMAINTRUSTINFO_LIST, DomainGuid) == 28, "trust guid");
VEREROZ_STATIC_ASSERT(offsetof(DOMAINTRUSTINFO_LIST, dwIndex) == 44, "trust index");
VEREROZ_STATIC_ASSERT(offsetof(DOMAINTRUSTINFO_LIST, pNext) == 48, "trust link");
VEREROZ_STATIC_ASSERT(offsetof(DOMAINTRUSTINFO_LIST, pChildList) == 52, "trust children");
#elif UINTPTR_MAX == 0xFFFFFFFFFFFFFFFFu
VEREROZ_STATIC_ASSERT(sizeof(NETNAME_LIST) == 530, "NETNAME_LIST size");
VEREROZ_STATIC_ASSERT(offsetof(NETNAME_LIST, wNameType) == 520, "NETNAME_LIST kind");
VEREROZ_STATIC_ASSERT(offsetof(NETNAME_LIST, pNext) == 522, "NETNAME_LIST link");
VEREROZ_STATIC_ASSERT(sizeof(COMPUTERINFO_LIST) == 532, "COMPUTERINFO_LIST size");
VEREROZ_STATIC_ASSERT(offsetof(COMPUTERINFO_LIST, wszComputerName) == 4, "COMPUTERINFO_LIST name");
VEREROZ_STATIC_ASSERT(offsetof(COMPUTERINFO_LIST, pNext) == 524, "COMPUTERINFO_LIST link");
VEREROZ_STATIC_ASSERT(sizeof(OBJECTINFO_LIST) == 2332, "OBJECTINFO_LIST size");
VEREROZ_STATIC_ASSERT(offsetof(OBJECTINFO_LIST, wszObjectType) == 130, "OBJECTINFO_LIST class");
VEREROZ_STATIC_ASSERT(offsetof(OBJECTINFO_LIST, wszADsPath) == 260, "OBJECTINFO_LIST path");
VEREROZ_STATIC_ASSERT(offsetof(OBJECTINFO_LIST, pNext) == 2308, "OBJECTINFO_LIST link");
VEREROZ_STATIC_ASSERT(offsetof(OBJECTINFO_LIST, pChildList) == 2316, "OBJECTINFO_LIST children");
VEREROZ_STATIC_ASSERT(offsetof(OBJECTINFO_LIST, pParent) == 2324, "OBJECTINFO_LIST parent");
VEREROZ_STATIC_ASSERT(sizeof(DOMAINTRUSTINFO_LIST) == 76, "DOMAINTRUSTINFO_LIST size");
VEREROZ_STATIC_ASSERT(offsetof(DOMAINTRUSTINFO_LIST, DnsDomainName) == 8, "trust dns");
VEREROZ_STATIC_ASSERT(offsetof(DOMAINTRUSTINFO_LIST, Flags) == 16, "trust flags");
VEREROZ_STATIC_ASSERT(offsetof(DOMAINTRUSTINFO_LIST, ParentIndex) == 20, "trust parent");
VEREROZ_STATIC_ASSERT(offsetof(DOMAINTRUSTINFO_LIST, TrustType) == 24, "trust type");
VEREROZ_STATIC_ASSERT(offsetof(DOMAINTRUSTINFO_LIST, TrustAttributes) == 28, "trust attributes");
VEREROZ_STATIC_ASSERT(offsetof(DOMAINTRUSTINFO_LIST, DomainSid) == 32, "trust sid");
VEREROZ_STATIC_ASSERT(offsetof(DOMAINTRUSTINFO_LIST, DomainGuid) == 40, "trust guid");
VEREROZ_STATIC_ASSERT(offsetof(DOMAINTRUSTINFO_LIST, dwIndex) == 56, "trust index");
VEREROZ_STATIC_ASSERT(offsetof(DOMAINTRUSTINFO_LIST, pNext) == 60, "trust link");
VEREROZ_STATIC_ASSERT(offsetof(DOMAINTRUSTINFO_LIST, pChildList) == 68, "trust children");
#endif

/* Ordinal 1 */ VEREROZ_BOOL VEREROZ_CALL EnumDomains(NETNAME_LIST** ppNameList);
/* Ordinal 2 */ VEREROZ_BOOL VEREROZ_CALL EnumServers(const VZ_WCHAR* pcwszDomainName,
                                                      NETNAME_LIST** ppNameList);
/* Ordinal 3 */ VEREROZ_BOOL VEREROZ_CALL FreeNetResources(NETNAME_LIST* pNameList);
/* Ordinal 4 */ int32_t VEREROZ_CALL ConnectToSharedResource(const VZ_WCHAR* pcwszConnectionName,
                                                             const VZ_WCHAR* pcwszUsername,
                                                             const VZ_WCHAR* pcwszPassword,
                                                             const VZ_WCHAR* pcwszRemoteName);
/* Ordinal 5 */ int32_t VEREROZ_CALL IsConnection(uint32_t dwUnused);
/* Ordinal 6: pNetResource is a NETRESOURCEW, or null for the top of the network. */
VEREROZ_BOOL VEREROZ_CALL NewEnumDomains(void* pNetResource, NETNAME_LIST** ppNameList,
                                         uint32_t bAddDomains);
/* Ordinal 7 */ VEREROZ_BOOL VEREROZ_CALL
GetAllDomainControllerInForest(DOMAINTRUSTINFO_LIST** ppDomainTrustList, uint32_t* pdwReserved);
/* Ordinal 8 */ VEREROZ_BOOL VEREROZ_CALL GetAllContainerObjectsForDomain(
    const VZ_WCHAR* pcwszDomainName, const VZ_WCHAR* pcwszUsername, const VZ_WCHAR* pcwszPassword,
    OBJECTINFO_LIST** ppObjectInfoList, VEREROZ_STATUS* pdwError);
/* Ordinal 9 */ VEREROZ_BOOL VEREROZ_CALL DeletObjectInfoList(OBJECTINFO_LIST* pObjectInfoList);
/* Ordinal 10 */ VEREROZ_BOOL VEREROZ_CALL ValidateDomainUser(const VZ_WCHAR* pcwszDomainName,
                                                              const VZ_WCHAR* pcwszUsername,
                                                              const VZ_WCHAR* pcwszPassword,
                                                              VEREROZ_STATUS* pdwError);
/* Ordinal 11 */ void VEREROZ_CALL
DeleteDomainTrustInfoList(DOMAINTRUSTINFO_LIST** ppDomainTrustList);
/* Ordinal 12 */ VEREROZ_BOOL VEREROZ_CALL GetADSPathOfObject(
    const VZ_WCHAR* pcwszDomainName, const VZ_WCHAR* pcwszUsername, const VZ_WCHAR* pcwszPassword,
    VZ_WCHAR* pwszADsPath, uint32_t dwADsPathSize, VEREROZ_STATUS* pdwError);
/* Ordinal 13 */ VEREROZ_BOOL VEREROZ_CALL GetAllComputersForObject(
    const VZ_WCHAR* pcwszDomainName, COMPUTERINFO_LIST** ppComputerList, VEREROZ_STATUS* pdwError);
/* Ordinal 14 */ VEREROZ_BOOL VEREROZ_CALL DeleteComputerList(COMPUTERINFO_LIST** ppComputerList);

#if defined(__cplusplus)
}
#endif

#endif /* VEREROZ_H */
