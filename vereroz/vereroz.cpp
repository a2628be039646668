// Network neighbourhood: domains and workgroups, servers, the share check.
#define VZ_RECORD_FILE "vereroz.cpp"

#include "descent.h"
#include "eventlog.h"
#include "handles.h"
#include "heap.h"
#include "lists.h"
#include "text.h"
#include "winapi.h"

using namespace vz;

namespace {

// The neighbourhood's records with values are cut at 1024 bytes.
constexpr size_t kNoteBytes = 1024;

constexpr char kEnumLabel[] = "Enum Domains";
constexpr char kEnumNoteLabel[] = "Enum Domains:";
constexpr char kEnumDomainsLabel[] = "EnumDomains";
constexpr char kConnectLabel[] = "ConnectToSharedResource";
constexpr char kIsConnectionLabel[] = "IsConnection";

}  // namespace

// ---- domain enumeration ----

namespace domainenum {
namespace {

constexpr DWORD kResultBytes = 320000;
constexpr DWORD kAsManyAsFit = 0xFFFFFFFF;
constexpr DWORD kNameUnits = VEREROZ_NAME_LENGTH;
constexpr DWORD kErrorTextBytes = 260;

using NameList = NodeList<NETNAME_LIST>;

// Deletes every node of the list being built and leaves the head none.
void DiscardNames(NameList* pList) {
  DeleteChain(*pList->head);
  *pList->head = nullptr;
  pList->tail = nullptr;
}

enum class Added { Yes, Skipped, NoMemory };

// Appends a domain node for pwszName. An entry without a name, or with one
// the node cannot hold whole, is skipped: a cut name names another domain.
// When a node cannot be had after the first, the whole list goes.
Added AddDomain(NameList* pList, const WCHAR* pwszName) {
  if (pwszName == nullptr) {
    VZ_LOGA(LOG_WARNING, kEnumNoteLabel, "Entry without a name skipped.");
    return Added::Skipped;
  }
  if (WLen(pwszName) >= kNameUnits) {
    VZ_LOGF(LOG_WARNING, kEnumNoteLabel, kNoteBytes, "Name longer than 259 characters skipped: %S",
            pwszName);
    return Added::Skipped;
  }
  NETNAME_LIST* pNode = AddNewNode(pList);
  if (pNode == nullptr) {
    if (*pList->head == nullptr) {
      VZ_LOGA(LOG_ERROR, kEnumLabel, "Not Enough Memory");
    } else {
      VZ_LOGA(LOG_ERROR, kEnumDomainsLabel, "Error: Not Enough Memory");
      DiscardNames(pList);
    }
    pList->tail = nullptr;
    return Added::NoMemory;
  }
  VZ_LOGA(LOG_INFO, kEnumNoteLabel, "Doamins...");
  WCopy(pNode->wszName, kNameUnits, pwszName);
  pNode->wNameType = NETNAME_DOMAIN;
  return Added::Yes;
}

// The provider's last error: its code, its text and the provider's name.
struct ProviderError {
  DWORD dwError = 0;
  char szErrorBuf[kErrorTextBytes] = {};
  char szNameBuf[kErrorTextBytes] = {};
};

void ReadProviderError(ProviderError* pError) {
  WNetGetLastErrorA(&pError->dwError, pError->szErrorBuf, kErrorTextBytes, pError->szNameBuf,
                    kErrorTextBytes);
}

// The provider's extended error after an answer of ERROR_EXTENDED_ERROR.
void RecordExtendedError() {
  ProviderError e;
  ReadProviderError(&e);
  VZ_LOGF(LOG_ERROR, kEnumNoteLabel, kNoteBytes, "Extended error (%u), ErrorBuf (%s), MsgBuff (%s)",
          e.dwError, e.szErrorBuf, e.szNameBuf);
}

// Opening or reading failed.
void RecordEnumFailure(DWORD dwStatus) {
  VZ_LOGF(LOG_ERROR, kEnumNoteLabel, kNoteBytes, "WNetOpenEnumW failed (Err -> %u)", dwStatus);
  if (dwStatus == ERROR_EXTENDED_ERROR) RecordExtendedError();
}

// The LanMan provider's name; false when the platform has none.
bool LanManProvider(WCHAR (&wszProvider)[kNameUnits]) {
  DWORD cchProvider = kNameUnits;
  return WNetGetProviderNameW(WNNC_NET_LANMAN, wszProvider, &cchProvider) == NO_ERROR;
}

// One read of an open enumeration: what does not fit in one buffer is not
// listed; an enumeration without entries reads none. False, after the
// caller's failure records, when the read fails.
bool ReadEntries(const WNetEnumHandle& hEnum, const BlockPtr<NETRESOURCEW>& pResources,
                 DWORD* pcEntries, void (*recordFailure)(DWORD)) {
  DWORD cEntries = kAsManyAsFit;
  DWORD cbResources = kResultBytes;
  DWORD dwResult = WNetEnumResourceW(hEnum.Get(), &cEntries, pResources.Get(), &cbResources);
  if (dwResult != NO_ERROR && dwResult != ERROR_NO_MORE_ITEMS) {
    recordFailure(dwResult);
    return false;
  }
  *pcEntries = dwResult == ERROR_NO_MORE_ITEMS ? 0 : cEntries;
  return true;
}

// A network already on the way down is skipped, with a warning: a network
// that lists itself would be walked again without end.
bool SkipOnTheWay(const Descent* way, const WCHAR* pwszName) {
  if (!OnTheWay(way, pwszName)) return false;
  VZ_LOGF(LOG_WARNING, kEnumNoteLabel, kNoteBytes, "Network already on the way down skipped: %S",
          pwszName);
  return true;
}

// One level of the walk down to the LanMan provider's network; way holds the
// networks above, this one first.
bool EnumDomainLevel(NETRESOURCEW* pNetResource, NameList* pList, uint32_t bAddDomains,
                     const Descent* way) {
  VZ_LOGA(LOG_INFO, kEnumLabel, "Start.");
  if (pList->head == nullptr) return false;

  WNetEnumHandle hEnum;
  DWORD dwResult =
      WNetOpenEnumW(RESOURCE_GLOBALNET, RESOURCETYPE_ANY, 0, pNetResource, hEnum.Out());
  if (dwResult != NO_ERROR) {
    RecordEnumFailure(dwResult);
    return false;
  }
  BlockPtr<NETRESOURCEW> pResources(kResultBytes);
  if (!pResources) return false;
  WCHAR wszProvider[kNameUnits] = {};
  if (!LanManProvider(wszProvider)) wszProvider[0] = 0;

  DWORD cEntries = 0;
  if (!ReadEntries(hEnum, pResources, &cEntries, RecordEnumFailure)) return false;
  for (DWORD i = 0; i < cEntries; ++i) {
    NETRESOURCEW* pEntry = &pResources[i];
    bool ok = true;
    if (pEntry->dwDisplayType == RESOURCEDISPLAYTYPE_DOMAIN) {
      if (bAddDomains == 1) ok = AddDomain(pList, pEntry->lpRemoteName) != Added::NoMemory;
    } else if (WEqualsNoCase(pEntry->lpRemoteName, wszProvider) &&
               !SkipOnTheWay(way, pEntry->lpRemoteName)) {
      const Descent here = Beneath(way, pEntry->lpRemoteName);
      ok = EnumDomainLevel(pEntry, pList, 1, &here);
    }
    if (!ok) return false;
  }
  pResources.Reset();
  return hEnum.Close() == NO_ERROR;
}

// Opening the provider's top level failed: the provider's own error texts.
void RecordTopLevelOpenFailure() {
  ProviderError e;
  ReadProviderError(&e);
  VZ_LOGF(LOG_ERROR, kEnumLabel, kNoteBytes,
          "Enum Domains:WNetOpenEnumW Failed (Err -> %s) (Des -> %s)", e.szErrorBuf, e.szNameBuf);
}

// Reading the provider's top level failed.
void RecordTopLevelReadFailure(DWORD dwStatus) {
  VZ_LOGF(LOG_ERROR, kEnumLabel, kNoteBytes, "WNetEnumResourceW Failed (Err -> %u)", dwStatus);
  if (dwStatus == ERROR_EXTENDED_ERROR) RecordExtendedError();
}

}  // namespace
}  // namespace domainenum

VZ_EXPORT VEREROZ_BOOL WINAPI EnumDomains(NETNAME_LIST** ppNameList) {
  using namespace domainenum;
  if (ppNameList == nullptr) return FALSE;
  *ppNameList = nullptr;
  VZ_LOGA(LOG_INFO, kEnumLabel, "Called...");

  WCHAR wszProvider[kNameUnits] = {};
  if (!LanManProvider(wszProvider)) {
    VZ_LOGA(LOG_ERROR, kEnumLabel, "WNetGetProviderNameW Failed.");
    return FALSE;
  }

  // The provider's top level: its domains and workgroups.
  NETRESOURCEW nrProvider;
  std::memset(&nrProvider, 0, sizeof nrProvider);
  nrProvider.lpProvider = wszProvider;
  WNetEnumHandle hEnum;
  if (WNetOpenEnumW(RESOURCE_GLOBALNET, RESOURCETYPE_ANY, 0, &nrProvider, hEnum.Out()) !=
      NO_ERROR) {
    RecordTopLevelOpenFailure();
    return FALSE;
  }
  BlockPtr<NETRESOURCEW> pResources(kResultBytes);
  if (!pResources) {
    hEnum.Close();
    VZ_LOGA(LOG_ERROR, kEnumLabel, "NETRESOURCEW Not enough memory.");
    return FALSE;
  }
  DWORD cEntries = 0;
  if (!ReadEntries(hEnum, pResources, &cEntries, RecordTopLevelReadFailure)) return FALSE;

  NameList list{ppNameList, nullptr};
  for (DWORD i = 0; i < cEntries; ++i)
    if (AddDomain(&list, pResources[i].lpRemoteName) == Added::NoMemory) return FALSE;
  pResources.Reset();
  hEnum.Close();
  VZ_LOGA(LOG_INFO, kEnumLabel, "Successful.");
  return TRUE;
}

VZ_EXPORT VEREROZ_BOOL WINAPI NewEnumDomains(void* pNetResource, NETNAME_LIST** ppNameList,
                                             uint32_t bAddDomains) {
  using namespace domainenum;
  // The names already held stay first; new ones go after the last of them.
  NameList list{ppNameList, ppNameList != nullptr ? LastNode(*ppNameList) : nullptr};
  // The container the walk starts in: a record naming a provider alone is
  // that provider's network.
  auto* pStart = static_cast<NETRESOURCEW*>(pNetResource);
  const WCHAR* pwszStart = nullptr;
  if (pStart != nullptr) {
    bool named = pStart->lpRemoteName != nullptr && pStart->lpRemoteName[0] != 0;
    pwszStart = named ? pStart->lpRemoteName : pStart->lpProvider;
  }
  const Descent top = Beneath(nullptr, pwszStart);
  return EnumDomainLevel(pStart, &list, bAddDomains, &top) ? TRUE : FALSE;
}

VZ_EXPORT VEREROZ_BOOL WINAPI FreeNetResources(NETNAME_LIST* pNameList) {
  if (pNameList == nullptr) return FALSE;
  DeleteChain(pNameList);
  return TRUE;
}

// ---- server enumeration ----

namespace {

// A browser that answers "more data" without moving on is asked once more
// (a list can change between calls); a second such answer in a row ends the
// enumeration with the names gathered, where asking again would go on for ever.
constexpr int kStalledAnswersTolerated = 1;

// Appends a node per listed server of one answer at the tail the
// enumeration keeps. False, with the record, when a node cannot be had: the
// whole list is then deleted and the head left none.
bool AddServers(const SERVER_INFO_101* pInfo, DWORD dwEntriesRead, domainenum::NameList* pList) {
  for (DWORD i = 0; i < dwEntriesRead; ++i) {
    if ((pInfo[i].sv101_type & SV_TYPE_WINDOWS) != 0) continue;
    const WCHAR* pwszName = pInfo[i].sv101_name;
    // A name the node cannot hold whole is left out: cut, it would name
    // another machine or none.
    if (pwszName == nullptr || WLen(pwszName) >= VEREROZ_NAME_LENGTH) continue;

    NETNAME_LIST* pNode = AddNewNode(pList);
    if (pNode == nullptr) {
      VZ_LOGA(LOG_ERROR, kEnumDomainsLabel, "Error: Not Enough Memory");
      domainenum::DiscardNames(pList);
      return false;
    }
    WCopy(pNode->wszName, VEREROZ_NAME_LENGTH, pwszName);
    pNode->wNameType = NETNAME_SERVER;
  }
  return true;
}

}  // namespace

VZ_EXPORT VEREROZ_BOOL WINAPI EnumServers(const VZ_WCHAR* pcwszDomainName,
                                          NETNAME_LIST** ppNameList) {
  if (pcwszDomainName == nullptr || ppNameList == nullptr) return FALSE;
  *ppNameList = nullptr;
  domainenum::NameList list = {ppNameList, nullptr};
  DWORD dwResumeHandle = 0;
  DWORD dwEntriesRead = 0;
  DWORD dwTotalEntries = 0;
  int stalled = 0;

  for (;;) {
    NetApiPtr<> buffer;
    const DWORD dwResumedAt = dwResumeHandle;
    NET_API_STATUS status =
        NetServerEnum(nullptr, 101, buffer.Out(), MAX_PREFERRED_LENGTH, &dwEntriesRead,
                      &dwTotalEntries, SV_TYPE_SERVER, pcwszDomainName, &dwResumeHandle);
    // An unknown domain or a silent browser: the names so far are the answer.
    if (status != NERR_Success && status != ERROR_MORE_DATA) return TRUE;
    if (status == ERROR_MORE_DATA) {
      bool moved = (buffer && dwEntriesRead != 0) || dwResumeHandle != dwResumedAt;
      stalled = moved ? 0 : stalled + 1;
      if (stalled > kStalledAnswersTolerated) return TRUE;
    }
    if (!buffer) {
      if (status == ERROR_MORE_DATA) continue;
      return TRUE;
    }
    if (!AddServers(buffer.As<SERVER_INFO_101>(), dwEntriesRead, &list)) return FALSE;
    buffer.Reset();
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
    VZ_LOGF(LOG_ERROR, kConnectLabel, kNoteBytes, "Error: %d", dwError);
  }

  // A connection this check made must not outlive it: one that will not
  // close on request (files still open on it) is closed by force.
  if (WNetCancelConnection2W(pcwszConnectionName, CONNECT_UPDATE_PROFILE, FALSE) != NO_ERROR &&
      dwResult == NO_ERROR)
    WNetCancelConnection2W(pcwszConnectionName, CONNECT_UPDATE_PROFILE, TRUE);
  return dwResult == NO_ERROR ? 1 : 0;
}

VZ_EXPORT int32_t WINAPI IsConnection(uint32_t /*dwUnused*/) {
  VZ_LOGA(LOG_INFO, kIsConnectionLabel, "Entry.");
  VZ_LOGA(LOG_INFO, kIsConnectionLabel, "Exit.");
  return 0;
}
