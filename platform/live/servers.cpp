// NetServerEnum at level 101: the browse list where a browser answers, else
// the computer objects of the domain's directory, each asked whether it
// offers the file server.
#include "core/servers.h"

#include <ldap.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <map>
#include <mutex>
#include <thread>

#include "core/backend.h"
#include "live/forest.h"
#include "live/ldap_read.h"
#include "live/neighbourhood_directory.h"
#include "live/probe.h"

namespace vzplat::live {
namespace {

constexpr DWORD kUacServerTrust = 0x2000;         // a domain controller
constexpr DWORD kUacPartialSecrets = 0x04000000;  // a read-only controller
constexpr DWORD kTypeDomainBackupCtrl = 0x00000010;
constexpr DWORD kTypeServerUnix = 0x00000800;
constexpr DWORD kTypeServerNt = 0x00008000;
constexpr uint16_t kFileServerPort = 445;
constexpr size_t kProbesAtOnce = 16;
constexpr auto kListingKept = std::chrono::seconds(60);

std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

int ProbeTimeoutMs() {
  const char* v = std::getenv("VZ_PLATFORM_SERVER_TIMEOUT");
  int ms = v != nullptr ? std::atoi(v) : 0;
  return ms > 0 && ms <= 60000 ? ms : 1500;
}

// "10.0 (17763)" or "4.17.12-Debian": the first two numbers.
void ReadVersion(const std::string& text, ServerInfo* s) {
  char* end = nullptr;
  s->versionMajor = static_cast<DWORD>(std::strtoul(text.c_str(), &end, 10));
  s->versionMinor =
      end != nullptr && *end == '.' ? static_cast<DWORD>(std::strtoul(end + 1, nullptr, 10)) : 0;
}

// The name of the controller holding the primary role: the server object
// above the NTDS settings the domain's role owner names.
std::string PrimaryController(Session& s) {
  std::vector<LdapEntry> self;
  SearchRequest r;
  r.base = s.namingContext;
  r.scope = LDAP_SCOPE_BASE;
  r.attrs = {"fSMORoleOwner"};
  std::string diag;
  if (SearchAll(s, r, &self, &diag) != LDAP_SUCCESS || self.empty()) return std::string();
  std::string owner = self[0].First("fsmoroleowner");
  size_t at = owner.find(",CN=");
  if (at == std::string::npos) return std::string();
  size_t end = owner.find(',', at + 4);
  return owner.substr(at + 4, end == std::string::npos ? std::string::npos : end - at - 4);
}

struct Computer {
  ServerInfo info;
  std::string host;
};

Computer FromEntry(const LdapEntry& e, const std::string& dns, const std::string& primary) {
  Computer c;
  std::string name = e.First("samaccountname");
  if (!name.empty() && name.back() == '$') name.pop_back();
  if (name.empty()) name = e.First("cn");
  DWORD uac = static_cast<DWORD>(std::strtoul(e.First("useraccountcontrol").c_str(), nullptr, 10));
  std::string os = e.First("operatingsystem");
  DWORD type = SV_TYPE_WORKSTATION;
  if (uac & kUacPartialSecrets)
    type |= kTypeDomainBackupCtrl | kTypeServerNt;
  else if (uac & kUacServerTrust)
    type |=
        (EqualsNoCase(name, primary) ? SV_TYPE_DOMAIN_CTRL : kTypeDomainBackupCtrl) | kTypeServerNt;
  if (Lower(os).find("windows") != std::string::npos) {
    type |= SV_TYPE_NT;
    if (Lower(os).find("server") != std::string::npos) type |= kTypeServerNt;
  } else if (!os.empty()) {
    type |= kTypeServerUnix;
  }
  c.info.name = ToW(name);
  c.info.type = type;
  ReadVersion(e.First("operatingsystemversion"), &c.info);
  c.info.comment = ToW(e.First("description"));
  c.host = e.First("dnshostname");
  if (c.host.empty()) c.host = Lower(name) + "." + dns;
  return c;
}

// Asks every computer, a few at a time, whether it offers the file server.
void Probe(std::vector<Computer>* all) {
  std::atomic<size_t> next{0};
  int timeout = ProbeTimeoutMs();
  auto work = [&] {
    for (size_t i = next++; i < all->size(); i = next++)
      if (TcpAnswers((*all)[i].host, kFileServerPort, timeout))
        (*all)[i].info.type |= SV_TYPE_SERVER;
  };
  std::vector<std::thread> workers;
  for (size_t n = 0; n < kProbesAtOnce && n < all->size(); ++n) workers.emplace_back(work);
  for (auto& t : workers) t.join();
}

struct Listing {
  std::chrono::steady_clock::time_point made;
  std::vector<ServerInfo> servers;
};

class LiveServers final : public ServerArea {
 public:
  NET_API_STATUS ServerEnum(LPCWSTR, DWORD level, LPBYTE* buffer, DWORD prefMaxLen,
                            LPDWORD entriesRead, LPDWORD totalEntries, DWORD serverType,
                            LPCWSTR domain, LPDWORD resumeHandle) override {
    if (buffer == nullptr || entriesRead == nullptr || totalEntries == nullptr)
      return ERROR_INVALID_PARAMETER;
    *buffer = nullptr;
    *entriesRead = 0;
    *totalEntries = 0;
    if (level != 101) return ERROR_INVALID_LEVEL;
    std::string name = ToUtf8(domain);
    if (name.empty()) name = ComputerDomain();
    if (name.empty()) return ERROR_NO_BROWSER_SERVERS_FOUND;

    // A call that goes on from a resume handle reads the listing the first
    // call made, so that the pages fit together.
    std::vector<ServerInfo> servers;
    bool goesOn = resumeHandle != nullptr && *resumeHandle != 0;
    if (!goesOn || !Kept(name, &servers)) {
      std::string text;
      if (NeighbourhoodServers(name, &servers, &text) != ERROR_SUCCESS)
        return ERROR_NO_BROWSER_SERVERS_FOUND;
      Keep(name, servers);
    }
    std::vector<const ServerInfo*> match;
    for (const ServerInfo& s : servers)
      if (ServerTypeMatches(s.type, serverType)) match.push_back(&s);
    return AnswerServers(match, 0, prefMaxLen, buffer, entriesRead, totalEntries, resumeHandle);
  }

 private:
  bool Kept(const std::string& name, std::vector<ServerInfo>* out) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = kept_.find(Lower(name));
    if (it == kept_.end() || std::chrono::steady_clock::now() - it->second.made > kListingKept)
      return false;
    *out = it->second.servers;
    return true;
  }
  void Keep(const std::string& name, const std::vector<ServerInfo>& servers) {
    std::lock_guard<std::mutex> lock(mutex_);
    kept_[Lower(name)] = Listing{std::chrono::steady_clock::now(), servers};
  }

  std::mutex mutex_;
  std::map<std::string, Listing> kept_;
};

}  // namespace

bool BrowsingOn() {
  const char* v = std::getenv("VZ_PLATFORM_BROWSE");
  return v == nullptr || std::string(v) != "0";
}

DWORD DirectoryServers(const std::string& domain, std::vector<ServerInfo>* out, std::string* text) {
  std::string dns = DnsNameOf(domain);
  std::shared_ptr<Session> s;
  if (DWORD e = OpenDomain(dns, &s, text); e != ERROR_SUCCESS) return e;
  std::vector<LdapEntry> entries;
  SearchRequest r;
  r.base = s->namingContext;
  r.scope = LDAP_SCOPE_SUBTREE;
  r.filter = "(objectClass=computer)";
  r.attrs = {"cn",
             "sAMAccountName",
             "dNSHostName",
             "userAccountControl",
             "operatingSystem",
             "operatingSystemVersion",
             "description"};
  std::string diag;
  if (int rc = SearchAll(*s, r, &entries, &diag); rc != LDAP_SUCCESS) {
    *text = diag;
    return SearchCode(rc);
  }
  std::string primary = PrimaryController(*s);
  std::vector<Computer> all;
  for (const auto& e : entries) all.push_back(FromEntry(e, dns, primary));
  Probe(&all);
  out->clear();
  for (auto& c : all) out->push_back(std::move(c.info));
  std::sort(out->begin(), out->end(), [](const ServerInfo& a, const ServerInfo& b) {
    return Lower(ToUtf8(a.name)) < Lower(ToUtf8(b.name));
  });
  return ERROR_SUCCESS;
}

DWORD NeighbourhoodServers(const std::string& domain, std::vector<ServerInfo>* out,
                           std::string* text) {
  std::vector<ServerEntry> browsed;
  if (BrowsingOn() && BrowseServers(ToW(domain), browsed)) {
    out->clear();
    for (const auto& b : browsed)
      out->push_back(
          ServerInfo{b.name, b.type, b.platformId, b.versionMajor, b.versionMinor, b.comment});
    return ERROR_SUCCESS;
  }
  return DirectoryServers(domain, out, text);
}

std::unique_ptr<ServerArea> MakeServers() { return std::make_unique<LiveServers>(); }

}  // namespace vzplat::live
