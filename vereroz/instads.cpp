// Trust forest and directory queries.
#include "eventlog.h"
#include "heap.h"
#include "text.h"
#include "winapi.h"

using namespace vz;

// ---- domain trust list ----

#include "trusts.h"

namespace vz {
namespace {

// A record with values. The 4096-byte message lives in this frame only, so
// the tree walk, which recurses once per level, keeps its own frames small.
__attribute__((noinline)) void TrustRecordF(DWORD level, const char* label, const char* file,
                                            int line, const char* format,
                                            std::initializer_list<FmtArg> args) {
  char message[4096];
  FormatA(message, sizeof message, format, args);
  RecordA(level, label, file, line, message);
}

#define VZ_TRUST_LOGF(level, label, format, ...) \
  TrustRecordF((level), (label), __FILE_NAME__, __LINE__, (format), {__VA_ARGS__})

// What a record shows for a domain: its DNS name; a down-level domain has
// none and shows its NetBIOS name.
const WCHAR* ShownName(const WCHAR* dns, const WCHAR* netbios) {
  if (dns != nullptr && *dns != 0) return dns;
  if (netbios != nullptr && *netbios != 0) return netbios;
  return VZ_W("(none)");
}

const WCHAR* ShownName(const DOMAINTRUSTINFO_LIST* node) {
  return ShownName(node->DnsDomainName, node->NetbiosDomainName);
}

void FreeTrustNode(DOMAINTRUSTINFO_LIST* node) {
  BlockFree(node->DnsDomainName);
  BlockFree(node->NetbiosDomainName);
  BlockFree(node);
}

// A new zeroed node holding copies of both names; on failure nothing is left
// allocated and *ppNode is untouched.
DOMAINTRUSTINFO_LIST* NewTrustNode(const char* label, const WCHAR* netbios, const WCHAR* dns) {
  auto* node = static_cast<DOMAINTRUSTINFO_LIST*>(BlockAlloc(sizeof(DOMAINTRUSTINFO_LIST)));
  if (node == nullptr) {
    VZ_LOGA(LOG_ERROR, label, "malloc DOMAINTRUSTINFO_LIST failed");
    return nullptr;
  }
  std::memset(node, 0, sizeof *node);
  node->NetbiosDomainName = netbios != nullptr ? BlockDup(netbios) : nullptr;
  if (node->NetbiosDomainName == nullptr) {
    VZ_LOGA(LOG_ERROR, label, "_tcsdup failed copying NetbiosDomainName");
    BlockFree(node);
    return nullptr;
  }
  if (dns != nullptr) {
    node->DnsDomainName = BlockDup(dns);
    if (node->DnsDomainName == nullptr) {
      VZ_LOGA(LOG_ERROR, label, "_tcsdup failed copying DnsDomainName");
      BlockFree(node->NetbiosDomainName);
      BlockFree(node);
      return nullptr;
    }
  }
  return node;
}

}  // namespace

bool FillDomainTrustInfo(const DS_DOMAIN_TRUSTSW* pDomains, ULONG ulIndex,
                         DOMAINTRUSTINFO_LIST** ppNode) {
  VZ_LOGA(LOG_INFO, "FillDomainTrustInfo", "Start");
  if (pDomains == nullptr || ppNode == nullptr) {
    VZ_LOGA(LOG_ERROR, "FillDomainTrustInfo", "Invalid input parameter");
    return false;
  }
  const DS_DOMAIN_TRUSTSW& domain = pDomains[ulIndex];
  DOMAINTRUSTINFO_LIST* node =
      NewTrustNode("FillDomainTrustInfo", domain.NetbiosDomainName, domain.DnsDomainName);
  if (node == nullptr) return false;
  node->ParentIndex = domain.ParentIndex;
  node->Flags = domain.Flags;
  node->dwIndex = ulIndex;
  *ppNode = node;
  VZ_LOGA(LOG_INFO, "FillDomainTrustInfo", "Exit");
  return true;
}

bool FillDomainTrustInfoRoot(const DOMAINTRUSTINFO_LIST* pSource, DOMAINTRUSTINFO_LIST** ppNode) {
  VZ_LOGA(LOG_INFO, "FillDomainTrustInfoRoot", "Start");
  if (pSource == nullptr || ppNode == nullptr) {
    VZ_LOGA(LOG_ERROR, "FillDomainTrustInfoRoot", "Invalid input parameter");
    return false;
  }
  DOMAINTRUSTINFO_LIST* node =
      NewTrustNode("FillDomainTrustInfoRoot", pSource->NetbiosDomainName, pSource->DnsDomainName);
  if (node == nullptr) return false;
  node->ParentIndex = pSource->ParentIndex;
  node->Flags = pSource->Flags;
  node->dwIndex = pSource->dwIndex;
  *ppNode = node;
  VZ_LOGA(LOG_INFO, "FillDomainTrustInfoRoot", "Exit");
  return true;
}

// Removes the first node with that index; the node's children are not
// followed (only the flat list, which has none, is ever given).
bool DeleteDomainTrustNode(DOMAINTRUSTINFO_LIST** ppList, DWORD dwIndex) {
  VZ_LOGA(LOG_INFO, "DeleteDomainTrustNode", "Entry");
  if (ppList == nullptr) {
    VZ_LOGA(LOG_ERROR, "DeleteDomainTrustNode", "Invalid Parameters");
    return false;
  }
  DOMAINTRUSTINFO_LIST* head = *ppList;
  if (head == nullptr) {
    VZ_LOGA(LOG_INFO, "DeleteDomainTrustNode", "List Is Empty");
    return true;
  }
  if (head->dwIndex == dwIndex) {
    VZ_LOGA(LOG_INFO, "DeleteDomainTrustNode", "Root node Is deleted");
    *ppList = head->pNext;
    FreeTrustNode(head);
    VZ_LOGA(LOG_INFO, "DeleteDomainTrustNode", "Exit");
    return true;
  }
  VZ_LOGA(LOG_INFO, "DeleteDomainTrustNode", "next node is deleted");
  for (DOMAINTRUSTINFO_LIST* prev = head; prev->pNext != nullptr; prev = prev->pNext) {
    DOMAINTRUSTINFO_LIST* node = prev->pNext;
    if (node->dwIndex != dwIndex) continue;
    prev->pNext = node->pNext;
    node->pNext = nullptr;
    FreeTrustNode(node);
    VZ_LOGA(LOG_INFO, "DeleteDomainTrustNode", "Exit");
    return true;
  }
  VZ_LOGA(LOG_ERROR, "DeleteDomainTrustNode", "DeleteDomainTrustNode failed or node not found");
  return false;
}

}  // namespace vz

// Depth first: a domain's children go before the domain, siblings in order.
VZ_EXPORT void WINAPI DeleteDomainTrustInfoList(DOMAINTRUSTINFO_LIST** ppDomainTrustList) {
  VZ_LOGA(LOG_INFO, "DeleteDomainTrustInfoList", "Start");
  if (ppDomainTrustList == nullptr) {
    VZ_LOGA(LOG_ERROR, "DeleteDomainTrustInfoList", "Invalid parameter");
    return;
  }
  DOMAINTRUSTINFO_LIST* node = *ppDomainTrustList;
  while (node != nullptr) {
    if (node->pChildList != nullptr) DeleteDomainTrustInfoList(&node->pChildList);
    DOMAINTRUSTINFO_LIST* next = node->pNext;
    FreeTrustNode(node);
    node = next;
  }
  *ppDomainTrustList = nullptr;
  VZ_LOGA(LOG_INFO, "DeleteDomainTrustInfoList", "Exit.");
}

// ---- forest discovery ----

namespace vz {
namespace {

// Every domain of the forest and every domain with a direct trust.
constexpr ULONG kTrustsAsked = DS_DOMAIN_IN_FOREST | DS_DOMAIN_DIRECT_OUTBOUND | DS_DOMAIN_DIRECT_INBOUND;

// A tree root of the forest, or an outside domain trusted directly either way.
bool IsRootDomain(ULONG flags) {
  if (flags & DS_DOMAIN_TREE_ROOT) return true;
  return !(flags & DS_DOMAIN_IN_FOREST) &&
         (flags & (DS_DOMAIN_DIRECT_INBOUND | DS_DOMAIN_DIRECT_OUTBOUND)) != 0;
}

bool IsChildDomain(const DOMAINTRUSTINFO_LIST* candidate, const DOMAINTRUSTINFO_LIST* parent) {
  return !(candidate->Flags & DS_DOMAIN_TREE_ROOT) && (candidate->Flags & DS_DOMAIN_IN_FOREST) &&
         candidate->ParentIndex == parent->dwIndex;
}

}  // namespace

bool GetTrustedDomains(ULONG* pulCount, DOMAINTRUSTINFO_LIST** ppList) {
  VZ_LOGA(LOG_INFO, "GetTrustedDomains", "Start");
  if (pulCount == nullptr || ppList == nullptr) {
    VZ_LOGA(LOG_ERROR, "GetTrustedDomains", "GetTrustedDomains failed. Invalid parameters.");
    return false;
  }
  PDS_DOMAIN_TRUSTSW pDomains = nullptr;
  ULONG ulCount = 0;
  DWORD dwResult = DsEnumerateDomainTrustsW(nullptr, kTrustsAsked, &pDomains, &ulCount);
  if (dwResult != ERROR_SUCCESS) {
    VZ_TRUST_LOGF(LOG_ERROR, "GetTrustedDomains", "DsEnumerateDomainTrusts failed (Error Code %d)",
                  dwResult);
    return false;
  }
  if (ulCount == 0) {
    VZ_LOGA(LOG_INFO, "GetTrustedDomains", "No trust entries found");
    NetApiBufferFree(pDomains);
    *ppList = nullptr;
    *pulCount = 0;
    return true;
  }
  VZ_TRUST_LOGF(LOG_INFO, "GetTrustedDomains", "Total Trusted Domain found: %d", ulCount);
  DOMAINTRUSTINFO_LIST* head = nullptr;
  DOMAINTRUSTINFO_LIST** tail = &head;
  for (ULONG i = 0; i < ulCount; ++i) {
    VZ_TRUST_LOGF(LOG_INFO, "GetTrustedDomains", "Found TRUSTED DOMAIN: %S",
                  ShownName(pDomains[i].DnsDomainName, pDomains[i].NetbiosDomainName));
    DOMAINTRUSTINFO_LIST* node = nullptr;
    if (!FillDomainTrustInfo(pDomains, i, &node)) {
      VZ_LOGA(LOG_ERROR, "GetTrustedDomains", "FillDomainTrustInfo falied.");
      DeleteDomainTrustInfoList(&head);
      NetApiBufferFree(pDomains);
      return false;
    }
    *tail = node;
    tail = &node->pNext;
  }
  *ppList = head;
  *pulCount = ulCount;
  NetApiBufferFree(pDomains);
  VZ_LOGA(LOG_INFO, "GetTrustedDomains", "Exit");
  return true;
}

// Moves the roots out of the flat list: copies go to the root list, in flat
// list order, and the roots' own nodes are removed.
bool GetTrusedRootDomains(DOMAINTRUSTINFO_LIST** ppRoots, DOMAINTRUSTINFO_LIST** ppList,
                          ULONG ulCount) {
  VZ_LOGA(LOG_INFO, "GetTrusedRootDomains", "Start");
  if (ppRoots == nullptr || ppList == nullptr) {
    VZ_LOGA(LOG_ERROR, "GetTrusedRootDomains", "Invalid parameters");
    return false;
  }
  DOMAINTRUSTINFO_LIST* roots = nullptr;
  DOMAINTRUSTINFO_LIST** tail = &roots;
  DOMAINTRUSTINFO_LIST* node = *ppList;
  for (ULONG i = 0; node != nullptr && i < ulCount; ++i) {
    DOMAINTRUSTINFO_LIST* next = node->pNext;
    if (!IsRootDomain(node->Flags)) {
      node = next;
      continue;
    }
    VZ_TRUST_LOGF(LOG_INFO, "GetTrusedRootDomains", "ROOT domain %S found", ShownName(node));
    DOMAINTRUSTINFO_LIST* copy = nullptr;
    if (!FillDomainTrustInfoRoot(node, &copy)) {
      VZ_LOGA(LOG_ERROR, "GetTrusedRootDomains", "FillDomainTrustInfo falied");
      DeleteDomainTrustInfoList(&roots);
      return false;
    }
    *tail = copy;
    tail = &copy->pNext;
    if (!DeleteDomainTrustNode(ppList, node->dwIndex)) {
      VZ_LOGA(LOG_ERROR, "GetTrusedRootDomains", "DeleteDomainTrustNode failed");
      DeleteDomainTrustInfoList(&roots);
      return false;
    }
    node = next;
  }
  *ppRoots = roots;
  VZ_LOGA(LOG_INFO, "GetTrusedRootDomains", "Exit");
  return true;
}

// Gives every parent of the list copies of its children from the candidates,
// then descends; a subtree is complete before its next sibling is examined.
bool CreateTrustedDomainTree(DOMAINTRUSTINFO_LIST** TrustedRootDomains,
                             const DOMAINTRUSTINFO_LIST* pCandidates) {
  VZ_LOGA(LOG_INFO, "CreateTrustedDomainTree", "Start.");
  if (TrustedRootDomains == nullptr) {
    VZ_LOGA(LOG_ERROR, "CreateTrustedDomainTree", "Invalid Params.");
    return false;
  }
  if (*TrustedRootDomains == nullptr) {
    VZ_LOGA(LOG_ERROR, "CreateTrustedDomainTree", "*TrustedRootDomains is NULL");
    return false;
  }
  for (DOMAINTRUSTINFO_LIST* parent = *TrustedRootDomains; parent != nullptr; parent = parent->pNext) {
    VZ_TRUST_LOGF(LOG_INFO, "CreateTrustedDomainTree", "Checking for Parent Domain: %S",
                  ShownName(parent));
    DOMAINTRUSTINFO_LIST** tail = &parent->pChildList;
    while (*tail != nullptr) tail = &(*tail)->pNext;
    for (const DOMAINTRUSTINFO_LIST* candidate = pCandidates; candidate != nullptr;
         candidate = candidate->pNext) {
      VZ_TRUST_LOGF(LOG_INFO, "CreateTrustedDomainTree", "Current Child Domain: %S",
                    ShownName(candidate));
      if (!IsChildDomain(candidate, parent)) continue;
      VZ_TRUST_LOGF(LOG_INFO, "CreateTrustedDomainTree", "Found Child: %S for Parent Domain: %S",
                    ShownName(candidate), ShownName(parent));
      DOMAINTRUSTINFO_LIST* copy = nullptr;
      if (!FillDomainTrustInfoRoot(candidate, &copy)) {
        VZ_LOGA(LOG_ERROR, "CreateTrustedDomainTree", "FillDomainTrustInfoRoot Failed");
        return false;
      }
      copy->pChildList = nullptr;
      copy->pNext = nullptr;
      *tail = copy;
      tail = &copy->pNext;
    }
    if (parent->pChildList != nullptr) {
      VZ_TRUST_LOGF(LOG_INFO, "CreateTrustedDomainTree",
                    "Calling CreateTrustedDomainTree for Child: %S", ShownName(parent->pChildList));
      if (!CreateTrustedDomainTree(&parent->pChildList, pCandidates)) {
        VZ_LOGA(LOG_ERROR, "CreateTrustedDomainTree", "CreateTrustedDomainTree failed");
        return false;
      }
    }
  }
  VZ_LOGA(LOG_INFO, "CreateTrustedDomainTree", "Exit");
  return true;
}

}  // namespace vz

VZ_EXPORT VEREROZ_BOOL WINAPI GetAllDomainControllerInForest(DOMAINTRUSTINFO_LIST** ppDomainTrustList,
                                                             uint32_t* pdwReserved) {
  VZ_LOGA(LOG_INFO, "GetAllDomainControllerInForest", "Start");
  if (ppDomainTrustList == nullptr || pdwReserved == nullptr) {
    VZ_LOGA(LOG_ERROR, "GetAllDomainControllerInForest", "Input paramter is NULL");
    return 0;
  }
  *pdwReserved = 0;
  ULONG ulCount = 0;
  DOMAINTRUSTINFO_LIST* pTrusted = nullptr;
  if (!GetTrustedDomains(&ulCount, &pTrusted)) {
    VZ_LOGA(LOG_ERROR, "GetAllDomainControllerInForest", "GetTrustedDomains failed");
    return 0;
  }
  DOMAINTRUSTINFO_LIST* pRoots = nullptr;
  if (!GetTrusedRootDomains(&pRoots, &pTrusted, ulCount)) {
    DeleteDomainTrustInfoList(&pTrusted);
    VZ_LOGA(LOG_ERROR, "GetAllDomainControllerInForest", "GetTrusedRootDomains failed");
    return 0;
  }
  if (!CreateTrustedDomainTree(&pRoots, pTrusted)) {
    DeleteDomainTrustInfoList(&pRoots);
    DeleteDomainTrustInfoList(&pTrusted);
    VZ_LOGA(LOG_ERROR, "GetAllDomainControllerInForest", "CreateTrustedDomainTree failed");
    return 0;
  }
  *ppDomainTrustList = pRoots;
  DeleteDomainTrustInfoList(&pTrusted);
  VZ_LOGA(LOG_INFO, "GetAllDomainControllerInForest", "Exit");
  return 1;
}

// ---- directory binding conventions ----


// ---- domain user validation ----


// ---- object path lookup ----


// ---- computer enumeration ----


// ---- container enumeration ----

