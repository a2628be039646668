// The trust list and the forest: trust nodes made from trust records and
// from other nodes, removed by index and released (DeleteDomainTrustInfoList),
// and GetAllDomainControllerInForest: the flat list, its roots, the tree.
#define VZ_RECORD_FILE "instads.cpp"

#include "eventlog.h"
#include "handles.h"
#include "heap.h"
#include "lists.h"
#include "text.h"
#include "trusts.h"
#include "winapi.h"

using namespace vz;

namespace {

constexpr char kFillLabel[] = "FillDomainTrustInfo";
constexpr char kFillRootLabel[] = "FillDomainTrustInfoRoot";
constexpr char kDeleteNodeLabel[] = "DeleteDomainTrustNode";
constexpr char kDeleteListLabel[] = "DeleteDomainTrustInfoList";
constexpr char kTrustedLabel[] = "GetTrustedDomains";
constexpr char kRootsLabel[] = "GetTrusedRootDomains";
constexpr char kTreeLabel[] = "CreateTrustedDomainTree";
constexpr char kForestLabel[] = "GetAllDomainControllerInForest";

}  // namespace

// ---- domain trust list ----

namespace vz {
namespace {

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

// Links node after last, or as *first when the list is empty; answers the new
// last node. Links are written by value: on 64-bit builds they are not
// pointer-aligned, so no pointer to a link is ever formed.
DOMAINTRUSTINFO_LIST* Link(DOMAINTRUSTINFO_LIST* last, DOMAINTRUSTINFO_LIST* node,
                           DOMAINTRUSTINFO_LIST** first) {
  if (last == nullptr) {
    *first = node;
  } else {
    last->pNext = node;
  }
  return node;
}

}  // namespace

bool FillDomainTrustInfo(const DS_DOMAIN_TRUSTSW* pDomains, ULONG ulIndex,
                         DOMAINTRUSTINFO_LIST** ppNode) {
  VZ_LOGA(LOG_INFO, kFillLabel, "Start");
  if (pDomains == nullptr || ppNode == nullptr) {
    VZ_LOGA(LOG_ERROR, kFillLabel, "Invalid input parameter");
    return false;
  }
  const DS_DOMAIN_TRUSTSW& domain = pDomains[ulIndex];
  DOMAINTRUSTINFO_LIST* node =
      NewTrustNode(kFillLabel, domain.NetbiosDomainName, domain.DnsDomainName);
  if (node == nullptr) return false;
  node->ParentIndex = domain.ParentIndex;
  node->Flags = domain.Flags;
  node->dwIndex = ulIndex;
  *ppNode = node;
  VZ_LOGA(LOG_INFO, kFillLabel, "Exit");
  return true;
}

bool FillDomainTrustInfoRoot(const DOMAINTRUSTINFO_LIST* pSource, DOMAINTRUSTINFO_LIST** ppNode) {
  VZ_LOGA(LOG_INFO, kFillRootLabel, "Start");
  if (pSource == nullptr || ppNode == nullptr) {
    VZ_LOGA(LOG_ERROR, kFillRootLabel, "Invalid input parameter");
    return false;
  }
  DOMAINTRUSTINFO_LIST* node =
      NewTrustNode(kFillRootLabel, pSource->NetbiosDomainName, pSource->DnsDomainName);
  if (node == nullptr) return false;
  node->ParentIndex = pSource->ParentIndex;
  node->Flags = pSource->Flags;
  node->dwIndex = pSource->dwIndex;
  *ppNode = node;
  VZ_LOGA(LOG_INFO, kFillRootLabel, "Exit");
  return true;
}

// Removes the first node with that index; the node's children are not
// followed (only the flat list, which has none, is ever given).
bool DeleteDomainTrustNode(DOMAINTRUSTINFO_LIST** ppList, DWORD dwIndex) {
  VZ_LOGA(LOG_INFO, kDeleteNodeLabel, "Entry");
  if (ppList == nullptr) {
    VZ_LOGA(LOG_ERROR, kDeleteNodeLabel, "Invalid Parameters");
    return false;
  }
  DOMAINTRUSTINFO_LIST* head = *ppList;
  if (head == nullptr) {
    VZ_LOGA(LOG_INFO, kDeleteNodeLabel, "List Is Empty");
    return true;
  }
  if (head->dwIndex == dwIndex) {
    VZ_LOGA(LOG_INFO, kDeleteNodeLabel, "Root node Is deleted");
    *ppList = head->pNext;
    FreeTrustNode(head);
    VZ_LOGA(LOG_INFO, kDeleteNodeLabel, "Exit");
    return true;
  }
  VZ_LOGA(LOG_INFO, kDeleteNodeLabel, "next node is deleted");
  for (DOMAINTRUSTINFO_LIST* prev = head; prev->pNext != nullptr; prev = prev->pNext) {
    DOMAINTRUSTINFO_LIST* node = prev->pNext;
    if (node->dwIndex != dwIndex) continue;
    prev->pNext = node->pNext;
    node->pNext = nullptr;
    FreeTrustNode(node);
    VZ_LOGA(LOG_INFO, kDeleteNodeLabel, "Exit");
    return true;
  }
  VZ_LOGA(LOG_ERROR, kDeleteNodeLabel, "DeleteDomainTrustNode failed or node not found");
  return false;
}

}  // namespace vz

// Depth first: a domain's children go before the domain, siblings in order.
VZ_EXPORT void WINAPI DeleteDomainTrustInfoList(DOMAINTRUSTINFO_LIST** ppDomainTrustList) {
  VZ_LOGA(LOG_INFO, kDeleteListLabel, "Start");
  if (ppDomainTrustList == nullptr) {
    VZ_LOGA(LOG_ERROR, kDeleteListLabel, "Invalid parameter");
    return;
  }
  DOMAINTRUSTINFO_LIST* node = *ppDomainTrustList;
  while (node != nullptr) {
    DOMAINTRUSTINFO_LIST* children = node->pChildList;
    if (children != nullptr) DeleteDomainTrustInfoList(&children);
    DOMAINTRUSTINFO_LIST* next = node->pNext;
    FreeTrustNode(node);
    node = next;
  }
  *ppDomainTrustList = nullptr;
  VZ_LOGA(LOG_INFO, kDeleteListLabel, "Exit.");
}

// ---- forest discovery ----

namespace vz {
namespace {

// Every domain of the forest and every domain with a direct trust.
constexpr ULONG kTrustsAsked =
    DS_DOMAIN_IN_FOREST | DS_DOMAIN_DIRECT_OUTBOUND | DS_DOMAIN_DIRECT_INBOUND;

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
  VZ_LOGA(LOG_INFO, kTrustedLabel, "Start");
  if (pulCount == nullptr || ppList == nullptr) {
    VZ_LOGA(LOG_ERROR, kTrustedLabel, "GetTrustedDomains failed. Invalid parameters.");
    return false;
  }
  NetApiPtr<DS_DOMAIN_TRUSTSW> pDomains;
  ULONG ulCount = 0;
  DWORD dwResult = DsEnumerateDomainTrustsW(nullptr, kTrustsAsked, pDomains.Out(), &ulCount);
  if (dwResult != ERROR_SUCCESS) {
    VZ_LOGF(LOG_ERROR, kTrustedLabel, kMessageBytes,
            "DsEnumerateDomainTrusts failed (Error Code %d)", dwResult);
    return false;
  }
  if (ulCount == 0) {
    VZ_LOGA(LOG_INFO, kTrustedLabel, "No trust entries found");
    pDomains.Reset();
    *ppList = nullptr;
    *pulCount = 0;
    return true;
  }
  VZ_LOGF(LOG_INFO, kTrustedLabel, kMessageBytes, "Total Trusted Domain found: %d", ulCount);
  DOMAINTRUSTINFO_LIST* head = nullptr;
  DOMAINTRUSTINFO_LIST* last = nullptr;
  for (ULONG i = 0; i < ulCount; ++i) {
    VZ_LOGF(LOG_INFO, kTrustedLabel, kMessageBytes, "Found TRUSTED DOMAIN: %S",
            ShownName(pDomains.Get()[i].DnsDomainName, pDomains.Get()[i].NetbiosDomainName));
    DOMAINTRUSTINFO_LIST* node = nullptr;
    if (!FillDomainTrustInfo(pDomains.Get(), i, &node)) {
      VZ_LOGA(LOG_ERROR, kTrustedLabel, "FillDomainTrustInfo falied.");
      DeleteDomainTrustInfoList(&head);
      return false;
    }
    last = Link(last, node, &head);
  }
  *ppList = head;
  *pulCount = ulCount;
  pDomains.Reset();
  VZ_LOGA(LOG_INFO, kTrustedLabel, "Exit");
  return true;
}

// Moves the roots out of the flat list: copies go to the root list, in flat
// list order, and the roots' own nodes are removed.
bool GetTrusedRootDomains(DOMAINTRUSTINFO_LIST** ppRoots, DOMAINTRUSTINFO_LIST** ppList,
                          ULONG ulCount) {
  VZ_LOGA(LOG_INFO, kRootsLabel, "Start");
  if (ppRoots == nullptr || ppList == nullptr) {
    VZ_LOGA(LOG_ERROR, kRootsLabel, "Invalid parameters");
    return false;
  }
  DOMAINTRUSTINFO_LIST* roots = nullptr;
  DOMAINTRUSTINFO_LIST* last = nullptr;
  DOMAINTRUSTINFO_LIST* node = *ppList;
  // The last node kept before the current one: a root is removed from there,
  // where the search from the list's head would arrive, without searching.
  DOMAINTRUSTINFO_LIST* kept = nullptr;
  for (ULONG i = 0; node != nullptr && i < ulCount; ++i) {
    DOMAINTRUSTINFO_LIST* next = node->pNext;
    if (!IsRootDomain(node->Flags)) {
      kept = node;
      node = next;
      continue;
    }
    VZ_LOGF(LOG_INFO, kRootsLabel, kMessageBytes, "ROOT domain %S found", ShownName(node));
    DOMAINTRUSTINFO_LIST* copy = nullptr;
    if (!FillDomainTrustInfoRoot(node, &copy)) {
      VZ_LOGA(LOG_ERROR, kRootsLabel, "FillDomainTrustInfo falied");
      DeleteDomainTrustInfoList(&roots);
      return false;
    }
    last = Link(last, copy, &roots);
    DOMAINTRUSTINFO_LIST* from = kept;
    if (!DeleteDomainTrustNode(kept != nullptr ? &from : ppList, node->dwIndex)) {
      VZ_LOGA(LOG_ERROR, kRootsLabel, "DeleteDomainTrustNode failed");
      DeleteDomainTrustInfoList(&roots);
      return false;
    }
    node = next;
  }
  *ppRoots = roots;
  VZ_LOGA(LOG_INFO, kRootsLabel, "Exit");
  return true;
}

// Gives every parent of the list copies of its children from the candidates,
// then descends; a subtree is complete before its next sibling is examined.
bool CreateTrustedDomainTree(DOMAINTRUSTINFO_LIST** TrustedRootDomains,
                             const DOMAINTRUSTINFO_LIST* pCandidates) {
  VZ_LOGA(LOG_INFO, kTreeLabel, "Start.");
  if (TrustedRootDomains == nullptr) {
    VZ_LOGA(LOG_ERROR, kTreeLabel, "Invalid Params.");
    return false;
  }
  if (*TrustedRootDomains == nullptr) {
    VZ_LOGA(LOG_ERROR, kTreeLabel, "*TrustedRootDomains is NULL");
    return false;
  }
  for (DOMAINTRUSTINFO_LIST* parent = *TrustedRootDomains; parent != nullptr;
       parent = parent->pNext) {
    VZ_LOGF(LOG_INFO, kTreeLabel, kMessageBytes, "Checking for Parent Domain: %S",
            ShownName(parent));
    DOMAINTRUSTINFO_LIST* children = parent->pChildList;
    DOMAINTRUSTINFO_LIST* last = LastNode(children);
    for (const DOMAINTRUSTINFO_LIST* candidate = pCandidates; candidate != nullptr;
         candidate = candidate->pNext) {
      VZ_LOGF(LOG_INFO, kTreeLabel, kMessageBytes, "Current Child Domain: %S",
              ShownName(candidate));
      if (!IsChildDomain(candidate, parent)) continue;
      VZ_LOGF(LOG_INFO, kTreeLabel, kMessageBytes, "Found Child: %S for Parent Domain: %S",
              ShownName(candidate), ShownName(parent));
      DOMAINTRUSTINFO_LIST* copy = nullptr;
      if (!FillDomainTrustInfoRoot(candidate, &copy)) {
        VZ_LOGA(LOG_ERROR, kTreeLabel, "FillDomainTrustInfoRoot Failed");
        return false;
      }
      copy->pChildList = nullptr;
      copy->pNext = nullptr;
      last = Link(last, copy, &children);
      parent->pChildList = children;  // reachable from the tree at once, for its release
    }
    if (children != nullptr) {
      VZ_LOGF(LOG_INFO, kTreeLabel, kMessageBytes, "Calling CreateTrustedDomainTree for Child: %S",
              ShownName(children));
      if (!CreateTrustedDomainTree(&children, pCandidates)) {
        VZ_LOGA(LOG_ERROR, kTreeLabel, "CreateTrustedDomainTree failed");
        return false;
      }
    }
  }
  VZ_LOGA(LOG_INFO, kTreeLabel, "Exit");
  return true;
}

}  // namespace vz

VZ_EXPORT VEREROZ_BOOL WINAPI
GetAllDomainControllerInForest(DOMAINTRUSTINFO_LIST** ppDomainTrustList, uint32_t* pdwReserved) {
  VZ_LOGA(LOG_INFO, kForestLabel, "Start");
  if (ppDomainTrustList == nullptr || pdwReserved == nullptr) {
    VZ_LOGA(LOG_ERROR, kForestLabel, "Input paramter is NULL");
    return 0;
  }
  *pdwReserved = 0;
  ULONG ulCount = 0;
  DOMAINTRUSTINFO_LIST* pTrusted = nullptr;
  if (!GetTrustedDomains(&ulCount, &pTrusted)) {
    VZ_LOGA(LOG_ERROR, kForestLabel, "GetTrustedDomains failed");
    return 0;
  }
  DOMAINTRUSTINFO_LIST* pRoots = nullptr;
  if (!GetTrusedRootDomains(&pRoots, &pTrusted, ulCount)) {
    DeleteDomainTrustInfoList(&pTrusted);
    VZ_LOGA(LOG_ERROR, kForestLabel, "GetTrusedRootDomains failed");
    return 0;
  }
  if (!CreateTrustedDomainTree(&pRoots, pTrusted)) {
    DeleteDomainTrustInfoList(&pRoots);
    DeleteDomainTrustInfoList(&pTrusted);
    VZ_LOGA(LOG_ERROR, kForestLabel, "CreateTrustedDomainTree failed");
    return 0;
  }
  *ppDomainTrustList = pRoots;
  DeleteDomainTrustInfoList(&pTrusted);
  VZ_LOGA(LOG_INFO, kForestLabel, "Exit");
  return 1;
}
