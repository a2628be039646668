// GetAllComputersForObject: the computers directly beneath an object with
// their IPv4 addresses; DeleteComputerList.
#define VZ_RECORD_FILE "instads.cpp"

#include "binding.h"
#include "com_ptr.h"
#include "eventlog.h"
#include "lists.h"
#include "text.h"
#include "winapi.h"

using namespace vz;

namespace {

constexpr char kAddressLabel[] = "GetIPAddressOfComputer";
constexpr char kWalkLabel[] = "GetAllComputers";
constexpr char kComputersLabel[] = "GetAllComputersForObject";
constexpr char kDeleteLabel[] = "DeleteComputerList";
// Labels that run into their message.
constexpr char kNamedLabel[] = "GetAllComputersComputer Name (%s)";
constexpr char kDomainNamedLabel[] = "GetAllComputersForObject Domain name => ";

}  // namespace

namespace vz {
namespace {

constexpr size_t kNarrowNameBytes = 260;  // narrow computer name: 259 bytes and the terminator

bool GetIPAddressOfComputer(DWORD* pdwAddress, const char* pszName) {
  VZ_LOGA(LOG_INFO, kAddressLabel, "Entry.");
  if (pdwAddress == nullptr || pszName == nullptr) {
    VZ_LOGA(LOG_ERROR, kAddressLabel, "NULL Input parameters.");
    return false;
  }
  VZ_LOGF(LOG_INFO, kAddressLabel, kMessageBytes, "Retrieve IP Address of \"%s\"", pszName);
  hostent* host = gethostbyname(pszName);
  // An answer without an IPv4 address counts as none.
  if (host == nullptr || host->h_length != 4 || host->h_addr_list == nullptr ||
      host->h_addr_list[0] == nullptr) {
    VZ_LOGF(LOG_ERROR, kAddressLabel, kMessageBytes, "pfnGetHostByName Failed Error Code: %d",
            WSAGetLastError());
    return false;
  }
  const auto* bytes = reinterpret_cast<const unsigned char*>(host->h_addr_list[0]);
  std::memcpy(pdwAddress, bytes, 4);
  VZ_LOGF(LOG_INFO, kAddressLabel, kMessageBytes, "IP Address of \"%s\" = %u.%u.%u.%u", pszName,
          unsigned{bytes[0]}, unsigned{bytes[1]}, unsigned{bytes[2]}, unsigned{bytes[3]});
  VZ_LOGA(LOG_INFO, kAddressLabel, "Exit.");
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
  ComPtr<IADs> ads;
  Bstr cls;
  if (!ViewElement(element, LOG_WARNING, kWalkLabel, ads, cls)) return;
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
    VZ_LOGA(LOG_WARNING, kWalkLabel, "GetIPAddressOfComputer Failed");
    return;
  }
  VZ_LOGA(LOG_INFO, kWalkLabel, "Before calling GetIPAddressOfComputer");
  DWORD address = 0;
  if (!GetIPAddressOfComputer(&address, s.narrow)) {
    VZ_LOGA(LOG_WARNING, kWalkLabel, "GetIPAddressOfComputer Failed");
    return;
  }
  VZ_LOGA(LOG_INFO, kWalkLabel, "After calling GetIPAddressOfComputer");
  COMPUTERINFO_LIST* node = AddNewNode(list);
  if (node == nullptr) {
    VZ_LOGA(LOG_WARNING, kWalkLabel, "AddNewNode Failed");
    return;
  }
  WCopy(node->wszComputerName, MAX_COMPUTER_LENGTH, s.name);
  node->dwIPAddress = address;
  VZ_LOGA(LOG_INFO, kNamedLabel, s.narrow);
}

bool GetAllComputers(IADsContainer* pContainer, NodeList<COMPUTERINFO_LIST>* list,
                     DWORD* pdwWalkError, ComputerScratch& s) {
  if (!OpenListWalk(kWalkLabel, pContainer, list, pdwWalkError)) return false;
  Enumerator children;
  if (!BuildChildEnumerator(pContainer, children, kWalkLabel,
                            "ADsGetObject Failed Error Code: 0x%x", s.dir))
    return false;
  Variant element;
  FirstChild first = FetchFirstChild(children, element);
  if (first == FirstChild::Fetched) {
    VZ_LOGA(LOG_INFO, kWalkLabel, "Getting List of Objects");
  } else if (first == FirstChild::None) {
    VZ_LOGA(LOG_ERROR, kWalkLabel, "ADsEnumerateNext Retrives 0");
    return true;
  } else {
    VZ_LOGA(LOG_ERROR, kWalkLabel, "ADsEnumerateNext Failed");
    DWORD code = 0;
    if (ReadAdsError(&s.dir.ads)) {
      code = s.dir.ads.code;
      *pdwWalkError = code;
      VZ_LOGF(LOG_ERROR, kWalkLabel, kMessageBytes, "ADsEnumerateNext Failed Error Code: %d",
              static_cast<int32_t>(code));
    }
    if (code == 0) {
      VZ_LOGA(LOG_INFO, kWalkLabel, " ADsEnumerateNext Error code 0 return TRUE");
      return true;
    }
    return false;
  }
  do {
    TakeComputer(element.Get(), list, s);
  } while (NextChild(children, element));
  children.Reset();
  VZ_LOGA(LOG_INFO, kWalkLabel, "Exit");
  return true;
}

// The domain's container could not be had: the failure, then the extended
// error when one is to be had and the failure is a system error.
void RecordComputerBindFailure(HRESULT hr, DirScratch& s) {
  bool extended = ReadAdsError(&s.ads);
  VZ_LOGF(LOG_ERROR, kComputersLabel, kMessageBytes, "ADsGetObject Failed Error Code: %u, hr: 0x%X",
          LowCode(hr), hr);
  if (extended && IsWin32Facility(hr)) WriteExtendedErrorA(kComputersLabel, s.ads);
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
  VZ_LOGA(LOG_INFO, kComputersLabel, "Start");
  if (pcwszDomainName == nullptr || ppComputerList == nullptr || pdwError == nullptr) {
    VZ_LOGA(LOG_ERROR, kComputersLabel, "Input Parameter is NULL");
    return FALSE;
  }
  *pdwError = VEREROZ_FAILURE;
  const PathRule rule = DomainPathRule(kComputersLabel, true);
  WCHAR path[kPathUnits];
  if (!NormalizeADsPath(rule, pcwszDomainName, path)) return FALSE;
  VZ_LOGW(LOG_INFO, kDomainNamedLabel, pcwszDomainName);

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
    VZ_LOGF(LOG_ERROR, kComputersLabel, kMessageBytes, "WSAStartup Failed Error Code: %d", started);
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
    VZ_LOGF(LOG_INFO, kComputersLabel, kMessageBytes, "GetAllComputers Failed Error Code: %d",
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
  VZ_LOGA(LOG_INFO, kComputersLabel, "Exit");
  *pdwError = VEREROZ_SUCCESS;
  return TRUE;
}

VZ_EXPORT VEREROZ_BOOL WINAPI DeleteComputerList(COMPUTERINFO_LIST** ppComputerList) {
  VZ_LOGA(LOG_INFO, kDeleteLabel, "Start");
  if (ppComputerList != nullptr) {
    DeleteChain(*ppComputerList);
    *ppComputerList = nullptr;
  }
  VZ_LOGA(LOG_INFO, kDeleteLabel, "Exit");
  return TRUE;
}
