#include "live/forest.h"

#include <ldap.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "live/krb/tickets.h"
#include "live/ldap/search.h"
#include "live/lookup.h"
#include "live/settings.h"

namespace vzplat::live {
namespace {

constexpr ULONG kTrustDirectionInbound = 1;
constexpr ULONG kTrustDirectionOutbound = 2;
constexpr long kFlagCrNtdsDomain = 2;  // systemFlags of a domain's cross-reference
constexpr long kLevelNative = 2;       // the first functional level without down-level controllers

long Integer(const std::string& s, long fallback) {
  if (s.empty()) return fallback;
  char* end = nullptr;
  long v = std::strtol(s.c_str(), &end, 10);
  return end != nullptr && *end == 0 ? v : fallback;
}

GUID GuidOf(const std::string& bytes) {
  GUID g{};
  if (bytes.size() == sizeof g)
    std::memcpy(&g, bytes.data(), sizeof g);  // little-endian fields, as on the wire
  return g;
}

// A SID as the platform lays it out: revision 1, then as many sub-authorities
// as its second byte says.
std::string ValidSid(const std::string& bytes) {
  bool ok = bytes.size() >= 8 && bytes[0] == 1 &&
            bytes.size() == 8 + 4 * size_t{static_cast<unsigned char>(bytes[1])};
  return ok ? bytes : std::string();
}

// Labels from the top down, so that parents sort before their children.
std::vector<std::string> TopDown(const std::string& dns) {
  std::vector<std::string> labels;
  size_t i = 0;
  while (i <= dns.size()) {
    size_t end = dns.find('.', i);
    if (end == std::string::npos) end = dns.size();
    labels.push_back(LowerAscii(dns.substr(i, end - i)));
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
  *text = "The directory refused a search of " + r.base + ": " +
          (diag.empty() ? ldap_err2string(rc) : diag);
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
  r.filter =
      "(|(objectClass=crossRefContainer)(&(objectClass=crossRef)(systemFlags:1.2.840.113556.1.4."
      "803:=" +
      std::to_string(kFlagCrNtdsDomain) + ")))";
  r.attrs = {"objectClass", "nCName",      "dnsRoot",
             "nETBIOSName", "trustParent", "msDS-Behavior-Version"};
  r.extendedDn = true;
  if (DWORD e = Search(s, r, &refs, text); e != ERROR_SUCCESS) return e;
  for (const auto& e : refs) {
    if (!e.Has("ncname")) {
      *forestLevel = Integer(e.First("msds-behavior-version"), 0);
      continue;
    }
    CrossRef c;
    c.dn = LowerAscii(PlainDn(e.dn));
    c.parentDn = LowerAscii(PlainDn(e.First("trustparent")));
    c.dns = e.First("dnsroot");
    c.netbios = e.First("netbiosname");
    std::string nc = e.First("ncname");
    c.ncDn = PlainDn(nc);
    c.sid = ValidSid(FromHex(ExtendedPart(nc, "SID")));
    c.guid = GuidOf(FromHex(ExtendedPart(nc, "GUID")));
    c.level = Integer(e.First("msds-behavior-version"), -1);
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

struct Forest {
  std::vector<CrossRef> refs;  // in the order of the answer
  long level = 0;              // the forest's functional level
  long ownLevel = -1;          // the computer's domain's, from its domain object
  bool ownMixed = false;
  std::vector<LdapEntry> trusts;  // the computer's domain's trusted-domain objects
};

DWORD ReadForest(Session& s, Forest* f, std::string* text) {
  std::string rootDn;
  if (DWORD e = ReadCrossRefs(s, &f->refs, &f->level, &rootDn, text); e != ERROR_SUCCESS) return e;
  Order(&f->refs, rootDn);
  std::vector<LdapEntry> self;
  SearchRequest r;
  r.base = s.namingContext;
  r.scope = LDAP_SCOPE_BASE;
  r.attrs = {"nTMixedDomain", "msDS-Behavior-Version"};
  if (DWORD e = Search(s, r, &self, text); e != ERROR_SUCCESS) return e;
  if (!self.empty()) {
    f->ownMixed = Integer(self[0].First("ntmixeddomain"), 0) != 0;
    f->ownLevel = Integer(self[0].First("msds-behavior-version"), -1);
  }
  r.base = "CN=System," + s.namingContext;
  r.scope = LDAP_SCOPE_ONELEVEL;
  r.filter = "(objectClass=trustedDomain)";
  r.attrs = {"trustPartner", "flatName",        "trustDirection",
             "trustType",    "trustAttributes", "securityIdentifier"};
  return Search(s, r, &f->trusts, text);
}

// One record for each domain of the forest.
std::vector<TrustDomain> ForestRecords(const Forest& f, const std::string& ownDn) {
  std::vector<TrustDomain> out;
  for (const auto& c : f.refs) {
    TrustDomain d;
    d.netbios = ToW(c.netbios);
    d.dns = ToW(c.dns);
    bool primary = EqualsNoCase(c.ncDn, ownDn);
    d.flags = DS_DOMAIN_IN_FOREST;
    if (c.parentDn.empty()) d.flags |= DS_DOMAIN_TREE_ROOT;
    if (primary) d.flags |= DS_DOMAIN_PRIMARY;
    long level = std::max(c.level, f.level);
    if (primary) level = std::max(level, f.ownLevel);
    if (level >= kLevelNative || (primary && !f.ownMixed)) d.flags |= DS_DOMAIN_NATIVE_MODE;
    for (size_t p = 0; p < f.refs.size() && !c.parentDn.empty(); ++p)
      if (f.refs[p].dn == c.parentDn) d.parent = static_cast<long>(p);
    d.trustType = kTrustTypeUplevel;
    d.trustAttributes = primary ? 0 : kTrustAttributeWithinForest;
    d.sid = c.sid;
    d.guid = c.guid;
    out.push_back(std::move(d));
  }
  return out;
}

// The direct trusts: one of a forest domain adds to its record; those of
// other domains come back as records of their own, by NetBIOS name.
std::vector<TrustDomain> DirectTrusts(const Forest& f, std::vector<TrustDomain>* forest) {
  std::vector<TrustDomain> outside;
  for (const auto& t : f.trusts) {
    std::string partner = t.First("trustpartner");
    std::string flat = t.First("flatname");
    ULONG direction = static_cast<ULONG>(Integer(t.First("trustdirection"), 0));
    ULONG type = static_cast<ULONG>(Integer(t.First("trusttype"), 0));
    ULONG attributes = static_cast<ULONG>(Integer(t.First("trustattributes"), 0));
    ULONG bits = ((direction & kTrustDirectionInbound) ? DS_DOMAIN_DIRECT_INBOUND : 0) |
                 ((direction & kTrustDirectionOutbound) ? DS_DOMAIN_DIRECT_OUTBOUND : 0);
    if (partner.empty() && flat.empty()) continue;
    TrustDomain* known = nullptr;
    for (size_t i = 0; i < f.refs.size() && known == nullptr; ++i)
      if (EqualsNoCase(f.refs[i].dns, partner) ||
          (!flat.empty() && EqualsNoCase(f.refs[i].netbios, flat)))
        known = &(*forest)[i];
    TrustDomain own;
    TrustDomain& d = known != nullptr ? *known : own;
    d.flags |= bits;
    d.trustType = type;
    d.trustAttributes = attributes;
    if (known != nullptr) continue;
    d.netbios = ToW(flat.empty() ? partner : flat);
    if (type != kTrustTypeDownlevel && !partner.empty()) d.dns = ToW(partner);
    d.sid = ValidSid(t.First("securityidentifier"));
    outside.push_back(std::move(d));
  }
  std::stable_sort(outside.begin(), outside.end(), [](const TrustDomain& a, const TrustDomain& b) {
    return LowerAscii(ToUtf8(*a.netbios)) < LowerAscii(ToUtf8(*b.netbios));
  });
  return outside;
}

}  // namespace

std::string ComputerDomain() {
  if (std::string set = Text(Setting::Domain); !set.empty()) return set;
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
  return DomainBindCode(f);
}

DWORD ReadTrusts(const std::string& domain, std::vector<TrustDomain>* out, std::string* text) {
  std::shared_ptr<Session> s;
  if (DWORD e = OpenDomain(domain, &s, text); e != ERROR_SUCCESS) return e;
  Forest f;
  if (DWORD e = ReadForest(*s, &f, text); e != ERROR_SUCCESS) return e;
  *out = ForestRecords(f, s->namingContext);
  for (auto& d : DirectTrusts(f, out)) out->push_back(std::move(d));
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
