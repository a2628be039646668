// The directory's half of the live network neighbourhood, and the choice
// between the halves: what the directory of the computer's domain shows
// where no browser answers.
#include "live/neighbourhood.h"

#include <ldap.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <thread>

#include "core/cause.h"
#include "live/forest.h"
#include "live/krb/tickets.h"
#include "live/ldap/search.h"
#include "live/locate/locator.h"
#include "live/probe.h"
#include "live/settings.h"

namespace vzplat::live {
namespace {

constexpr DWORD kUacServerTrust = 0x2000;         // a domain controller
constexpr DWORD kUacPartialSecrets = 0x04000000;  // a read-only controller
constexpr DWORD kTypeDomainBackupCtrl = 0x00000010;
constexpr DWORD kTypeServerUnix = 0x00000800;
constexpr DWORD kTypeServerNt = 0x00008000;
constexpr uint16_t kFileServerPort = 445;
constexpr size_t kProbesAtOnce = 16;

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
  if (LowerAscii(os).find("windows") != std::string::npos) {
    type |= SV_TYPE_NT;
    if (LowerAscii(os).find("server") != std::string::npos) type |= kTypeServerNt;
  } else if (!os.empty()) {
    type |= kTypeServerUnix;
  }
  c.info.name = ToW(name);
  c.info.type = type;
  ReadVersion(e.First("operatingsystemversion"), &c.info);
  c.info.comment = ToW(e.First("description"));
  c.host = e.First("dnshostname");
  if (c.host.empty()) c.host = LowerAscii(name) + "." + dns;
  return c;
}

// Asks every computer, a few at a time, whether it offers the file server.
void Probe(std::vector<Computer>* all) {
  std::atomic<size_t> next{0};
  int timeout = static_cast<int>(Number(Setting::ServerTimeout));
  auto work = [&] {
    for (size_t i = next++; i < all->size(); i = next++)
      if (TcpAnswers((*all)[i].host, kFileServerPort, timeout))
        (*all)[i].info.type |= SV_TYPE_SERVER;
  };
  std::vector<std::thread> workers;
  for (size_t n = 0; n < kProbesAtOnce && n < all->size(); ++n) workers.emplace_back(work);
  for (auto& t : workers) t.join();
}

// The stated cause of a directory that could not be read as the process's
// identity for want of a ticket: its cache holds no principal (a cache that
// holds one whose ticket ended is another cause).
void StateIfNoTicket(const std::string& domain) {
  OwnTickets own = ProcessTickets();
  if (!own.principal.empty()) return;
  RecordCause(cause::kNoTicket, "ldap",
              "the directory of " + domain +
                  " is read with a Kerberos ticket, and this program's identity holds none in " +
                  (own.cache.empty() ? std::string("its default cache") : own.cache));
}

// Neither the browse service nor the directory listed domain's servers:
// the cause, from the one that answered most.
void StateNoServers(const std::string& domain, bool browsing, Browsed how, DWORD code,
                    const std::string& text) {
  if (browsing && how == Browsed::Refused) {
    StateBrowsed(how, "the servers of " + domain);
    return;
  }
  if (code != ERROR_NO_SUCH_DOMAIN) {
    StateIfNoTicket(domain);
    return;
  }
  // A browser that lists the network, but not domain, tells an unknown name
  // from a workgroup whose master did not answer.
  std::vector<std::u16string> names;
  Browsed whole = Browsed::NoAnswer;
  if (browsing && !BrowseDomains(names, &whole)) {
    StateBrowsed(whole,
                 "the network's domains and workgroups, asked since none answered for " + domain,
                 "no domain controller of " + domain + " was found either (" + text + ")");
    return;
  }
  std::string listed;
  for (const auto& n : names) listed += (listed.empty() ? "" : ", ") + ToUtf8(n);
  RecordCause(cause::kNoSuchDomain, "browse",
              "no domain or workgroup is named " + domain + ": " +
                  (browsing ? "the browse service lists only " + listed
                            : std::string("the browse service is not asked")) +
                  ", and no domain controller of it was found (" + text + ")");
}

}  // namespace

bool BrowsingOn() { return On(Setting::Browse); }

std::string DomainsFailureText(Browsed how, const std::string& reason, size_t most) {
  std::string head = how == Browsed::Refused
                         ? "The browse service refused the anonymous listing, and "
                         : "No browse service answered, and ";
  std::string whole = head + reason;
  return whole.size() <= most ? whole
                              : head + "the directory's reason is in the platform's records";
}

DWORD DirectoryServers(const std::string& domain, std::vector<ServerInfo>* out, std::string* text) {
  std::string dns = domain.find('.') == std::string::npos ? DnsDomainOfShortName(domain) : domain;
  if (dns.empty()) dns = domain;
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
    return LowerAscii(ToUtf8(a.name)) < LowerAscii(ToUtf8(b.name));
  });
  return ERROR_SUCCESS;
}

DWORD NeighbourhoodServers(const std::string& domain, std::vector<ServerInfo>* out,
                           std::string* text) {
  std::vector<ServerEntry> browsed;
  Browsed how = Browsed::NoAnswer;
  bool browsing = BrowsingOn();
  if (browsing && BrowseServers(ToW(domain), browsed, &how)) {
    out->clear();
    for (const auto& b : browsed)
      out->push_back(
          ServerInfo{b.name, b.type, b.platformId, b.versionMajor, b.versionMinor, b.comment});
    return ERROR_SUCCESS;
  }
  DWORD e = DirectoryServers(domain, out, text);
  if (e != ERROR_SUCCESS) StateNoServers(domain, browsing, how, e, *text);
  return e;
}

DWORD DirectoryDomains(std::vector<DirectoryDomain>* out, std::string* text) {
  std::string own = ComputerDomain();
  if (own.empty()) {
    *text = "this computer is in no domain";
    return ERROR_NO_SUCH_DOMAIN;
  }
  std::vector<TrustDomain> all;
  std::string why;
  if (DWORD e = ReadTrusts(own, &all, &why); e != ERROR_SUCCESS) {
    *text = "the directory of " + own + " could not be read: " + why;
    StateIfNoTicket(own);
    return e;
  }
  out->clear();
  for (int pass = 0; pass < 2; ++pass)
    for (const auto& d : all) {
      bool primary = (d.flags & DS_DOMAIN_PRIMARY) != 0;
      if ((pass == 0) != primary || !d.netbios) continue;
      out->push_back({ToUtf8(*d.netbios), d.dns ? ToUtf8(*d.dns) : std::string()});
    }
  return ERROR_SUCCESS;
}

}  // namespace vzplat::live
