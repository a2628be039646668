// Trust forest and directory queries. The file in the order it is built:
//
//   records with values          VZ_LOGF (narrow) and VZ_LOGFW (wide), the one
//                                way a record with values is formatted and written
//   domain trust list            trust nodes: made from records and nodes,
//                                removed by index, released (DeleteDomainTrustInfoList)
//   forest discovery             GetAllDomainControllerInForest: the flat list,
//                                its roots, the tree
//   directory binding            IsLDAPPresent, paths, extended errors, and the
//   conventions                  helpers every directory walk shares
//   domain user validation       ValidateDomainUser
//   object path lookup           GetADSPathOfObject
//   computer enumeration         GetAllComputersForObject, DeleteComputerList
//   container enumeration        GetAllContainerObjectsForDomain, DeletObjectInfoList
#include "com_ptr.h"
#include "descent.h"
#include "eventlog.h"
#include "handles.h"
#include "heap.h"
#include "lists.h"
#include "text.h"
#include "trusts.h"
#include "winapi.h"

using namespace vz;

// ---- records with values ----

namespace vz {
namespace {

constexpr size_t kMessageBytes = 4096;      // narrow messages
constexpr size_t kWideMessageUnits = 2048;  // wide messages: the same 4096 bytes

// A wide message cut at its buffer's end must not end in half a pair.
template <size_t N>
void DropSplitSurrogate(WCHAR (&buf)[N], size_t units) {
  if (units + 1 == N && units > 0 && buf[units - 1] >= 0xD800 && buf[units - 1] <= 0xDBFF)
    buf[units - 1] = 0;
}

// A record with values, formatted first. The message lives in this frame
// only, so the walks, which recurse once per level, keep their own frames
// small.
__attribute__((noinline)) void RecordF(DWORD level, const char* label, const char* file, int line,
                                       const char* format, std::initializer_list<FmtArg> args) {
  char message[kMessageBytes];
  FormatA(message, sizeof message, format, args);
  RecordA(level, label, file, line, message);
}

// The wide form, in a message of Units units.
template <size_t Units>
__attribute__((noinline)) void RecordWF(DWORD level, const char* label, const char* file, int line,
                                        const WCHAR* format, std::initializer_list<FmtArg> args) {
  WCHAR message[Units];
  DropSplitSurrogate(message, FormatW(message, Units, format, args));
  RecordW(level, label, file, line, message);
}

}  // namespace
}  // namespace vz

// The record carries the line of the call.
#define VZ_LOGF(level, label, format, ...) \
  ::vz::RecordF((level), (label), __FILE_NAME__, __LINE__, (format), {__VA_ARGS__})
#define VZ_LOGFW(level, label, units, format, ...) \
  ::vz::RecordWF<(units)>((level), (label), __FILE_NAME__, __LINE__, (format), {__VA_ARGS__})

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
  VZ_LOGA(LOG_INFO, "GetTrustedDomains", "Start");
  if (pulCount == nullptr || ppList == nullptr) {
    VZ_LOGA(LOG_ERROR, "GetTrustedDomains", "GetTrustedDomains failed. Invalid parameters.");
    return false;
  }
  NetApiPtr<DS_DOMAIN_TRUSTSW> pDomains;
  ULONG ulCount = 0;
  DWORD dwResult = DsEnumerateDomainTrustsW(nullptr, kTrustsAsked, pDomains.Out(), &ulCount);
  if (dwResult != ERROR_SUCCESS) {
    VZ_LOGF(LOG_ERROR, "GetTrustedDomains", "DsEnumerateDomainTrusts failed (Error Code %d)",
            dwResult);
    return false;
  }
  if (ulCount == 0) {
    VZ_LOGA(LOG_INFO, "GetTrustedDomains", "No trust entries found");
    pDomains.Reset();
    *ppList = nullptr;
    *pulCount = 0;
    return true;
  }
  VZ_LOGF(LOG_INFO, "GetTrustedDomains", "Total Trusted Domain found: %d", ulCount);
  DOMAINTRUSTINFO_LIST* head = nullptr;
  DOMAINTRUSTINFO_LIST** tail = &head;
  for (ULONG i = 0; i < ulCount; ++i) {
    VZ_LOGF(LOG_INFO, "GetTrustedDomains", "Found TRUSTED DOMAIN: %S",
            ShownName(pDomains.Get()[i].DnsDomainName, pDomains.Get()[i].NetbiosDomainName));
    DOMAINTRUSTINFO_LIST* node = nullptr;
    if (!FillDomainTrustInfo(pDomains.Get(), i, &node)) {
      VZ_LOGA(LOG_ERROR, "GetTrustedDomains", "FillDomainTrustInfo falied.");
      DeleteDomainTrustInfoList(&head);
      return false;
    }
    *tail = node;
    tail = &node->pNext;
  }
  *ppList = head;
  *pulCount = ulCount;
  pDomains.Reset();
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
    VZ_LOGF(LOG_INFO, "GetTrusedRootDomains", "ROOT domain %S found", ShownName(node));
    DOMAINTRUSTINFO_LIST* copy = nullptr;
    if (!FillDomainTrustInfoRoot(node, &copy)) {
      VZ_LOGA(LOG_ERROR, "GetTrusedRootDomains", "FillDomainTrustInfo falied");
      DeleteDomainTrustInfoList(&roots);
      return false;
    }
    *tail = copy;
    tail = &copy->pNext;
    DOMAINTRUSTINFO_LIST* from = kept;
    if (!DeleteDomainTrustNode(kept != nullptr ? &from : ppList, node->dwIndex)) {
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
  for (DOMAINTRUSTINFO_LIST* parent = *TrustedRootDomains; parent != nullptr;
       parent = parent->pNext) {
    VZ_LOGF(LOG_INFO, "CreateTrustedDomainTree", "Checking for Parent Domain: %S",
            ShownName(parent));
    DOMAINTRUSTINFO_LIST** tail = &parent->pChildList;
    while (*tail != nullptr) tail = &(*tail)->pNext;
    for (const DOMAINTRUSTINFO_LIST* candidate = pCandidates; candidate != nullptr;
         candidate = candidate->pNext) {
      VZ_LOGF(LOG_INFO, "CreateTrustedDomainTree", "Current Child Domain: %S",
              ShownName(candidate));
      if (!IsChildDomain(candidate, parent)) continue;
      VZ_LOGF(LOG_INFO, "CreateTrustedDomainTree", "Found Child: %S for Parent Domain: %S",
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
      VZ_LOGF(LOG_INFO, "CreateTrustedDomainTree", "Calling CreateTrustedDomainTree for Child: %S",
              ShownName(parent->pChildList));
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

VZ_EXPORT VEREROZ_BOOL WINAPI
GetAllDomainControllerInForest(DOMAINTRUSTINFO_LIST** ppDomainTrustList, uint32_t* pdwReserved) {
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

namespace vz {
namespace {

constexpr size_t kPathUnits = 260;   // an ADsPath: 259 characters and the terminator
constexpr size_t kPrefixLength = 7;  // "LDAP://"
constexpr size_t kErrorUnits = 260;  // extended error text and provider name

// The thread's last extended ADSI error as ADsGetLastError reports it.
struct AdsError {
  DWORD code;
  WCHAR text[kErrorUnits];
  WCHAR provider[kErrorUnits];
};

// The extended error's buffers, which a directory export lends to every
// routine it calls, so that walks as deep as the directory keep small frames
// per level. Nothing in it lives across a call into another routine.
struct DirScratch {
  AdsError ads;
};

// Facility and code of a failed call's HRESULT.
inline bool IsWin32Facility(HRESULT hr) { return ((static_cast<DWORD>(hr) >> 16) & 0x1FFFu) == 7; }
inline DWORD LowCode(HRESULT hr) { return static_cast<DWORD>(hr) & 0xFFFFu; }

bool IsLDAPPresent(const WCHAR* text) {
  VZ_LOGA(LOG_INFO, "IsLDAPPresent", "Start");
  if (text == nullptr) {
    VZ_LOGA(LOG_ERROR, "IsLDAPPresent", "Input parameter is NULL");
    return false;
  }
  if (!WStartsWithNoCase(text, "LDAP://")) {
    VZ_LOGA(LOG_ERROR, "IsLDAPPresent", "LDAP:// is not present");
    return false;
  }
  VZ_LOGA(LOG_INFO, "IsLDAPPresent", "Exit");
  return true;
}

// How one export turns its domain-or-path argument into the ADsPath it binds.
struct PathRule {
  const char* label;        // the export's function label
  bool announcePrefix;      // writes "prefix LDAP" before putting the prefix in front
  const char* tooLongPath;  // an LDAP path of 260 characters or more
  const char* tooLongName;  // a text without the prefix of 253 characters or more
};

// A text that already is an LDAP path is taken unchanged (the prefix keeps the
// caller's case); any other text gets "LDAP://" in front. False, with the
// export's record, when the result would not fit in path.
bool NormalizeADsPath(const PathRule& rule, const WCHAR* text, WCHAR (&path)[kPathUnits]) {
  path[0] = 0;
  size_t length = WLen(text);
  if (IsLDAPPresent(text)) {
    if (length >= kPathUnits) {
      VZ_LOGA(LOG_ERROR, rule.label, rule.tooLongPath);
      return false;
    }
    WCopy(path, kPathUnits, text);
    return true;
  }
  if (rule.announcePrefix) VZ_LOGA(LOG_INFO, rule.label, "prefix LDAP");
  if (length + kPrefixLength >= kPathUnits) {
    VZ_LOGA(LOG_ERROR, rule.label, rule.tooLongName);
    return false;
  }
  WCopy(path, kPathUnits, VZ_W("LDAP://"));
  WAppend(path, kPathUnits, text == nullptr ? VZ_W("") : text);
  return true;
}

// The thread's last extended error; false (code 0, empty texts) when the
// query itself fails.
bool ReadAdsError(AdsError* e) {
  e->code = 0;
  e->text[0] = 0;
  e->provider[0] = 0;
  if (FAILED(ADsGetLastError(&e->code, e->text, kErrorUnits, e->provider, kErrorUnits))) {
    e->code = 0;
    e->text[0] = 0;
    e->provider[0] = 0;
    return false;
  }
  e->text[kErrorUnits - 1] = 0;
  e->provider[kErrorUnits - 1] = 0;
  return true;
}

#define VZ_WIDEN(s) VZ_W(s)
#define VZ_EXTENDED_ERROR_FORMAT                                                  \
  "\r\n\t\t\t\t\t\t\t\tExtended Error Code: %d\r\n\t\t\t\t\t\t\t\tError Text: %S" \
  "\r\n\t\t\t\t\t\t\t\tProvider: %S"

void WriteExtendedErrorA(const char* label, const AdsError& e) {
  VZ_LOGF(LOG_ERROR, label, VZ_EXTENDED_ERROR_FORMAT, static_cast<int32_t>(e.code), e.text,
          e.provider);
}

void WriteExtendedErrorW(const char* label, const AdsError& e) {
  VZ_LOGFW(LOG_ERROR, label, kWideMessageUnits, VZ_WIDEN(VZ_EXTENDED_ERROR_FORMAT),
           static_cast<int32_t>(e.code), e.text, e.provider);
}

// The extended-error report after a failed ADSI call, once the routine's own
// failure record stands: only for facility 7, and only when the query answers.
void ReportExtendedErrorA(const char* label, HRESULT hr, DirScratch& s) {
  if (IsWin32Facility(hr) && ReadAdsError(&s.ads)) WriteExtendedErrorA(label, s.ads);
}

void ReportExtendedErrorW(const char* label, HRESULT hr, DirScratch& s) {
  if (IsWin32Facility(hr) && ReadAdsError(&s.ads)) WriteExtendedErrorW(label, s.ads);
}

// The same 260-character limit, and record, for a path as for a name.
constexpr PathRule DomainPathRule(const char* label, bool announcePrefix) {
  return {label, announcePrefix, "Insufficient buffer to copy domain name",
          "Insufficient buffer to copy domain name"};
}

// A call that reports success but hands back no object failed, as if the
// object offered no such interface: the object would be called through null.
HRESULT Delivered(HRESULT hr, const void* object) {
  return SUCCEEDED(hr) && object == nullptr ? E_NOINTERFACE : hr;
}

// The object's view as another interface; none when the object has none.
template <class T>
bool QueryView(IUnknown* object, REFIID riid, ComPtr<T>& view) {
  HRESULT hr = object->QueryInterface(riid, view.OutVoid());
  return SUCCEEDED(Delivered(hr, view.Get()));
}

bool IsElement(const VARIANT* element) {
  return V_VT(element) == VT_DISPATCH && V_DISPATCH(element) != nullptr;
}

// A walk's view of one enumerated element: its object and its class. False,
// with the walk's record at its level, when either cannot be had.
bool ViewElement(VARIANT* element, DWORD level, const char* label, ComPtr<IADs>& ads, Bstr& cls) {
  if (!IsElement(element) || !QueryView(V_DISPATCH(element), IID_IADs, ads)) {
    VZ_LOGA(level, label, "QueryInterface Failed");
    return false;
  }
  if (FAILED(ads->get_Class(cls.Out()))) {
    VZ_LOGA(level, label, "get_Class Failed");
    return false;
  }
  return true;
}

// A property of the object into value. *named is false (and the answer
// E_OUTOFMEMORY) when the property's name could not be made.
HRESULT GetProperty(IADs* object, const WCHAR* name, Variant& value, bool* named) {
  Bstr property(name);
  *named = static_cast<bool>(property);
  if (!property) return E_OUTOFMEMORY;
  return object->Get(property.Get(), value.Get());
}

// The enumerator over a container's children. False, with the walk's failure
// record (failFormat shows the HRESULT) and the extended error, when it
// cannot be built.
bool BuildChildEnumerator(IADsContainer* container, Enumerator& children, const char* label,
                          const char* failFormat, DirScratch& s) {
  HRESULT hr = ADsBuildEnumerator(container, children.Out());
  hr = Delivered(hr, children.Get());
  if (SUCCEEDED(hr)) return true;
  VZ_LOGF(LOG_ERROR, label, failFormat, hr);
  ReportExtendedErrorA(label, hr, s);
  return false;
}

// Fetches one child into element (cleared first).
HRESULT FetchChild(const Enumerator& children, Variant& element, ULONG* fetched) {
  element.Clear();
  return ADsEnumerateNext(children.Get(), 1, element.Get(), fetched);
}

// What the first step of a walk found.
enum class FirstChild { Fetched, None, Failed };

// The first step of a walk: one child fetched without failure, none (S_FALSE
// with nothing fetched), or a failure (anything else, also a success with
// nothing fetched).
FirstChild FetchFirstChild(const Enumerator& children, Variant& element) {
  ULONG fetched = 0;
  HRESULT hr = FetchChild(children, element, &fetched);
  if (SUCCEEDED(hr) && fetched == 1) return FirstChild::Fetched;
  if (hr == S_FALSE && fetched == 0) return FirstChild::None;
  return FirstChild::Failed;
}

// After the first child: the next one, while the enumerator answers one.
bool NextChild(const Enumerator& children, Variant& element) {
  ULONG fetched = 0;
  return FetchChild(children, element, &fetched) == S_OK && fetched == 1;
}

// A list walk's opening: its "Start" and, without a container, a list or an
// error word, its refusal; otherwise the error word cleared.
template <class Node>
bool OpenListWalk(const char* label, IADsContainer* container, const NodeList<Node>* list,
                  DWORD* pdwError) {
  VZ_LOGA(LOG_INFO, label, "Start");
  if (container == nullptr || list == nullptr || list->head == nullptr || pdwError == nullptr) {
    VZ_LOGA(LOG_ERROR, label, "Input Parameter is NULL");
    return false;
  }
  *pdwError = 0;
  return true;
}

}  // namespace
}  // namespace vz

// ---- domain user validation ----

namespace vz {
namespace {

const char kValidateLabel[] = "ValidateDomainUser";
const char kImporsonateLabel[] = "Imporsonate";
const char kPasswordMask[] = "***********";

constexpr size_t kDomainNameUnits = 65;  // a domain or controller name: 64 characters
constexpr size_t kAccountUnits = 260;

constexpr PathRule kValidatePath = {
    kValidateLabel, false, "Insufficient buffer to copy domain name [wcslen(wszDomainName)]",
    "Insufficient buffer to copy domain name"};

void CutAt(WCHAR* s, WCHAR c) {
  for (; *s != 0; ++s) {
    if (*s == c) {
      *s = 0;
      return;
    }
  }
}

bool Holds(const WCHAR* s, WCHAR c) {
  for (; *s != 0; ++s)
    if (*s == c) return true;
  return false;
}

// Stage one: the directory must accept the credentials. COM serves this bind
// alone and is left before the log-on.
bool BindAsUser(const WCHAR* path, const WCHAR* user, const WCHAR* password,
                VEREROZ_STATUS* pdwError, DirScratch& s) {
  ComApartment com;
  com.Enter();
  VZ_LOGA(LOG_INFO, kValidateLabel, "Before ADsOpenObject");
  VZ_LOGF(LOG_INFO, kValidateLabel, "Domain Name : %S", path);
  ComPtr<IADs> object;
  HRESULT hr =
      ADsOpenObject(path, user, password, ADS_SECURE_AUTHENTICATION, IID_IADs, object.OutVoid());
  hr = Delivered(hr, object.Get());
  if (FAILED(hr)) {
    VZ_LOGF(LOG_ERROR, kValidateLabel, "ADsOpenObject Failed Error Code: 0X%x",
            static_cast<DWORD>(hr));
    ReportExtendedErrorA(kValidateLabel, hr, s);
    DWORD code = LowCode(hr);
    VZ_LOGF(LOG_ERROR, kValidateLabel, "HRESULT_CODE = %u", code);
    if (code == ERROR_DS_SERVER_DOWN) {
      VZ_LOGA(LOG_ERROR, kValidateLabel, "Server is not operational");
      *pdwError = VEREROZ_SERVER_UNREACHABLE;
    }
    return false;
  }
  object.Reset();
  com.Leave();
  return true;
}

// Logs the user on and makes the calling thread run as that user. The token
// serves the impersonation alone, so it is closed right after it.
bool Imporsonate(const WCHAR* pcszUserName, const WCHAR* pcszPassword) {
  VZ_LOGA(LOG_INFO, kImporsonateLabel, "Start.");
  VZ_LOGF(LOG_INFO, kImporsonateLabel, "pcszUserName: (%S) pcszPassword: (%S)", pcszUserName,
          kPasswordMask);
  VZ_LOGA(LOG_INFO, kImporsonateLabel, "Before calling LogonUserW...");

  HANDLE token = nullptr;
  if (!LogonUserW(pcszUserName, nullptr, pcszPassword, LOGON32_LOGON_INTERACTIVE,
                  LOGON32_PROVIDER_DEFAULT, &token)) {
    DWORD error = GetLastError();
    VZ_LOGA(LOG_INFO, kImporsonateLabel, "LogonUserW failed.");
    VZ_LOGF(LOG_INFO, kImporsonateLabel, "Error: %d", error);
    return false;
  }
  VZ_LOGF(LOG_INFO, kImporsonateLabel, "After LogonUserW (%p)", static_cast<void*>(token));
  VZ_LOGA(LOG_INFO, kImporsonateLabel, "Before calling  ImpersonateLoggedOnUser");

  bool impersonating = ImpersonateLoggedOnUser(token) != FALSE;
  DWORD error = impersonating ? 0 : GetLastError();
  // The thread keeps its impersonation without the handle.
  CloseHandle(token);
  VZ_LOGA(LOG_INFO, kImporsonateLabel, "After calling  ImpersonateLoggedOnUser");
  if (!impersonating) {
    VZ_LOGA(LOG_INFO, kImporsonateLabel, "ImpersonateLoggedOnUser Failed");
    VZ_LOGF(LOG_INFO, kImporsonateLabel, "Error: %d", error);
  }
  VZ_LOGA(LOG_INFO, kImporsonateLabel, "After calling  ImpersonateLoggedOnUser");
  VZ_LOGA(LOG_INFO, kImporsonateLabel, "End.");
  return impersonating;
}

// One account lookup at level 1; info holds the answer only on success.
NET_API_STATUS LookUpAccount(const WCHAR* server, const WCHAR* account, NetApiPtr<>& info) {
  NET_API_STATUS status = NetUserGetInfo(server, account, 1, info.Out());
  if (status != NERR_Success) info.Reset();
  return status;
}

// The account to log on with: the name as given, whole, in the user@domain
// form.
bool CopyLogonName(const WCHAR* pcwszUsername, WCHAR (&wszAccount)[kAccountUnits]) {
  if (!WCopy(wszAccount, kAccountUnits, pcwszUsername)) {
    VZ_LOGA(LOG_ERROR, kValidateLabel, "Insufficient buffer to copy user name");
    return false;
  }
  if (!Holds(wszAccount, '@')) {
    VZ_LOGA(LOG_ERROR, kValidateLabel, "@ is not persent in the user name.");
    return false;
  }
  return true;
}

// Stage two: the thread runs as the user from here when this answers true.
bool LogOnAsUser(const WCHAR* wszAccount, const WCHAR* pcwszPassword) {
  VZ_LOGA(LOG_INFO, kValidateLabel, "Before Imporsonate");
  VZ_LOGF(LOG_INFO, kValidateLabel, "User : (%S) Password : (%S)", wszAccount, kPasswordMask);
  bool impersonating = Imporsonate(wszAccount, pcwszPassword);
  if (!impersonating) VZ_LOGA(LOG_ERROR, kValidateLabel, "Imporsonate failed.");
  VZ_LOGA(LOG_INFO, kValidateLabel, "After Imporsonate");
  return impersonating;
}

// The domain's controller, or failing that the domain's short name (its
// leftmost label), for the second lookup.
void FindController(const WCHAR* wszDomainName, WCHAR (&wszDCName)[kDomainNameUnits]) {
  WCopy(wszDCName, kDomainNameUnits, wszDomainName);
  CutAt(wszDCName, '.');
  NetApiPtr<> controller;
  NET_API_STATUS status = NetGetDCName(nullptr, wszDCName, controller.Out());
  if (status != NERR_Success) {
    VZ_LOGF(LOG_ERROR, kValidateLabel, "NetGetDCName failed with ERR (%u)", status);
    return;
  }
  // A name longer than the buffer is cut there.
  WCopy(wszDCName, kDomainNameUnits, controller.As<WCHAR>());
  VZ_LOGF(LOG_ERROR, kValidateLabel, "NetGetDCName returned (%S)", wszDCName);
}

// Stage three: the account as the domain knows it, or failing that as its
// controller does.
bool LookUpOnDomainOrController(const WCHAR* wszDomainName, const WCHAR* wszDCName,
                                const WCHAR* wszAccount, NetApiPtr<>& info) {
  NET_API_STATUS status = LookUpAccount(wszDomainName, wszAccount, info);
  if (status == NERR_Success) return true;
  VZ_LOGF(LOG_ERROR, kValidateLabel, "NetUserGetInfo failed with ERR (%u)", status);
  VZ_LOGF(LOG_ERROR, kValidateLabel, "Domain : (%S), User : (%S)", wszDCName, wszAccount);
  status = LookUpAccount(wszDCName, wszAccount, info);
  if (status == NERR_Success) return true;
  VZ_LOGF(LOG_ERROR, kValidateLabel, "NetUserGetInfo failed with ERR (%u)", status);
  return false;
}

// The domain a name or path names: the DC= parts of a distinguished name
// (behind a server or alone), else the name itself, DNS or short.
void NamedDomain(const WCHAR* wszDomainName, WCHAR (&wszDomain)[kDomainNameUnits]) {
  const WCHAR* dn = wszDomainName;
  for (const WCHAR* p = wszDomainName; *p != 0; ++p) {
    if (*p == '/') {
      dn = p + 1;
      break;
    }
  }
  wszDomain[0] = 0;
  for (const WCHAR* part = dn; *part != 0;) {
    while (*part == ' ') ++part;
    const WCHAR* end = part;
    while (*end != 0 && *end != ',') ++end;
    if (WStartsWithNoCase(part, "DC=") && end - part > 3) {
      size_t used = WLen(wszDomain);
      size_t n = static_cast<size_t>(end - part) - 3;
      if (used != 0 && used + 1 < kDomainNameUnits) wszDomain[used++] = '.';
      for (size_t i = 0; i < n && used + 1 < kDomainNameUnits; ++i) wszDomain[used++] = part[3 + i];
      wszDomain[used] = 0;
    }
    part = *end == 0 ? end : end + 1;
  }
  if (wszDomain[0] == 0) WCopy(wszDomain, kDomainNameUnits, wszDomainName);
}

// Whether name, "DOMAIN\account", names account of domain.
bool NamesAccount(const WCHAR* name, const WCHAR* domain, const WCHAR* account) {
  WCHAR wszDomain[kAccountUnits];
  if (!WCopy(wszDomain, kAccountUnits, name)) return false;
  const WCHAR* slash = name;
  while (*slash != 0 && *slash != '\\') ++slash;
  if (*slash == 0) return false;
  wszDomain[slash - name] = 0;
  return WEqualsNoCase(wszDomain, domain) && WEqualsNoCase(slash + 1, account);
}

// The answer must concern the account that logged on, not another account
// of the same name: the thread, running as the user, must run as the account
// the name gives, of the domain named (by its DNS or its short name). Writes
// the refusal.
bool ConfirmAccount(bool impersonating, const WCHAR* wszDomainName, const WCHAR* wszAccount,
                    const WCHAR* pcwszUsername) {
  WCHAR wszDomain[kDomainNameUnits];
  NamedDomain(wszDomainName, wszDomain);
  if (!impersonating) {
    VZ_LOGF(LOG_ERROR, kValidateLabel, "%S is not confirmed as an account of %S: the log-on failed",
            pcwszUsername, wszDomain);
    return false;
  }
  static const EXTENDED_NAME_FORMAT kForms[] = {NameDnsDomain, NameSamCompatible};
  WCHAR wszLoggedOn[kAccountUnits] = {};
  DWORD error = 0;
  for (EXTENDED_NAME_FORMAT form : kForms) {
    WCHAR wszName[kAccountUnits];
    ULONG size = kAccountUnits;
    if (!GetUserNameExW(form, wszName, &size)) {
      error = GetLastError();
      continue;
    }
    if (NamesAccount(wszName, wszDomain, wszAccount)) return true;
    WCopy(wszLoggedOn, kAccountUnits, wszName);
  }
  if (wszLoggedOn[0] == 0) {
    VZ_LOGF(LOG_ERROR, kValidateLabel, "GetUserNameExW failed with ERR (%u)", error);
    VZ_LOGF(LOG_ERROR, kValidateLabel, "%S is not confirmed as an account of %S", pcwszUsername,
            wszDomain);
  } else {
    VZ_LOGF(LOG_ERROR, kValidateLabel, "%S logged on as %S, not as the account %S of %S",
            pcwszUsername, wszLoggedOn, wszAccount, wszDomain);
  }
  return false;
}

// Stages two and three: log on as the user and make sure the thread runs as
// the account the name gives, then ask the domain, or failing that its
// controller, for the account's privilege.
bool CheckAdministrator(const WCHAR* wszDomainName, const WCHAR* pcwszUsername,
                        const WCHAR* pcwszPassword, VEREROZ_STATUS* pdwError) {
  WCHAR wszAccount[kAccountUnits];
  if (!CopyLogonName(pcwszUsername, wszAccount)) return false;
  bool impersonating = LogOnAsUser(wszAccount, pcwszPassword);

  CutAt(wszAccount, '@');
  VZ_LOGF(LOG_INFO, kValidateLabel, "Domain : (%S), User : (%S)", wszDomainName, wszAccount);
  if (!ConfirmAccount(impersonating, wszDomainName, wszAccount, pcwszUsername)) {
    if (impersonating) RevertToSelf();
    return false;
  }
  WCHAR wszDCName[kDomainNameUnits] = {};
  FindController(wszDomainName, wszDCName);

  VZ_LOGA(LOG_INFO, kValidateLabel, "Before NetUserGetInfo");
  NetApiPtr<> info;
  if (!LookUpOnDomainOrController(wszDomainName, wszDCName, wszAccount, info)) {
    RevertToSelf();
    return false;
  }
  if (impersonating) {
    VZ_LOGA(LOG_INFO, kValidateLabel, "Imporsonate success");
    RevertToSelf();
  }
  VZ_LOGA(LOG_INFO, kValidateLabel, "After NetUserGetInfo");

  bool admin = info.As<USER_INFO_1>()->usri1_priv == USER_PRIV_ADMIN;
  info.Reset();
  if (!admin) {
    VZ_LOGF(LOG_INFO, kValidateLabel, " %S is not an Administrator", pcwszUsername);
    return false;
  }
  VZ_LOGF(LOG_INFO, kValidateLabel, "%S is Administrator", pcwszUsername);
  *pdwError = VEREROZ_SUCCESS;
  return true;
}

}  // namespace
}  // namespace vz

VZ_EXPORT VEREROZ_BOOL WINAPI ValidateDomainUser(const VZ_WCHAR* pcwszDomainName,
                                                 const VZ_WCHAR* pcwszUsername,
                                                 const VZ_WCHAR* pcwszPassword,
                                                 VEREROZ_STATUS* pdwError) {
  DirScratch s;
  VZ_LOGA(LOG_INFO, kValidateLabel, "Start");
  if (pcwszDomainName == nullptr || pcwszUsername == nullptr || pcwszPassword == nullptr ||
      pdwError == nullptr) {
    VZ_LOGA(LOG_ERROR, kValidateLabel, "Invalid Input parameters");
    return 0;
  }
  VZ_LOGF(LOG_INFO, kValidateLabel, "Input Username : %S", pcwszUsername);
  *pdwError = VEREROZ_VALIDATION_FAILED;

  WCHAR wszADsPath[kPathUnits];
  if (!NormalizeADsPath(kValidatePath, pcwszDomainName, wszADsPath)) return 0;
  // The domain the lookups ask: an LDAP path's rest, or the name as given.
  const WCHAR* domain = pcwszDomainName;
  if (WStartsWithNoCase(pcwszDomainName, "LDAP://")) domain += kPrefixLength;
  WCHAR wszDomainName[kDomainNameUnits];
  if (!WCopy(wszDomainName, kDomainNameUnits, domain)) {
    VZ_LOGA(LOG_ERROR, kValidateLabel, "Insufficient buffer to copy domain name");
    return 0;
  }

  if (!BindAsUser(wszADsPath, pcwszUsername, pcwszPassword, pdwError, s)) return 0;
  return CheckAdministrator(wszDomainName, pcwszUsername, pcwszPassword, pdwError) ? 1 : 0;
}

// ---- object path lookup ----

namespace vz {
namespace {

const char kPathLabel[] = "GetADSPathOfObject";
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
// part from the name, so a "/" inside the name is written "\/".
uint64_t PathDnLength(const WCHAR* dn) {
  uint64_t n = 0;
  for (; *dn != 0; ++dn) n += *dn == u'/' ? 2 : 1;
  return n;
}

void WritePathDn(WCHAR* out, const WCHAR* dn) {
  for (; *dn != 0; ++dn) {
    if (*dn == u'/') *out++ = u'\\';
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

// ---- computer enumeration ----

namespace vz {
namespace {

constexpr size_t kNarrowNameBytes = 260;  // narrow computer name: 259 bytes and the terminator

// UTF-16 to narrow text in the system ANSI code page, terminator included:
// asks for the size first, then converts with it. False (and narrow empty)
// when the result does not fit in cap bytes or cannot be made.
bool WideToAnsi(const WCHAR* wide, char* narrow, size_t cap) {
  if (cap == 0) return false;
  narrow[0] = 0;
  if (wide == nullptr) return false;
  int need = WideCharToMultiByte(CP_ACP, 0, wide, -1, nullptr, 0, nullptr, nullptr);
  if (need <= 0 || static_cast<size_t>(need) > cap) return false;
  if (WideCharToMultiByte(CP_ACP, 0, wide, -1, narrow, need, nullptr, nullptr) != need) {
    narrow[0] = 0;
    return false;
  }
  return true;
}

bool GetIPAddressOfComputer(DWORD* pdwAddress, const char* pszName) {
  const char* kLabel = "GetIPAddressOfComputer";
  VZ_LOGA(LOG_INFO, kLabel, "Entry.");
  if (pdwAddress == nullptr || pszName == nullptr) {
    VZ_LOGA(LOG_ERROR, kLabel, "NULL Input parameters.");
    return false;
  }
  VZ_LOGF(LOG_INFO, kLabel, "Retrieve IP Address of \"%s\"", pszName);
  hostent* host = gethostbyname(pszName);
  // An answer without an IPv4 address counts as none.
  if (host == nullptr || host->h_length != 4 || host->h_addr_list == nullptr ||
      host->h_addr_list[0] == nullptr) {
    VZ_LOGF(LOG_ERROR, kLabel, "pfnGetHostByName Failed Error Code: %d", WSAGetLastError());
    return false;
  }
  const auto* bytes = reinterpret_cast<const unsigned char*>(host->h_addr_list[0]);
  std::memcpy(pdwAddress, bytes, 4);
  VZ_LOGF(LOG_INFO, kLabel, "IP Address of \"%s\" = %u.%u.%u.%u", pszName, unsigned{bytes[0]},
          unsigned{bytes[1]}, unsigned{bytes[2]}, unsigned{bytes[3]});
  VZ_LOGA(LOG_INFO, kLabel, "Exit.");
  return true;
}

// Working buffers of the computer walk.
struct ComputerScratch {
  DirScratch dir;
  WCHAR name[MAX_COMPUTER_LENGTH];
  char narrow[kNarrowNameBytes];
};

// One enumerated child: a node when it is a computer whose name resolves.
// Every failure skips the child only.
void TakeComputer(VARIANT* element, NodeList<COMPUTERINFO_LIST>* list, ComputerScratch& s) {
  const char* kLabel = "GetAllComputers";
  ComPtr<IADs> ads;
  Bstr cls;
  if (!ViewElement(element, LOG_WARNING, kLabel, ads, cls)) return;
  if (!WEqualsNoCase(cls.Text(), "Computer")) return;
  // A property name that cannot be made, a failed Get and a value that is not
  // a string all leave the computer out like a failed Get: without a record.
  Variant value;
  bool named = false;
  if (FAILED(GetProperty(ads.Get(), VZ_W("name"), value, &named))) return;
  const WCHAR* name = value.Text();
  if (name == nullptr || WLen(name) >= MAX_COMPUTER_LENGTH) return;
  WCopy(s.name, MAX_COMPUTER_LENGTH, name);
  value.Clear();
  // A name whose narrow form does not fit cannot be looked up.
  if (!WideToAnsi(s.name, s.narrow, kNarrowNameBytes)) {
    VZ_LOGA(LOG_WARNING, kLabel, "GetIPAddressOfComputer Failed");
    return;
  }
  VZ_LOGA(LOG_INFO, kLabel, "Before calling GetIPAddressOfComputer");
  DWORD address = 0;
  if (!GetIPAddressOfComputer(&address, s.narrow)) {
    VZ_LOGA(LOG_WARNING, kLabel, "GetIPAddressOfComputer Failed");
    return;
  }
  VZ_LOGA(LOG_INFO, kLabel, "After calling GetIPAddressOfComputer");
  COMPUTERINFO_LIST* node = AddNewNode(list);
  if (node == nullptr) {
    VZ_LOGA(LOG_WARNING, kLabel, "AddNewNode Failed");
    return;
  }
  WCopy(node->wszComputerName, MAX_COMPUTER_LENGTH, s.name);
  node->dwIPAddress = address;
  VZ_LOGA(LOG_INFO, "GetAllComputersComputer Name (%s)", s.narrow);
}

bool GetAllComputers(IADsContainer* pContainer, NodeList<COMPUTERINFO_LIST>* list,
                     DWORD* pdwWalkError, ComputerScratch& s) {
  const char* kLabel = "GetAllComputers";
  if (!OpenListWalk(kLabel, pContainer, list, pdwWalkError)) return false;
  Enumerator children;
  if (!BuildChildEnumerator(pContainer, children, kLabel, "ADsGetObject Failed Error Code: 0x%x",
                            s.dir))
    return false;
  Variant element;
  FirstChild first = FetchFirstChild(children, element);
  if (first == FirstChild::Fetched) {
    VZ_LOGA(LOG_INFO, kLabel, "Getting List of Objects");
  } else if (first == FirstChild::None) {
    VZ_LOGA(LOG_ERROR, kLabel, "ADsEnumerateNext Retrives 0");
    return true;
  } else {
    VZ_LOGA(LOG_ERROR, kLabel, "ADsEnumerateNext Failed");
    DWORD code = 0;
    if (ReadAdsError(&s.dir.ads)) {
      code = s.dir.ads.code;
      *pdwWalkError = code;
      VZ_LOGF(LOG_ERROR, kLabel, "ADsEnumerateNext Failed Error Code: %d",
              static_cast<int32_t>(code));
    }
    if (code == 0) {
      VZ_LOGA(LOG_INFO, kLabel, " ADsEnumerateNext Error code 0 return TRUE");
      return true;
    }
    return false;
  }
  do {
    TakeComputer(element.Get(), list, s);
  } while (NextChild(children, element));
  children.Reset();
  VZ_LOGA(LOG_INFO, kLabel, "Exit");
  return true;
}

// The domain's container could not be had: the failure, then the extended
// error when one is to be had and the failure is a system error.
void RecordComputerBindFailure(HRESULT hr, DirScratch& s) {
  const char* kLabel = "GetAllComputersForObject";
  bool extended = ReadAdsError(&s.ads);
  VZ_LOGF(LOG_ERROR, kLabel, "ADsGetObject Failed Error Code: %u, hr: 0x%X", LowCode(hr), hr);
  if (extended && IsWin32Facility(hr)) WriteExtendedErrorA(kLabel, s.ads);
}

// What the caller is told of a failed bind; otherwise the status stays.
VEREROZ_STATUS ComputerBindStatus(HRESULT hr, VEREROZ_STATUS status) {
  DWORD code = LowCode(hr);
  if (code == ERROR_NO_SUCH_DOMAIN || code == ERROR_DS_SERVER_DOWN)
    return VEREROZ_SERVER_UNREACHABLE;
  if (code == ERROR_DS_REFERRAL) return VEREROZ_REFERRAL;
  return status;
}

}  // namespace
}  // namespace vz

VZ_EXPORT VEREROZ_BOOL WINAPI GetAllComputersForObject(const VZ_WCHAR* pcwszDomainName,
                                                       COMPUTERINFO_LIST** ppComputerList,
                                                       VEREROZ_STATUS* pdwError) {
  const char* kLabel = "GetAllComputersForObject";
  VZ_LOGA(LOG_INFO, kLabel, "Start");
  if (pcwszDomainName == nullptr || ppComputerList == nullptr || pdwError == nullptr) {
    VZ_LOGA(LOG_ERROR, kLabel, "Input Parameter is NULL");
    return FALSE;
  }
  *pdwError = VEREROZ_FAILURE;
  const PathRule rule = DomainPathRule(kLabel, true);
  WCHAR path[kPathUnits];
  if (!NormalizeADsPath(rule, pcwszDomainName, path)) return FALSE;
  VZ_LOGW(LOG_INFO, "GetAllComputersForObject Domain name => ", pcwszDomainName);

  ComputerScratch s;
  ComApartment com;
  com.Enter();
  ComPtr<IADsContainer> container;
  HRESULT hr = ADsGetObject(path, IID_IADsContainer, container.OutVoid());
  hr = Delivered(hr, container.Get());
  if (FAILED(hr)) {
    RecordComputerBindFailure(hr, s.dir);
    com.Leave();
    *pdwError = ComputerBindStatus(hr, *pdwError);
    return FALSE;
  }

  WSADATA wsaData;
  int started = WSAStartup(MAKEWORD(2, 2), &wsaData);
  if (started != 0) {
    VZ_LOGF(LOG_ERROR, kLabel, "WSAStartup Failed Error Code: %d", started);
    container.Reset();
    com.Leave();
    return FALSE;
  }
  COMPUTERINFO_LIST* head = nullptr;
  NodeList<COMPUTERINFO_LIST> list{&head, nullptr};
  DWORD walkError = 0;
  bool walked = GetAllComputers(container.Get(), &list, &walkError, s);
  WSACleanup();
  if (!walked) {
    VZ_LOGF(LOG_INFO, kLabel, "GetAllComputers Failed Error Code: %d",
            static_cast<int32_t>(walkError));
    DeleteChain(head);  // the walk fails before its first node; nothing is handed out
    container.Reset();
    com.Leave();
    *pdwError = VEREROZ_ENUMERATION_FAILED;
    return FALSE;
  }
  *ppComputerList = head;
  container.Reset();
  com.Leave();
  VZ_LOGA(LOG_INFO, kLabel, "Exit");
  *pdwError = VEREROZ_SUCCESS;
  return TRUE;
}

VZ_EXPORT VEREROZ_BOOL WINAPI DeleteComputerList(COMPUTERINFO_LIST** ppComputerList) {
  VZ_LOGA(LOG_INFO, "DeleteComputerList", "Start");
  if (ppComputerList != nullptr) {
    DeleteChain(*ppComputerList);
    *ppComputerList = nullptr;
  }
  VZ_LOGA(LOG_INFO, "DeleteComputerList", "Exit");
  return TRUE;
}

// ---- container enumeration ----

namespace vz {
namespace {

constexpr size_t kCommonNameUnits = VEREROZ_CNNAME_UNITS;   // 64 characters and the terminator
constexpr size_t kObjectPathUnits = VEREROZ_ADSPATH_UNITS;  // 1023 characters and the terminator
constexpr size_t kErrorNarrowBytes = kErrorUnits * 4;       // any code page's form of an error text

// Working buffers of the container walk, lent down every level.
struct ContainerScratch {
  DirScratch dir;
  WCHAR name[kCommonNameUnits];
  char errorText[kErrorNarrowBytes];
  // Set when a property name could not be made: the whole walk then fails,
  // however deep it happened.
  bool outOfMemory;
};

// The object's path into path; false when it cannot be had as a string.
bool ReadPath(IADs* ads, Bstr& path) { return SUCCEEDED(ads->get_ADsPath(path.Out())) && path; }

// An object whose path one on the way down already has is skipped, with a
// warning: descending would walk the same objects again, without end.
bool SkipOnTheWay(const char* label, const Descent* way, const WCHAR* path) {
  if (!OnTheWay(way, path)) return false;
  VZ_LOGF(LOG_WARNING, label, "Skipped, already on the way down: %S", path);
  return true;
}

// Whether an organisational unit, a container or a computer lies anywhere
// beneath the container; depth first, stopping at the first hit. Every
// failure answers no. way holds the objects above, the container first
// when its path could be read.
bool DoesItContainContainer(IADsContainer* pContainer, const Descent* way, ContainerScratch& s) {
  const char* kLabel = "DoesItContainContainer";
  VZ_LOGA(LOG_INFO, kLabel, "Function Start.");
  if (pContainer == nullptr) {
    VZ_LOGA(LOG_ERROR, kLabel, "Invalid parameter.");
    return false;
  }
  Enumerator children;
  if (!BuildChildEnumerator(pContainer, children, kLabel,
                            "ADsBuildEnumerator Failed Error Code: 0X%x", s.dir))
    return false;
  Variant element;
  FirstChild first = FetchFirstChild(children, element);
  if (first != FirstChild::Fetched) {
    if (first == FirstChild::None) {
      VZ_LOGA(LOG_ERROR, kLabel, "ADsEnumerateNext Retrives 0");
    } else if (ReadAdsError(&s.dir.ads)) {
      VZ_LOGF(LOG_ERROR, kLabel, "ADsEnumerateNext Failed Error Code: %d (%X)",
              static_cast<int32_t>(s.dir.ads.code), s.dir.ads.code);
      WideToAnsi(s.dir.ads.text, s.errorText, kErrorNarrowBytes);
      VZ_LOGF(LOG_ERROR, kLabel, "Error Message: %s", s.errorText);
    }
    return false;
  }
  do {
    ComPtr<IADs> ads;
    Bstr cls;
    if (!ViewElement(element.Get(), LOG_ERROR, kLabel, ads, cls)) return false;
    const WCHAR* className = cls.Text();
    if (WEqualsNoCase(className, "Container") || WEqualsNoCase(className, "Computer") ||
        WEqualsNoCase(className, "organizationalUnit")) {
      VZ_LOGA(LOG_INFO, kLabel, "Container or computer or OU found.");
      return true;
    }
    ComPtr<IADsContainer> view;
    Bstr path;
    // A child whose path cannot be read cannot be known to be off the way.
    if (QueryView(ads.Get(), IID_IADsContainer, view) && ReadPath(ads.Get(), path) &&
        !SkipOnTheWay(kLabel, way, path.Text())) {
      cls.Reset();
      const Descent here = Beneath(way, path.Text());
      if (DoesItContainContainer(view.Get(), &here, s)) {
        VZ_LOGA(LOG_INFO, kLabel, "Container / computer / OU found.");
        return true;
      }
    }
    view.Reset();
    ads.Reset();
  } while (NextChild(children, element));
  children.Reset();
  VZ_LOGA(LOG_INFO, kLabel, "Return.");
  return false;
}

bool GetAllObjects(IADsContainer* pContainer, NodeList<OBJECTINFO_LIST>* list,
                   OBJECTINFO_LIST* pParent, DWORD* pdwError, const Descent* way,
                   ContainerScratch& s);

// Whether the walk lists an object: an organisational unit or a container,
// or any other object but a computer that holds one of those or a computer.
bool IsListed(IADs* ads, const WCHAR* className, const Descent* way, ContainerScratch& s) {
  const char* kLabel = "GetAllObjects";
  if (WEqualsNoCase(className, "Container") || WEqualsNoCase(className, "organizationalUnit"))
    return true;
  if (WEqualsNoCase(className, "Computer")) return false;
  ComPtr<IADsContainer> view;
  if (!QueryView(ads, IID_IADsContainer, view)) return false;
  VZ_LOGA(LOG_INFO, kLabel, "Before DoesItContainContainer");
  bool listed = DoesItContainContainer(view.Get(), way, s);
  view.Reset();
  VZ_LOGA(LOG_INFO, kLabel, "After DoesItContainContainer");
  return listed;
}

// The object's name, whole, into s.name. A value that is not a string counts
// as a failed Get; a property name that cannot be made as well, and fails the
// whole walk.
bool ReadCommonName(IADs* ads, ContainerScratch& s) {
  const char* kLabel = "GetAllObjects";
  Variant value;
  bool named = false;
  HRESULT hr = GetProperty(ads, VZ_W("name"), value, &named);
  if (!named) s.outOfMemory = true;
  if (FAILED(hr) || value.Text() == nullptr) {
    VZ_LOGA(LOG_ERROR, kLabel, "Get for name property failed.");
    return false;
  }
  size_t nameLength = WLen(value.Text());
  if (nameLength >= kCommonNameUnits) {
    VZ_LOGF(LOG_ERROR, kLabel,
            "Length of retrived name is greater (%d) than (MAX_CNNAME_LENGTH) available.",
            static_cast<int32_t>(nameLength));
    return false;
  }
  WCopy(s.name, kCommonNameUnits, value.Text());
  VZ_LOGW(LOG_ERROR, "GetAllObjects vValue.bstrVal:", s.name);
  return true;
}

// The object's distinguished name as a string into value.
bool ReadObjectDN(IADs* ads, Variant& value, ContainerScratch& s) {
  bool named = false;
  HRESULT hr = GetProperty(ads, VZ_W("distinguishedName"), value, &named);
  if (SUCCEEDED(hr) && value.Text() == nullptr) hr = DISP_E_TYPEMISMATCH;
  if (SUCCEEDED(hr)) return true;
  if (!named) s.outOfMemory = true;
  VZ_LOGF(LOG_ERROR, "GetAllObject", "pObject->Get Failed Error Code: %d", hr);
  return false;
}

// The path is stored whole or not at all: one longer than the field fails
// like a distinguished name that is too long, showing the path's length.
bool PathsFit(const WCHAR* adsPath, const WCHAR* dn) {
  size_t dnLength = WLen(dn) + kPrefixLength;
  size_t pathLength = WLen(adsPath);
  if (dnLength < kObjectPathUnits && pathLength < kObjectPathUnits) return true;
  VZ_LOGF(LOG_INFO, "GetAllObjects", "Insufficient buffer to copy DistinguishedName Length : %d",
          static_cast<int32_t>(dnLength >= kObjectPathUnits ? dnLength : pathLength));
  return false;
}

// Walks a listed object's children into a list of its own, linked to the
// node whatever the walk answers: a nested walk's failure only stops that
// walk, and what it listed stays. The object's reference goes first.
bool WalkChildren(ComPtr<IADs>& ads, OBJECTINFO_LIST* node, const Descent* way,
                  ContainerScratch& s) {
  ComPtr<IADsContainer> view;
  if (!QueryView(ads.Get(), IID_IADsContainer, view)) return true;
  ads.Reset();
  // Built in a variable of its own: the node's link need not be aligned for
  // a pointer to it.
  OBJECTINFO_LIST* childHead = nullptr;
  NodeList<OBJECTINFO_LIST> children{&childHead, nullptr};
  DWORD childError = 0;
  GetAllObjects(view.Get(), &children, node, &childError, way, s);
  node->pChildList = childHead;
  return !s.outOfMemory;
}

// One enumerated child of a walk: listed (with its subtree) when it is an
// organisational unit or a container, or holds one of those or a computer.
// False ends the walk; the nodes appended so far stay.
bool TakeObject(VARIANT* element, NodeList<OBJECTINFO_LIST>* list, OBJECTINFO_LIST* pParent,
                const Descent* way, ContainerScratch& s) {
  const char* kLabel = "GetAllObjects";
  ComPtr<IADs> ads;
  Bstr cls;
  if (!ViewElement(element, LOG_ERROR, kLabel, ads, cls)) return false;
  const WCHAR* className = cls.Text();
  VZ_LOGW(LOG_ERROR, "GetAllObjects pADs->get_Class ->", className);
  // The path first: an object already on the way down is neither tested nor
  // listed again. Without its path the object is tested off the way, and
  // fails the walk when listed.
  Bstr path;
  bool hasPath = ReadPath(ads.Get(), path);
  if (hasPath && SkipOnTheWay(kLabel, way, path.Text())) return true;
  const Descent here = Beneath(way, hasPath ? path.Text() : nullptr);
  if (!IsListed(ads.Get(), className, &here, s)) return true;

  if (WLen(className) >= kCommonNameUnits) {
    VZ_LOGA(LOG_ERROR, kLabel, "Object Type length is insufficient");
    return false;
  }
  if (!ReadCommonName(ads.Get(), s)) return false;
  if (!hasPath) {
    VZ_LOGA(LOG_ERROR, kLabel, "get_ADsPath Failed");
    return false;
  }
  const WCHAR* adsPath = path.Text();
  VZ_LOGW(LOG_INFO, "GetAllObjects get_ADsPath:", adsPath);
  Variant dn;
  if (!ReadObjectDN(ads.Get(), dn, s) || !PathsFit(adsPath, dn.Text())) return false;

  OBJECTINFO_LIST* node = AddNewNode(list);
  if (node == nullptr) {
    VZ_LOGA(LOG_ERROR, kLabel, "AddNewNode Failed");
    return false;
  }
  WCopy(node->wszADsPath, kObjectPathUnits, adsPath);
  VZ_LOGW(LOG_INFO, "GetAllObjects ADS Path vValue.bstrVal:", dn.Text());
  dn.Clear();
  WCopy(node->wszCommonName, kCommonNameUnits, s.name);
  WCopy(node->wszObjectType, kCommonNameUnits, className);
  VZ_LOGW(LOG_INFO, "GetAllObjects Common Name:", node->wszCommonName);
  VZ_LOGW(LOG_INFO, "GetAllObjects Object Type:", node->wszObjectType);
  VZ_LOGW(LOG_INFO, "GetAllObjects ADS Path:", node->wszADsPath);
  node->pParent = pParent;
  node->pChildList = nullptr;
  cls.Reset();
  return WalkChildren(ads, node, &here, s);
}

bool GetAllObjects(IADsContainer* pContainer, NodeList<OBJECTINFO_LIST>* list,
                   OBJECTINFO_LIST* pParent, DWORD* pdwError, const Descent* way,
                   ContainerScratch& s) {
  const char* kLabel = "GetAllObjects";
  if (!OpenListWalk(kLabel, pContainer, list, pdwError)) return false;
  VZ_LOGA(LOG_INFO, kLabel, "Before ADsBuildEnumerator");
  Enumerator children;
  if (!BuildChildEnumerator(pContainer, children, kLabel,
                            "ADsBuildEnumerator Failed Error Code: 0X%x", s.dir))
    return false;
  Variant element;
  FirstChild first = FetchFirstChild(children, element);
  if (first != FirstChild::Fetched) {
    if (first == FirstChild::None) {
      VZ_LOGA(LOG_INFO, kLabel, "ADsEnumerateNext Retrives 0");
      return true;
    }
    // Without an extended code the failed step stays a failure.
    if (!ReadAdsError(&s.dir.ads)) return false;
    *pdwError = s.dir.ads.code;
    VZ_LOGF(LOG_ERROR, kLabel, "ADsEnumerateNext Failed Error Code: %0x Description: %S",
            s.dir.ads.code, s.dir.ads.text);
    return s.dir.ads.code == 0;
  }
  do {
    if (!TakeObject(element.Get(), list, pParent, way, s)) return false;
  } while (NextChild(children, element));
  children.Reset();
  VZ_LOGA(LOG_INFO, kLabel, "Exit");
  return true;
}

// What a node holds while it serves as the frame of its pending release
// (below): the release may not allocate, since it must give back every node
// of a tree as deep as the directory, also when memory has run out, so its
// stack of pending calls lives in the nodes being released. The node's
// common name, no longer read, holds this; pParent links the frames.
struct PendingRelease {
  uint32_t waiting;  // calls stacked above this one that only wait to write their "Exit"
};
static_assert(sizeof(PendingRelease) <= sizeof(OBJECTINFO_LIST::wszCommonName),
              "the overlay fits the name");

uint32_t Waiting(const OBJECTINFO_LIST* frame) {
  PendingRelease p;
  std::memcpy(&p, frame->wszCommonName, sizeof p);
  return p.waiting;
}

void SetWaiting(OBJECTINFO_LIST* frame, uint32_t n) {
  const PendingRelease p{n};
  std::memcpy(frame->wszCommonName, &p, sizeof p);
}

// Releases a tree in the order of a release that calls itself on each node's
// children and then on its next sibling, with the same records ("Start" for
// every call, "input parameter is NULL" for every call on none, "Exit" when a
// node's call ends), but without recursion: a node whose children are being
// released stays allocated and serves as the frame of its pending call.
bool ReleaseObjectTree(OBJECTINFO_LIST* head) {
  const char* kLabel = "DeletObjectInfoList";
  OBJECTINFO_LIST* top = nullptr;  // innermost call still to release its node's children
  uint32_t bottomWaiting = 0;      // ended calls beneath every frame
  OBJECTINFO_LIST* call = head;
  for (;;) {
    VZ_LOGA(LOG_INFO, kLabel, "Start");
    if (call != nullptr) {
      OBJECTINFO_LIST* children = call->pChildList;
      SetWaiting(call, 0);
      call->pParent = top;
      top = call;
      call = children;
      continue;
    }
    VZ_LOGA(LOG_ERROR, kLabel, "input parameter is NULL");
    // Return from calls until one has a sibling call to make.
    for (;;) {
      uint32_t n = top != nullptr ? Waiting(top) : bottomWaiting;
      if (n > 0) {
        VZ_LOGA(LOG_INFO, kLabel, "Exit");
        if (top != nullptr)
          SetWaiting(top, n - 1);
        else
          bottomWaiting = n - 1;
        continue;
      }
      if (top == nullptr) return head != nullptr;
      OBJECTINFO_LIST* frame = top;
      call = frame->pNext;
      top = frame->pParent;
      DeleteObject(frame);
      if (top != nullptr)
        SetWaiting(top, Waiting(top) + 1);
      else
        ++bottomWaiting;
      break;
    }
  }
}

// The bound object's own path, which heads the way down of the walk; none
// when it cannot be read.
void ReadOwnPath(IADsContainer* container, Bstr& path) {
  ComPtr<IADs> ads;
  if (QueryView(container, IID_IADs, ads)) ReadPath(ads.Get(), path);
}

// What the caller is told of a failed bind; otherwise the status stays.
VEREROZ_STATUS ContainerBindStatus(HRESULT hr, VEREROZ_STATUS status) {
  DWORD code = LowCode(hr);
  if (code >= ERROR_WRONG_PASSWORD && code <= ERROR_ACCOUNT_DISABLED)
    return VEREROZ_VALIDATION_FAILED;
  if (code == ERROR_NO_SUCH_DOMAIN || code == ERROR_DS_SERVER_DOWN)
    return VEREROZ_SERVER_UNREACHABLE;
  return status;
}

}  // namespace
}  // namespace vz

VZ_EXPORT VEREROZ_BOOL WINAPI GetAllContainerObjectsForDomain(const VZ_WCHAR* pcwszDomainName,
                                                              const VZ_WCHAR* pcwszUsername,
                                                              const VZ_WCHAR* pcwszPassword,
                                                              OBJECTINFO_LIST** ppObjectInfoList,
                                                              VEREROZ_STATUS* pdwError) {
  const char* kLabel = "GetAllContainerObjectsForDomain";
  VZ_LOGA(LOG_INFO, kLabel, "Start");
  if (pdwError == nullptr) {
    VZ_LOGA(LOG_ERROR, kLabel, "NULL == pdwError");
    return FALSE;
  }
  if (pcwszUsername == nullptr || pcwszPassword == nullptr || pcwszDomainName == nullptr ||
      ppObjectInfoList == nullptr) {
    VZ_LOGA(LOG_ERROR, kLabel, "Invalid Input parameters");
    return FALSE;
  }
  *pdwError = VEREROZ_FAILURE;
  ContainerScratch s;
  s.outOfMemory = false;
  VZ_LOGFW(LOG_INFO, kLabel, kWideMessageUnits,
           VZ_W("Before IsLDAPPresent check, pcwszDomainName (%s), pcwszUsername (%s), "
                "pcwszPassword (%s)."),
           pcwszDomainName, pcwszUsername, VZ_W("***********"));
  const PathRule rule = DomainPathRule(kLabel, true);
  WCHAR path[kPathUnits];
  if (!NormalizeADsPath(rule, pcwszDomainName, path)) return FALSE;
  VZ_LOGFW(LOG_INFO, kLabel, kWideMessageUnits, VZ_W("Domain name => %S"), path);

  ComApartment com;
  com.Enter();
  ComPtr<IADsContainer> container;
  HRESULT hr = ADsOpenObject(path, pcwszUsername, pcwszPassword, ADS_SECURE_AUTHENTICATION,
                             IID_IADsContainer, container.OutVoid());
  hr = Delivered(hr, container.Get());
  if (FAILED(hr)) {
    VZ_LOGFW(LOG_ERROR, kLabel, kWideMessageUnits,
             VZ_W("ADsOpenObject Failed Error Code: %u, hr: 0x%X"), LowCode(hr), hr);
    ReportExtendedErrorW(kLabel, hr, s.dir);
    com.Leave();
    *pdwError = ContainerBindStatus(hr, *pdwError);
    return FALSE;
  }

  Bstr ownPath;
  ReadOwnPath(container.Get(), ownPath);
  const Descent top = Beneath(nullptr, ownPath.Get());
  OBJECTINFO_LIST* head = nullptr;
  NodeList<OBJECTINFO_LIST> list{&head, nullptr};
  DWORD walkError = 0;
  if (!GetAllObjects(container.Get(), &list, nullptr, &walkError, &top, s)) {
    VZ_LOGFW(LOG_ERROR, kLabel, kWideMessageUnits, VZ_W("GetAllObjects Failed Error Code: %d"),
             static_cast<int32_t>(walkError));
    ownPath.Reset();
    container.Reset();
    com.Leave();
    if (head != nullptr) ReleaseObjectTree(head);
    *ppObjectInfoList = nullptr;
    *pdwError = VEREROZ_ENUMERATION_FAILED;
    return FALSE;
  }
  *ppObjectInfoList = head;
  ownPath.Reset();
  container.Reset();
  com.Leave();
  VZ_LOGA(LOG_INFO, kLabel, "Exit");
  *pdwError = VEREROZ_SUCCESS;
  return TRUE;
}

VZ_EXPORT VEREROZ_BOOL WINAPI DeletObjectInfoList(OBJECTINFO_LIST* pObjectInfoList) {
  return ReleaseObjectTree(pObjectInfoList) ? TRUE : FALSE;
}
