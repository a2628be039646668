// Network neighbourhood: domains and workgroups, servers, the share check.
#include "eventlog.h"
#include "heap.h"
#include "text.h"
#include "winapi.h"

using namespace vz;

// ---- domain enumeration ----

namespace domainenum {
namespace {

constexpr DWORD kResultBytes = 320000;
constexpr DWORD kAsManyAsFit = 0xFFFFFFFF;
constexpr DWORD kNameUnits = VEREROZ_NAME_LENGTH;
constexpr DWORD kErrorTextBytes = 260;

// The list being extended: the caller's head variable and its last node, so
// that appending never walks the list.
struct NameList {
  NETNAME_LIST** ppHead;
  NETNAME_LIST* pLast;
};

NETNAME_LIST* LastNode(NETNAME_LIST* pNode) {
  while (pNode != nullptr && pNode->pNext != nullptr) pNode = pNode->pNext;
  return pNode;
}

void ReleaseNames(NETNAME_LIST* pNode) {
  while (pNode != nullptr) {
    NETNAME_LIST* pNext = pNode->pNext;
    DeleteObject(pNode);
    pNode = pNext;
  }
}

enum class Added { Yes, Skipped, NoMemory };

// Appends a domain node for pwszName. An entry without a name, or with one
// the node cannot hold whole, is skipped: a cut name names another domain.
// When a node cannot be had after the first, the whole list goes.
Added AddDomain(NameList* pList, const WCHAR* pwszName) {
  if (pwszName == nullptr) {
    VZ_LOGA(LOG_WARNING, "Enum Domains:", "Entry without a name skipped.");
    return Added::Skipped;
  }
  if (WLen(pwszName) >= kNameUnits) {
    char szMessage[1024];
    FmtA(szMessage, "Name longer than 259 characters skipped: %S", pwszName);
    VZ_LOGA(LOG_WARNING, "Enum Domains:", szMessage);
    return Added::Skipped;
  }
  NETNAME_LIST* pNode = NewZeroed<NETNAME_LIST>();
  if (pNode == nullptr) {
    if (*pList->ppHead == nullptr) {
      VZ_LOGA(LOG_ERROR, "Enum Domains", "Not Enough Memory");
    } else {
      VZ_LOGA(LOG_ERROR, "EnumDomains", "Error: Not Enough Memory");
      ReleaseNames(*pList->ppHead);
      *pList->ppHead = nullptr;
    }
    pList->pLast = nullptr;
    return Added::NoMemory;
  }
  VZ_LOGA(LOG_INFO, "Enum Domains:", "Doamins...");
  WCopy(pNode->wszName, kNameUnits, pwszName);
  pNode->wNameType = NETNAME_DOMAIN;
  pNode->pNext = nullptr;
  if (pList->pLast != nullptr)
    pList->pLast->pNext = pNode;
  else
    *pList->ppHead = pNode;
  pList->pLast = pNode;
  return Added::Yes;
}

// The provider's extended error after an answer of ERROR_EXTENDED_ERROR.
void RecordExtendedError() {
  DWORD dwError = 0;
  char szErrorBuf[kErrorTextBytes] = {};
  char szNameBuf[kErrorTextBytes] = {};
  WNetGetLastErrorA(&dwError, szErrorBuf, kErrorTextBytes, szNameBuf, kErrorTextBytes);
  char szMessage[1024];
  FmtA(szMessage, "Extended error (%u), ErrorBuf (%s), MsgBuff (%s)", dwError, szErrorBuf, szNameBuf);
  VZ_LOGA(LOG_ERROR, "Enum Domains:", szMessage);
}

// Opening or reading failed.
void RecordEnumFailure(DWORD dwStatus) {
  char szMessage[1024];
  FmtA(szMessage, "WNetOpenEnumW failed (Err -> %u)", dwStatus);
  VZ_LOGA(LOG_ERROR, "Enum Domains:", szMessage);
  if (dwStatus == ERROR_EXTENDED_ERROR) RecordExtendedError();
}

// One level of the walk down to the LanMan provider's network.
bool EnumDomainLevel(NETRESOURCEW* pNetResource, NameList* pList, uint32_t bAddDomains) {
  VZ_LOGA(LOG_INFO, "Enum Domains", "Start.");
  if (pList->ppHead == nullptr) return false;

  HANDLE hEnum = nullptr;
  DWORD dwResult = WNetOpenEnumW(RESOURCE_GLOBALNET, RESOURCETYPE_ANY, 0, pNetResource, &hEnum);
  if (dwResult != NO_ERROR) {
    RecordEnumFailure(dwResult);
    return false;
  }
  auto* pResources = static_cast<NETRESOURCEW*>(BlockAlloc(kResultBytes));
  if (pResources == nullptr) {
    WNetCloseEnum(hEnum);
    return false;
  }
  WCHAR wszProvider[kNameUnits] = {};
  DWORD cchProvider = kNameUnits;
  if (WNetGetProviderNameW(WNNC_NET_LANMAN, wszProvider, &cchProvider) != NO_ERROR) wszProvider[0] = 0;

  DWORD cEntries = kAsManyAsFit;
  DWORD cbResources = kResultBytes;
  dwResult = WNetEnumResourceW(hEnum, &cEntries, pResources, &cbResources);
  if (dwResult != NO_ERROR && dwResult != ERROR_NO_MORE_ITEMS) {
    RecordEnumFailure(dwResult);
    BlockFree(pResources);
    WNetCloseEnum(hEnum);
    return false;
  }
  if (dwResult == ERROR_NO_MORE_ITEMS) cEntries = 0;

  for (DWORD i = 0; i < cEntries; ++i) {
    NETRESOURCEW* pEntry = &pResources[i];
    bool ok = true;
    if (pEntry->dwDisplayType == RESOURCEDISPLAYTYPE_DOMAIN) {
      if (bAddDomains == 1) ok = AddDomain(pList, pEntry->lpRemoteName) != Added::NoMemory;
    } else if (WEqualsNoCase(pEntry->lpRemoteName, wszProvider)) {
      ok = EnumDomainLevel(pEntry, pList, 1);
    }
    if (!ok) {
      BlockFree(pResources);
      WNetCloseEnum(hEnum);
      return false;
    }
  }
  BlockFree(pResources);
  return WNetCloseEnum(hEnum) == NO_ERROR;
}

}  // namespace
}  // namespace domainenum

VZ_EXPORT VEREROZ_BOOL WINAPI EnumDomains(NETNAME_LIST** ppNameList) {
  using namespace domainenum;
  if (ppNameList == nullptr) return FALSE;
  *ppNameList = nullptr;
  VZ_LOGA(LOG_INFO, "Enum Domains", "Called...");

  WCHAR wszProvider[kNameUnits] = {};
  DWORD cchProvider = kNameUnits;
  if (WNetGetProviderNameW(WNNC_NET_LANMAN, wszProvider, &cchProvider) != NO_ERROR) {
    VZ_LOGA(LOG_ERROR, "Enum Domains", "WNetGetProviderNameW Failed.");
    return FALSE;
  }

  // The provider's top level: its domains and workgroups.
  NETRESOURCEW nrProvider;
  std::memset(&nrProvider, 0, sizeof nrProvider);
  nrProvider.lpProvider = wszProvider;
  HANDLE hEnum = nullptr;
  DWORD dwResult = WNetOpenEnumW(RESOURCE_GLOBALNET, RESOURCETYPE_ANY, 0, &nrProvider, &hEnum);
  char szMessage[1024];
  if (dwResult != NO_ERROR) {
    DWORD dwError = 0;
    char szErrorBuf[kErrorTextBytes];
    char szNameBuf[kErrorTextBytes];
    std::memset(szErrorBuf, 0, sizeof szErrorBuf);
    std::memset(szNameBuf, 0, sizeof szNameBuf);
    WNetGetLastErrorA(&dwError, szErrorBuf, kErrorTextBytes, szNameBuf, kErrorTextBytes);
    FmtA(szMessage, "Enum Domains:WNetOpenEnumW Failed (Err -> %s) (Des -> %s)", szErrorBuf, szNameBuf);
    VZ_LOGA(LOG_ERROR, "Enum Domains", szMessage);
    return FALSE;
  }

  auto* pResources = static_cast<NETRESOURCEW*>(BlockAlloc(kResultBytes));
  if (pResources == nullptr) {
    WNetCloseEnum(hEnum);
    VZ_LOGA(LOG_ERROR, "Enum Domains", "NETRESOURCEW Not enough memory.");
    return FALSE;
  }

  // One read: what does not fit in one buffer is not listed.
  DWORD cEntries = kAsManyAsFit;
  DWORD cbResources = kResultBytes;
  dwResult = WNetEnumResourceW(hEnum, &cEntries, pResources, &cbResources);
  if (dwResult == ERROR_NO_MORE_ITEMS) {
    cEntries = 0;  // a network without domains or workgroups
  } else if (dwResult != NO_ERROR) {
    FmtA(szMessage, "WNetEnumResourceW Failed (Err -> %u)", dwResult);
    VZ_LOGA(LOG_ERROR, "Enum Domains", szMessage);
    if (dwResult == ERROR_EXTENDED_ERROR) RecordExtendedError();
    BlockFree(pResources);
    WNetCloseEnum(hEnum);
    return FALSE;
  }

  NameList list{ppNameList, nullptr};
  for (DWORD i = 0; i < cEntries; ++i) {
    if (AddDomain(&list, pResources[i].lpRemoteName) == Added::NoMemory) {
      BlockFree(pResources);
      WNetCloseEnum(hEnum);
      return FALSE;
    }
  }
  BlockFree(pResources);
  WNetCloseEnum(hEnum);
  VZ_LOGA(LOG_INFO, "Enum Domains", "Successful.");
  return TRUE;
}

VZ_EXPORT VEREROZ_BOOL WINAPI NewEnumDomains(void* pNetResource, NETNAME_LIST** ppNameList,
                                             uint32_t bAddDomains) {
  using namespace domainenum;
  // The names already held stay first; new ones go after the last of them.
  NameList list{ppNameList, ppNameList != nullptr ? LastNode(*ppNameList) : nullptr};
  return EnumDomainLevel(static_cast<NETRESOURCEW*>(pNetResource), &list, bAddDomains) ? TRUE : FALSE;
}

VZ_EXPORT VEREROZ_BOOL WINAPI FreeNetResources(NETNAME_LIST* pNameList) {
  if (pNameList == nullptr) return FALSE;
  domainenum::ReleaseNames(pNameList);
  return TRUE;
}


// ---- server enumeration ----

namespace {

// Servers are appended at the tail the enumeration keeps, so a long browse
// list costs no walk from the head per name.
struct ServerListBuilder {
  NETNAME_LIST** ppHead;
  NETNAME_LIST* pTail;
};

// Deletes every node of the list being built and leaves the head none.
void DiscardServerList(ServerListBuilder* pList) {
  NETNAME_LIST* pNode = *pList->ppHead;
  while (pNode != nullptr) {
    NETNAME_LIST* pNext = pNode->pNext;
    DeleteObject(pNode);
    pNode = pNext;
  }
  *pList->ppHead = nullptr;
  pList->pTail = nullptr;
}

}  // namespace

VZ_EXPORT VEREROZ_BOOL WINAPI EnumServers(const VZ_WCHAR* pcwszDomainName, NETNAME_LIST** ppNameList) {
  if (pcwszDomainName == nullptr || ppNameList == nullptr) return FALSE;
  *ppNameList = nullptr;
  ServerListBuilder list = {ppNameList, nullptr};
  DWORD dwResumeHandle = 0;
  DWORD dwEntriesRead = 0;
  DWORD dwTotalEntries = 0;

  for (;;) {
    LPBYTE pBuffer = nullptr;
    NET_API_STATUS status = NetServerEnum(nullptr, 101, &pBuffer, MAX_PREFERRED_LENGTH, &dwEntriesRead,
                                          &dwTotalEntries, SV_TYPE_SERVER, pcwszDomainName,
                                          &dwResumeHandle);
    if (status != NERR_Success && status != ERROR_MORE_DATA) {
      // An unknown domain or a silent browser: the names so far are the answer.
      if (pBuffer != nullptr) NetApiBufferFree(pBuffer);
      return TRUE;
    }
    if (pBuffer == nullptr) {
      if (status == ERROR_MORE_DATA) continue;
      return TRUE;
    }

    const auto* pInfo = reinterpret_cast<const SERVER_INFO_101*>(pBuffer);
    for (DWORD i = 0; i < dwEntriesRead; ++i) {
      if ((pInfo[i].sv101_type & SV_TYPE_WINDOWS) != 0) continue;
      const WCHAR* pwszName = pInfo[i].sv101_name;
      // A name the node cannot hold whole is left out: cut, it would name
      // another machine or none.
      if (pwszName == nullptr || WLen(pwszName) >= VEREROZ_NAME_LENGTH) continue;

      auto* pNode = NewZeroed<NETNAME_LIST>();
      if (pNode == nullptr) {
        VZ_LOGA(LOG_ERROR, "EnumDomains", "Error: Not Enough Memory");
        DiscardServerList(&list);
        NetApiBufferFree(pBuffer);
        return FALSE;
      }
      WCopy(pNode->wszName, VEREROZ_NAME_LENGTH, pwszName);
      pNode->wNameType = NETNAME_SERVER;
      pNode->pNext = nullptr;
      if (list.pTail == nullptr)
        *ppNameList = pNode;
      else
        list.pTail->pNext = pNode;
      list.pTail = pNode;
    }

    NetApiBufferFree(pBuffer);
    if (status != ERROR_MORE_DATA) return TRUE;
  }
}



// ---- share connection check ----

namespace {

constexpr size_t kRemoteNameUnits = 1000;

}  // namespace

VZ_EXPORT int32_t WINAPI ConnectToSharedResource(const VZ_WCHAR* pcwszConnectionName,
                                                 const VZ_WCHAR* pcwszUsername,
                                                 const VZ_WCHAR* pcwszPassword,
                                                 const VZ_WCHAR* pcwszRemoteName) {
  char szMessage[100];
  DWORD dwResult = NO_ERROR;
  DWORD dwError = NO_ERROR;

  // No name, or one the copy cannot hold whole, is refused here: a cut name
  // could open some other share and answer for it.
  if (pcwszRemoteName == nullptr) {
    dwResult = dwError = ERROR_INVALID_PARAMETER;
  } else if (WLen(pcwszRemoteName) >= kRemoteNameUnits) {
    dwResult = dwError = ERROR_FILENAME_EXCED_RANGE;
  } else {
    WCHAR wszRemoteName[kRemoteNameUnits];
    FmtW(wszRemoteName, VZ_W("%s"), pcwszRemoteName);

    NETRESOURCEW nr;
    nr.dwScope = RESOURCE_GLOBALNET;
    nr.dwType = RESOURCETYPE_ANY;
    nr.dwDisplayType = 0;
    nr.dwUsage = RESOURCEUSAGE_CONNECTABLE;
    nr.lpLocalName = nullptr;
    nr.lpRemoteName = wszRemoteName;
    nr.lpComment = nullptr;
    nr.lpProvider = nullptr;
    dwResult = WNetAddConnection2W(&nr, pcwszPassword, pcwszUsername, 0);
    if (dwResult != NO_ERROR) dwError = GetLastError();
  }

  if (dwResult != NO_ERROR) {
    FmtA(szMessage, "Error: %d", dwError);
    VZ_LOGA(LOG_ERROR, "ConnectToSharedResource", szMessage);
  }

  WNetCancelConnection2W(pcwszConnectionName, CONNECT_UPDATE_PROFILE, FALSE);
  return dwResult == NO_ERROR ? 1 : 0;
}

VZ_EXPORT int32_t WINAPI IsConnection(uint32_t /*dwUnused*/) {
  VZ_LOGA(LOG_INFO, "IsConnection", "Entry.");
  VZ_LOGA(LOG_INFO, "IsConnection", "Exit.");
  return 0;
}

