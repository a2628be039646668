// GetAllContainerObjectsForDomain: the tree of organisational units and
// containers beneath an object; DeletObjectInfoList releases it.
#define VZ_RECORD_FILE "instads.cpp"

#include "binding.h"
#include "com_ptr.h"
#include "descent.h"
#include "eventlog.h"
#include "heap.h"
#include "lists.h"
#include "text.h"
#include "winapi.h"

using namespace vz;

namespace {

constexpr char kContainsLabel[] = "DoesItContainContainer";
constexpr char kWalkLabel[] = "GetAllObjects";
constexpr char kWalkDnLabel[] = "GetAllObject";
constexpr char kReleaseLabel[] = "DeletObjectInfoList";
constexpr char kContainersLabel[] = "GetAllContainerObjectsForDomain";
// Labels that run into their message.
constexpr char kNameValueLabel[] = "GetAllObjects vValue.bstrVal:";
constexpr char kClassLabel[] = "GetAllObjects pADs->get_Class ->";
constexpr char kPathValueLabel[] = "GetAllObjects get_ADsPath:";
constexpr char kDnValueLabel[] = "GetAllObjects ADS Path vValue.bstrVal:";
constexpr char kCommonNameLabel[] = "GetAllObjects Common Name:";
constexpr char kTypeLabel[] = "GetAllObjects Object Type:";
constexpr char kPathLabel[] = "GetAllObjects ADS Path:";

}  // namespace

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
  VZ_LOGF(LOG_WARNING, label, kMessageBytes, "Skipped, already on the way down: %S", path);
  return true;
}

// Whether an organisational unit, a container or a computer lies anywhere
// beneath the container; depth first, stopping at the first hit. Every
// failure answers no. way holds the objects above, the container first
// when its path could be read.
bool DoesItContainContainer(IADsContainer* pContainer, const Descent* way, ContainerScratch& s) {
  VZ_LOGA(LOG_INFO, kContainsLabel, "Function Start.");
  if (pContainer == nullptr) {
    VZ_LOGA(LOG_ERROR, kContainsLabel, "Invalid parameter.");
    return false;
  }
  Enumerator children;
  if (!BuildChildEnumerator(pContainer, children, kContainsLabel,
                            "ADsBuildEnumerator Failed Error Code: 0X%x", s.dir))
    return false;
  Variant element;
  FirstChild first = FetchFirstChild(children, element);
  if (first != FirstChild::Fetched) {
    if (first == FirstChild::None) {
      VZ_LOGA(LOG_ERROR, kContainsLabel, "ADsEnumerateNext Retrives 0");
    } else if (ReadAdsError(&s.dir.ads)) {
      VZ_LOGF(LOG_ERROR, kContainsLabel, kMessageBytes,
              "ADsEnumerateNext Failed Error Code: %d (%X)", static_cast<int32_t>(s.dir.ads.code),
              s.dir.ads.code);
      WideToAnsi(s.dir.ads.text, s.errorText, kErrorNarrowBytes);
      VZ_LOGF(LOG_ERROR, kContainsLabel, kMessageBytes, "Error Message: %s", s.errorText);
    }
    return false;
  }
  do {
    ComPtr<IADs> ads;
    Bstr cls;
    if (!ViewElement(element.Get(), LOG_ERROR, kContainsLabel, ads, cls)) return false;
    const WCHAR* className = cls.Text();
    if (WEqualsNoCase(className, "Container") || WEqualsNoCase(className, "Computer") ||
        WEqualsNoCase(className, "organizationalUnit")) {
      VZ_LOGA(LOG_INFO, kContainsLabel, "Container or computer or OU found.");
      return true;
    }
    ComPtr<IADsContainer> view;
    Bstr path;
    // A child whose path cannot be read cannot be known to be off the way.
    if (QueryView(ads.Get(), IID_IADsContainer, view) && ReadPath(ads.Get(), path) &&
        !SkipOnTheWay(kContainsLabel, way, path.Text())) {
      cls.Reset();
      const Descent here = Beneath(way, path.Text());
      if (DoesItContainContainer(view.Get(), &here, s)) {
        VZ_LOGA(LOG_INFO, kContainsLabel, "Container / computer / OU found.");
        return true;
      }
    }
    view.Reset();
    ads.Reset();
  } while (NextChild(children, element));
  children.Reset();
  VZ_LOGA(LOG_INFO, kContainsLabel, "Return.");
  return false;
}

bool GetAllObjects(IADsContainer* pContainer, NodeList<OBJECTINFO_LIST>* list,
                   OBJECTINFO_LIST* pParent, DWORD* pdwError, const Descent* way,
                   ContainerScratch& s);

// Whether the walk lists an object: an organisational unit or a container,
// or any other object but a computer that holds one of those or a computer.
bool IsListed(IADs* ads, const WCHAR* className, const Descent* way, ContainerScratch& s) {
  if (WEqualsNoCase(className, "Container") || WEqualsNoCase(className, "organizationalUnit"))
    return true;
  if (WEqualsNoCase(className, "Computer")) return false;
  ComPtr<IADsContainer> view;
  if (!QueryView(ads, IID_IADsContainer, view)) return false;
  VZ_LOGA(LOG_INFO, kWalkLabel, "Before DoesItContainContainer");
  bool listed = DoesItContainContainer(view.Get(), way, s);
  view.Reset();
  VZ_LOGA(LOG_INFO, kWalkLabel, "After DoesItContainContainer");
  return listed;
}

// The object's name, whole, into s.name. A value that is not a string counts
// as a failed Get; a property name that cannot be made as well, and fails the
// whole walk.
bool ReadCommonName(IADs* ads, ContainerScratch& s) {
  Variant value;
  bool named = false;
  HRESULT hr = GetProperty(ads, VZ_W("name"), value, &named);
  if (!named) s.outOfMemory = true;
  if (FAILED(hr) || value.Text() == nullptr) {
    VZ_LOGA(LOG_ERROR, kWalkLabel, "Get for name property failed.");
    return false;
  }
  size_t nameLength = WLen(value.Text());
  if (nameLength >= kCommonNameUnits) {
    VZ_LOGF(LOG_ERROR, kWalkLabel, kMessageBytes,
            "Length of retrived name is greater (%d) than (MAX_CNNAME_LENGTH) available.",
            static_cast<int32_t>(nameLength));
    return false;
  }
  WCopy(s.name, kCommonNameUnits, value.Text());
  VZ_LOGW(LOG_ERROR, kNameValueLabel, s.name);
  return true;
}

// The object's distinguished name as a string into value.
bool ReadObjectDN(IADs* ads, Variant& value, ContainerScratch& s) {
  bool named = false;
  HRESULT hr = GetProperty(ads, VZ_W("distinguishedName"), value, &named);
  if (SUCCEEDED(hr) && value.Text() == nullptr) hr = DISP_E_TYPEMISMATCH;
  if (SUCCEEDED(hr)) return true;
  if (!named) s.outOfMemory = true;
  VZ_LOGF(LOG_ERROR, kWalkDnLabel, kMessageBytes, "pObject->Get Failed Error Code: %d", hr);
  return false;
}

// The path is stored whole or not at all: one longer than the field fails
// like a distinguished name that is too long, showing the path's length.
bool PathsFit(const WCHAR* adsPath, const WCHAR* dn) {
  size_t dnLength = WLen(dn) + kPrefixLength;
  size_t pathLength = WLen(adsPath);
  if (dnLength < kObjectPathUnits && pathLength < kObjectPathUnits) return true;
  VZ_LOGF(LOG_INFO, kWalkLabel, kMessageBytes,
          "Insufficient buffer to copy DistinguishedName Length : %d",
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
  ComPtr<IADs> ads;
  Bstr cls;
  if (!ViewElement(element, LOG_ERROR, kWalkLabel, ads, cls)) return false;
  const WCHAR* className = cls.Text();
  VZ_LOGW(LOG_ERROR, kClassLabel, className);
  // The path first: an object already on the way down is neither tested nor
  // listed again. Without its path the object is tested off the way, and
  // fails the walk when listed.
  Bstr path;
  bool hasPath = ReadPath(ads.Get(), path);
  if (hasPath && SkipOnTheWay(kWalkLabel, way, path.Text())) return true;
  const Descent here = Beneath(way, hasPath ? path.Text() : nullptr);
  if (!IsListed(ads.Get(), className, &here, s)) return true;

  if (WLen(className) >= kCommonNameUnits) {
    VZ_LOGA(LOG_ERROR, kWalkLabel, "Object Type length is insufficient");
    return false;
  }
  if (!ReadCommonName(ads.Get(), s)) return false;
  if (!hasPath) {
    VZ_LOGA(LOG_ERROR, kWalkLabel, "get_ADsPath Failed");
    return false;
  }
  const WCHAR* adsPath = path.Text();
  VZ_LOGW(LOG_INFO, kPathValueLabel, adsPath);
  Variant dn;
  if (!ReadObjectDN(ads.Get(), dn, s) || !PathsFit(adsPath, dn.Text())) return false;

  OBJECTINFO_LIST* node = AddNewNode(list);
  if (node == nullptr) {
    VZ_LOGA(LOG_ERROR, kWalkLabel, "AddNewNode Failed");
    return false;
  }
  WCopy(node->wszADsPath, kObjectPathUnits, adsPath);
  VZ_LOGW(LOG_INFO, kDnValueLabel, dn.Text());
  dn.Clear();
  WCopy(node->wszCommonName, kCommonNameUnits, s.name);
  WCopy(node->wszObjectType, kCommonNameUnits, className);
  VZ_LOGW(LOG_INFO, kCommonNameLabel, node->wszCommonName);
  VZ_LOGW(LOG_INFO, kTypeLabel, node->wszObjectType);
  VZ_LOGW(LOG_INFO, kPathLabel, node->wszADsPath);
  node->pParent = pParent;
  node->pChildList = nullptr;
  cls.Reset();
  return WalkChildren(ads, node, &here, s);
}

bool GetAllObjects(IADsContainer* pContainer, NodeList<OBJECTINFO_LIST>* list,
                   OBJECTINFO_LIST* pParent, DWORD* pdwError, const Descent* way,
                   ContainerScratch& s) {
  if (!OpenListWalk(kWalkLabel, pContainer, list, pdwError)) return false;
  VZ_LOGA(LOG_INFO, kWalkLabel, "Before ADsBuildEnumerator");
  Enumerator children;
  if (!BuildChildEnumerator(pContainer, children, kWalkLabel,
                            "ADsBuildEnumerator Failed Error Code: 0X%x", s.dir))
    return false;
  Variant element;
  FirstChild first = FetchFirstChild(children, element);
  if (first != FirstChild::Fetched) {
    if (first == FirstChild::None) {
      VZ_LOGA(LOG_INFO, kWalkLabel, "ADsEnumerateNext Retrives 0");
      return true;
    }
    // Without an extended code the failed step stays a failure.
    if (!ReadAdsError(&s.dir.ads)) return false;
    *pdwError = s.dir.ads.code;
    VZ_LOGF(LOG_ERROR, kWalkLabel, kMessageBytes,
            "ADsEnumerateNext Failed Error Code: %0x Description: %S", s.dir.ads.code,
            s.dir.ads.text);
    return s.dir.ads.code == 0;
  }
  do {
    if (!TakeObject(element.Get(), list, pParent, way, s)) return false;
  } while (NextChild(children, element));
  children.Reset();
  VZ_LOGA(LOG_INFO, kWalkLabel, "Exit");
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
  OBJECTINFO_LIST* top = nullptr;  // innermost call still to release its node's children
  uint32_t bottomWaiting = 0;      // ended calls beneath every frame
  OBJECTINFO_LIST* call = head;
  for (;;) {
    VZ_LOGA(LOG_INFO, kReleaseLabel, "Start");
    if (call != nullptr) {
      OBJECTINFO_LIST* children = call->pChildList;
      SetWaiting(call, 0);
      call->pParent = top;
      top = call;
      call = children;
      continue;
    }
    VZ_LOGA(LOG_ERROR, kReleaseLabel, "input parameter is NULL");
    // Return from calls until one has a sibling call to make.
    for (;;) {
      uint32_t n = top != nullptr ? Waiting(top) : bottomWaiting;
      if (n > 0) {
        VZ_LOGA(LOG_INFO, kReleaseLabel, "Exit");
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
  VZ_LOGA(LOG_INFO, kContainersLabel, "Start");
  if (pdwError == nullptr) {
    VZ_LOGA(LOG_ERROR, kContainersLabel, "NULL == pdwError");
    return FALSE;
  }
  if (pcwszUsername == nullptr || pcwszPassword == nullptr || pcwszDomainName == nullptr ||
      ppObjectInfoList == nullptr) {
    VZ_LOGA(LOG_ERROR, kContainersLabel, "Invalid Input parameters");
    return FALSE;
  }
  *pdwError = VEREROZ_FAILURE;
  ContainerScratch s;
  s.outOfMemory = false;
  VZ_LOGFW(LOG_INFO, kContainersLabel, kWideMessageUnits,
           VZ_W("Before IsLDAPPresent check, pcwszDomainName (%s), pcwszUsername (%s), "
                "pcwszPassword (%s)."),
           pcwszDomainName, pcwszUsername, VZ_W("***********"));
  const PathRule rule = DomainPathRule(kContainersLabel, true);
  WCHAR path[kPathUnits];
  if (!NormalizeADsPath(rule, pcwszDomainName, path)) return FALSE;
  VZ_LOGFW(LOG_INFO, kContainersLabel, kWideMessageUnits, VZ_W("Domain name => %S"), path);

  ComApartment com;
  com.Enter();
  ComPtr<IADsContainer> container;
  HRESULT hr = ADsOpenObject(path, pcwszUsername, pcwszPassword, ADS_SECURE_AUTHENTICATION,
                             IID_IADsContainer, container.OutVoid());
  hr = Delivered(hr, container.Get());
  if (FAILED(hr)) {
    VZ_LOGFW(LOG_ERROR, kContainersLabel, kWideMessageUnits,
             VZ_W("ADsOpenObject Failed Error Code: %u, hr: 0x%X"), LowCode(hr), hr);
    ReportExtendedErrorW(kContainersLabel, hr, s.dir);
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
    VZ_LOGFW(LOG_ERROR, kContainersLabel, kWideMessageUnits,
             VZ_W("GetAllObjects Failed Error Code: %d"), static_cast<int32_t>(walkError));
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
  VZ_LOGA(LOG_INFO, kContainersLabel, "Exit");
  *pdwError = VEREROZ_SUCCESS;
  return TRUE;
}

VZ_EXPORT VEREROZ_BOOL WINAPI DeletObjectInfoList(OBJECTINFO_LIST* pObjectInfoList) {
  return ReleaseObjectTree(pObjectInfoList) ? TRUE : FALSE;
}
