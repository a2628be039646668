#include "tour.h"

#include <cstdio>
#include <cstdlib>
#include <memory>

#include "vzplatform/control.h"

namespace vzcheck {
namespace {

std::string Narrow(const VZ_WCHAR* s, size_t max) {
  std::string out;
  for (size_t i = 0; i < max && s[i] != 0; ++i) {
    auto u = static_cast<unsigned>(s[i]);
    if (u >= 0x20 && u < 0x7F) {
      out += static_cast<char>(u);
    } else {
      // Holds backslash, u, four hex digits and the terminator: seven of the eight bytes.
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\u%04X", u);
      out += hex;
    }
  }
  return out;
}

std::string Flag(VEREROZ_BOOL b) { return b != 0 ? "true" : "false"; }

std::string Status(VEREROZ_BOOL b, VEREROZ_STATUS status) {
  return Flag(b) + " status " + std::to_string(status);
}

// Takes ownership of the list. The release runs for a null head too, so callers pass on whatever
// the export left.
std::string Names(NETNAME_LIST* head) {
  std::string out;
  for (NETNAME_LIST* n = head; n != nullptr; n = n->pNext)
    out += " " + Narrow(n->wszName, VEREROZ_NAME_LENGTH) + "/" + std::to_string(n->wNameType);
  FreeNetResources(head);
  return out;
}

std::string Trusts(const DOMAINTRUSTINFO_LIST* n) {
  std::string out;
  for (; n != nullptr; n = n->pNext) {
    out += " " + (n->NetbiosDomainName != nullptr ? Narrow(n->NetbiosDomainName, 1024) : "-") +
           "#" + std::to_string(n->dwIndex);
    if (n->pChildList != nullptr) out += "{" + Trusts(n->pChildList) + " }";
  }
  return out;
}

std::string Objects(const OBJECTINFO_LIST* n) {
  std::string out;
  for (; n != nullptr; n = n->pNext) {
    out += " " + Narrow(n->wszCommonName, VEREROZ_CNNAME_UNITS) + ":" +
           Narrow(n->wszObjectType, VEREROZ_CNNAME_UNITS) + "@" +
           Narrow(n->wszADsPath, VEREROZ_ADSPATH_UNITS);
    if (n->pChildList != nullptr) out += "{" + Objects(n->pChildList) + " }";
  }
  return out;
}

}  // namespace

Arg Given(const std::string& ascii) {
  Arg a;
  a.given = true;
  for (char c : ascii) a.text += static_cast<VZ_WCHAR>(static_cast<unsigned char>(c));
  return a;
}

std::string Domains() {
  NETNAME_LIST* head = nullptr;
  VEREROZ_BOOL b = EnumDomains(&head);
  return "EnumDomains " + Flag(b) + Names(head);
}

std::string DomainsFromTheTop() {
  NETNAME_LIST* head = nullptr;
  VEREROZ_BOOL b = NewEnumDomains(nullptr, &head, 1);
  return "NewEnumDomains " + Flag(b) + Names(head);
}

std::string Servers(const Arg& domain) {
  NETNAME_LIST* head = nullptr;
  VEREROZ_BOOL b = EnumServers(domain.get(), &head);
  return "EnumServers " + Flag(b) + Names(head);
}

std::string Forest() {
  DOMAINTRUSTINFO_LIST* head = nullptr;
  uint32_t reserved = 0;
  VEREROZ_BOOL b = GetAllDomainControllerInForest(&head, &reserved);
  std::string out = "GetAllDomainControllerInForest " + Flag(b) + Trusts(head);
  DeleteDomainTrustInfoList(&head);
  return out;
}

std::string Share(const Arg& connection, const Arg& user, const Arg& password, const Arg& remote) {
  int32_t r = ConnectToSharedResource(connection.get(), user.get(), password.get(), remote.get());
  return "ConnectToSharedResource " + std::to_string(r) + " IsConnection " +
         std::to_string(IsConnection(0));
}

std::string Validate(const Arg& domain, const Arg& user, const Arg& password) {
  // Preset to a number of our own, so that a status the export left unwritten shows up as 77 in
  // the text.
  VEREROZ_STATUS status = 77;
  VEREROZ_BOOL b = ValidateDomainUser(domain.get(), user.get(), password.get(), &status);
  return "ValidateDomainUser " + Status(b, status);
}

std::string Path(const Arg& domain, const Arg& user, const Arg& password, uint32_t units) {
  // Exactly the units offered, so that a write past them is caught.
  std::unique_ptr<VZ_WCHAR[]> buffer(units != 0 ? new VZ_WCHAR[units]() : nullptr);
  VEREROZ_STATUS status = 77;
  VEREROZ_BOOL b =
      GetADSPathOfObject(domain.get(), user.get(), password.get(), buffer.get(), units, &status);
  std::string out = "GetADSPathOfObject " + Status(b, status);
  if (b != 0 && units != 0) out += " " + Narrow(buffer.get(), units);
  return out;
}

std::string Computers(const Arg& domain) {
  COMPUTERINFO_LIST* head = nullptr;
  VEREROZ_STATUS status = 77;
  VEREROZ_BOOL b = GetAllComputersForObject(domain.get(), &head, &status);
  std::string out = "GetAllComputersForObject " + Status(b, status);
  for (COMPUTERINFO_LIST* c = head; c != nullptr; c = c->pNext) {
    const auto* a = reinterpret_cast<const unsigned char*>(&c->dwIPAddress);
    out += " " + Narrow(c->wszComputerName, MAX_COMPUTER_LENGTH) + "=" + std::to_string(a[0]) +
           "." + std::to_string(a[1]) + "." + std::to_string(a[2]) + "." + std::to_string(a[3]);
  }
  DeleteComputerList(&head);
  return out;
}

std::string Containers(const Arg& domain, const Arg& user, const Arg& password) {
  OBJECTINFO_LIST* head = nullptr;
  VEREROZ_STATUS status = 77;
  VEREROZ_BOOL b =
      GetAllContainerObjectsForDomain(domain.get(), user.get(), password.get(), &head, &status);
  std::string out = "GetAllContainerObjectsForDomain " + Status(b, status) + Objects(head);
  DeletObjectInfoList(head);
  return out;
}

namespace {

const Arg& Dns() {
  static const Arg a = Given("corp.example");
  return a;
}
const Arg& Admin() {
  static const Arg a = Given("Administrator@corp.example");
  return a;
}
const Arg& AdminPassword() {
  static const Arg a = Given("Corp!Admin1");
  return a;
}
const Arg& TheShare() {
  static const Arg a = Given("\\\\DC1\\NETLOGON");
  return a;
}

}  // namespace

const std::vector<Stop>& TourStops() {
  static const std::vector<Stop> stops = {
      {"EnumDomains", [] { return Domains(); }},
      {"NewEnumDomains", [] { return DomainsFromTheTop(); }},
      {"EnumServers", [] { return Servers(Given("CORP")); }},
      {"GetAllDomainControllerInForest", [] { return Forest(); }},
      {"ConnectToSharedResource",
       [] {
         return Share(TheShare(), Given("CORP\\alice"), Given("Spring-Meadow-7"), TheShare());
       }},
      {"ValidateDomainUser", [] { return Validate(Dns(), Admin(), AdminPassword()); }},
      {"GetADSPathOfObject",
       [] { return Path(Dns(), Admin(), AdminPassword(), VEREROZ_ADSPATH_UNITS); }},
      {"GetAllComputersForObject", [] { return Computers(Dns()); }},
      // A container holding computers, so that each is resolved.
      {"GetAllComputersForObject",
       [] { return Computers(Given("LDAP://OU=Domain Controllers,DC=corp,DC=example")); }},
      {"GetAllContainerObjectsForDomain",
       [] { return Containers(Dns(), Admin(), AdminPassword()); }},
  };
  return stops;
}

std::string Tour() {
  std::string out;
  for (const Stop& s : TourStops()) out += s.run() + "\n";
  return out;
}

void DemandBalanced(const char* after) {
  std::string left = vzplat::OutstandingSummary(true);
  if (!vzplat::OpenConnections().empty())
    left += " connections=" + std::to_string(vzplat::OpenConnections().size());
  if (left.empty()) return;
  std::fprintf(stderr, "after %s: not given back:%s\n", after, left.c_str());
  std::abort();
}

}  // namespace vzcheck
