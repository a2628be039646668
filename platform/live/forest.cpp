#include "live/forest.h"

#include <krb5.h>
#include <ldap.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>

#include "live/ldap_read.h"
#include "live/netdns.h"

namespace vzplat::live {
namespace {

constexpr ULONG kTrustDirectionInbound = 1;
constexpr ULONG kTrustDirectionOutbound = 2;
constexpr long kFlagCrNtdsDomain = 2;  // systemFlags of a domain's cross-reference
constexpr long kLevelNative = 2;       // the first functional level without down-level controllers

std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

std::string DefaultRealm() {
  krb5_context ctx = nullptr;
  if (krb5_init_context(&ctx) != 0) return std::string();
  char* realm = nullptr;
  std::string out;
  if (krb5_get_default_realm(ctx, &realm) == 0 && realm != nullptr) {
    out = Lower(realm);
    krb5_free_default_realm(ctx, realm);
  }
  krb5_free_context(ctx);
  return out;
}

long Number(const std::string& s, long fallback) {
  if (s.empty()) return fallback;
  char* end = nullptr;
  long v = std::strtol(s.c_str(), &end, 10);
  return end != nullptr && *end == 0 ? v : fallback;
}

GUID GuidOf(const std::string& bytes) {
  GUID g{};
  if (bytes.size() == sizeof g) std::memcpy(&g, bytes.data(), sizeof g);  // little-endian fields, as on the wire
  return g;
}

// Labels from the top down, so that parents sort before their children.
std::vector<std::string> TopDown(const std::string& dns) {
  std::vector<std::string> labels;
  size_t i = 0;
  while (i <= dns.size()) {
    size_t end = dns.find('.', i);
    if (end == std::string::npos) end = dns.size();
    labels.push_back(Lower(dns.substr(i, end - i)));
    i = end + 1;
  }
  std::reverse(labels.begin(), labels.end());
  return labels;
}

struct CrossRef {
  std::string dn;  // the cross-reference's own, lower case
  std::string parentDn;
  std::string dns, netbios, ncDn;
  std::string sid;
  GUID guid{};
  long level = -1;
};

DWORD Search(Session& s, const SearchRequest& r, std::vector<LdapEntry>* out, std::string* text) {
  std::string diag;
  int rc = SearchAll(s, r, out, &diag);
  if (rc == LDAP_SUCCESS) return ERROR_SUCCESS;
  *text = "The directory refused a search of " + r.base + ": " + (diag.empty() ? ldap_err2string(rc) : diag);
  return SearchCode(rc);
}

// The forest's domains from the partitions' cross-references, and the
// forest's functional level.
DWORD ReadCrossRefs(Session& s, std::vector<CrossRef>* out, long* forestLevel, std::string* rootDn,
                    std::string* text) {
  std::vector<LdapEntry> root;
  SearchRequest r;
  r.scope = LDAP_SCOPE_BASE;
  r.attrs = {"configurationNamingContext", "rootDomainNamingContext"};
  if (DWORD e = Search(s, r, &root, text); e != ERROR_SUCCESS) return e;
  std::string config = root.empty() ? std::string() : root[0].First("configurationnamingcontext");
  *rootDn = root.empty() ? std::string() : root[0].First("rootdomainnamingcontext");
  if (config.empty()) {
    *text = "The directory names no configuration partition";
    return ERROR_DS_NO_SUCH_OBJECT;
  }
  std::vector<LdapEntry> refs;
  r.base = "CN=Partitions," + config;
  r.scope = LDAP_SCOPE_SUBTREE;
  r.filter = "(|(objectClass=crossRefContainer)(&(objectClass=crossRef)(systemFlags:1.2.840.113556.1.4.803:=" +
             std::to_string(kFlagCrNtdsDomain) + ")))";
  r.attrs = {"objectClass", "nCName", "dnsRoot", "nETBIOSName", "trustParent", "msDS-Behavior-Version"};
  r.extendedDn = true;
  if (DWORD e = Search(s, r, &refs, text); e != ERROR_SUCCESS) return e;
  for (const auto& e : refs) {
    if (!e.Has("ncname")) {
      *forestLevel = Number(e.First("msds-behavior-version"), 0);
      continue;
    }
    CrossRef c;
    c.dn = Lower(PlainDn(e.dn));
    c.parentDn = Lower(PlainDn(e.First("trustparent")));
    c.dns = e.First("dnsroot");
    c.netbios = e.First("netbiosname");
    std::string nc = e.First("ncname");
    c.ncDn = PlainDn(nc);
    c.sid = FromHex(ExtendedPart(nc, "SID"));
    c.guid = GuidOf(FromHex(ExtendedPart(nc, "GUID")));
    c.level = Number(e.First("msds-behavior-version"), -1);
    if (!c.dns.empty() && !c.netbios.empty()) out->push_back(std::move(c));
  }
  return ERROR_SUCCESS;
}

// The forest root first, then top-down by DNS name.
void Order(std::vector<CrossRef>* refs, const std::string& rootDn) {
  std::stable_sort(refs->begin(), refs->end(), [&](const CrossRef& a, const CrossRef& b) {
    bool ar = EqualsNoCase(a.ncDn, rootDn), br = EqualsNoCase(b.ncDn, rootDn);
    if (ar != br) return ar;
    return TopDown(a.dns) < TopDown(b.dns);
  });
}

}  // namespace

std::string ComputerDomain() {
  if (const char* v = std::getenv("VZ_PLATFORM_DOMAIN"); v != nullptr && *v != 0) return v;
  std::string realm = DefaultRealm();
  if (!realm.empty()) return realm;
  auto search = SearchDomains();
  return search.empty() ? std::string() : search[0];
}

DWORD OpenDomain(const std::string& domain, std::shared_ptr<Session>* session, std::string* text) {
  BindRequest request;
  request.path.server = domain;
  request.auth = Auth::ThreadIdentity;
  Failure f;
  if (Open(request, session, &f)) return ERROR_SUCCESS;
  *text = f.text;
  switch (HRESULT_CODE(f.hr)) {
    case ERROR_NO_SUCH_DOMAIN: return ERROR_NO_SUCH_DOMAIN;
    case ERROR_DS_SERVER_DOWN: return ERROR_NO_LOGON_SERVERS;
    default: return ERROR_ACCESS_DENIED;
  }
}

DWORD SearchCode(int ldapCode) {
  switch (ldapCode) {
    case LDAP_SERVER_DOWN:
    case LDAP_CONNECT_ERROR:
    case LDAP_TIMEOUT: return ERROR_NO_LOGON_SERVERS;
    case LDAP_INSUFFICIENT_ACCESS:
    case LDAP_STRONG_AUTH_REQUIRED:
    case LDAP_INVALID_CREDENTIALS: return ERROR_ACCESS_DENIED;
    default: return HRESULT_CODE(FromLdap(ldapCode, "").hr);
  }
}

DWORD ReadTrusts(const std::string& domain, std::vector<TrustDomain>* out, std::string* text) {
  std::shared_ptr<Session> s;
  if (DWORD e = OpenDomain(domain, &s, text); e != ERROR_SUCCESS) return e;

  std::vector<CrossRef> refs;
  long forestLevel = 0;
  std::string rootDn;
  if (DWORD e = ReadCrossRefs(*s, &refs, &forestLevel, &rootDn, text); e != ERROR_SUCCESS) return e;
  Order(&refs, rootDn);

  // The own domain: its mode, and the trusted-domain objects beneath it.
  std::vector<LdapEntry> self, tdos;
  SearchRequest r;
  r.base = s->namingContext;
  r.scope = LDAP_SCOPE_BASE;
  r.attrs = {"nTMixedDomain", "msDS-Behavior-Version"};
  if (DWORD e = Search(*s, r, &self, text); e != ERROR_SUCCESS) return e;
  r.base = "CN=System," + s->namingContext;
  r.scope = LDAP_SCOPE_ONELEVEL;
  r.filter = "(objectClass=trustedDomain)";
  r.attrs = {"trustPartner", "flatName", "trustDirection", "trustType", "trustAttributes", "securityIdentifier"};
  if (DWORD e = Search(*s, r, &tdos, text); e != ERROR_SUCCESS) return e;
  bool selfMixed = !self.empty() && Number(self[0].First("ntmixeddomain"), 0) != 0;

  out->clear();
  for (const auto& c : refs) {
    TrustDomain d;
    d.netbios = ToW(c.netbios);
    d.dns = ToW(c.dns);
    bool primary = EqualsNoCase(c.ncDn, s->namingContext);
    d.flags = DS_DOMAIN_IN_FOREST;
    if (c.parentDn.empty()) d.flags |= DS_DOMAIN_TREE_ROOT;
    if (primary) d.flags |= DS_DOMAIN_PRIMARY;
    long level = std::max(c.level, forestLevel);
    if (level >= kLevelNative || (primary && !selfMixed)) d.flags |= DS_DOMAIN_NATIVE_MODE;
    for (size_t p = 0; p < refs.size() && !c.parentDn.empty(); ++p)
      if (refs[p].dn == c.parentDn) d.parent = static_cast<long>(p);
    d.trustType = kTrustTypeUplevel;
    d.trustAttributes = primary ? 0 : kTrustAttributeWithinForest;
    d.sid = c.sid;
    d.guid = c.guid;
    out->push_back(std::move(d));
  }

  // Direct trusts: of a forest domain they add to its record, of any other
  // domain they make a record of their own.
  std::vector<TrustDomain> outside;
  for (const auto& t : tdos) {
    std::string partner = t.First("trustpartner");
    std::string flat = t.First("flatname");
    ULONG direction = static_cast<ULONG>(Number(t.First("trustdirection"), 0));
    ULONG type = static_cast<ULONG>(Number(t.First("trusttype"), 0));
    ULONG attributes = static_cast<ULONG>(Number(t.First("trustattributes"), 0));
    ULONG bits = ((direction & kTrustDirectionInbound) ? DS_DOMAIN_DIRECT_INBOUND : 0) |
                 ((direction & kTrustDirectionOutbound) ? DS_DOMAIN_DIRECT_OUTBOUND : 0);
    TrustDomain* known = nullptr;
    for (size_t i = 0; i < refs.size() && known == nullptr; ++i)
      if (EqualsNoCase(refs[i].dns, partner) || (!flat.empty() && EqualsNoCase(refs[i].netbios, flat)))
        known = &(*out)[i];
    if (known != nullptr) {
      known->flags |= bits;
      known->trustType = type;
      known->trustAttributes = attributes;
      continue;
    }
    TrustDomain d;
    bool uplevel = type != kTrustTypeDownlevel;
    d.netbios = ToW(flat.empty() ? partner : flat);
    if (uplevel && !partner.empty()) d.dns = ToW(partner);
    d.flags = bits;
    d.trustType = type;
    d.trustAttributes = attributes;
    d.sid = t.First("securityidentifier");
    outside.push_back(std::move(d));
  }
  std::stable_sort(outside.begin(), outside.end(), [](const TrustDomain& a, const TrustDomain& b) {
    return Lower(ToUtf8(*a.netbios)) < Lower(ToUtf8(*b.netbios));
  });
  for (auto& d : outside) out->push_back(std::move(d));
  return ERROR_SUCCESS;
}

std::string DnsNameOf(const std::string& name) {
  if (name.find('.') != std::string::npos) return name;
  std::string own = ComputerDomain();
  if (own.empty()) return name;
  std::vector<TrustDomain> all;
  std::string text;
  if (ReadTrusts(own, &all, &text) != ERROR_SUCCESS) return name;
  for (const auto& d : all)
    if (d.netbios && d.dns && EqualsNoCase(ToUtf8(*d.netbios), name)) return ToUtf8(*d.dns);
  return name;
}

}  // namespace vzplat::live
