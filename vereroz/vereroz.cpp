// Network neighbourhood: domains and workgroups, servers, the share check.
#include "eventlog.h"
#include "heap.h"
#include "text.h"
#include "winapi.h"

using namespace vz;

// ---- domain enumeration ----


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

