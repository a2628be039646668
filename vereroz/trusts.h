// The trust forest's internal routines: nodes made from trust records and
// from other nodes, removed by index, and the three stages of the forest walk.
#pragma once

#include "winapi.h"

namespace vz {

bool FillDomainTrustInfo(const DS_DOMAIN_TRUSTSW* pDomains, ULONG ulIndex,
                         DOMAINTRUSTINFO_LIST** ppNode);
bool FillDomainTrustInfoRoot(const DOMAINTRUSTINFO_LIST* pSource, DOMAINTRUSTINFO_LIST** ppNode);
bool DeleteDomainTrustNode(DOMAINTRUSTINFO_LIST** ppList, DWORD dwIndex);

bool GetTrustedDomains(ULONG* pulCount, DOMAINTRUSTINFO_LIST** ppList);
bool GetTrusedRootDomains(DOMAINTRUSTINFO_LIST** ppRoots, DOMAINTRUSTINFO_LIST** ppList,
                          ULONG ulCount);
bool CreateTrustedDomainTree(DOMAINTRUSTINFO_LIST** TrustedRootDomains,
                             const DOMAINTRUSTINFO_LIST* pCandidates);

}  // namespace vz
