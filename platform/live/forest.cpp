#include "live/forest.h"

#include <ldap.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "live/krb/tickets.h"
#include "live/ldap/entries.h"
#include "live/ldap/search.h"
#include "live/lookup.h"
#include "live/settings.h"
#include "live/text.h"
#include "vantrel.h"

namespace vzplat::live {
namespace {

// Bits of trustDirection, tested separately: a two-way trust holds 3 and matches both.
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

// One domain of the forest as its cross-reference describes it. parentDn names the parent's
// cross-reference, not the parent domain's own DN, so it is matched against dn and not ncDn; both
// are lower case for a plain comparison. A level of -1 means none was readable.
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

// A name or SID of a trust record that is not what it claims refuses the
// whole answer, as an entry of a listing does: 8253 and *text naming it.
DWORD Refused(const std::string& what, const std::string& of, std::string* text) {
  *text = "A trust record of the directory is refused: its " + what +
          " is not valid (not UTF-8, holding NUL, or no SID) (" + Shown(of) + ")";
  return kErrorDsDecodingError;
}

// The forest's domains from the partitions' cross-references, and the
// forest's functional level.
DWORD CrossRefsOf(const std::vector<LdapEntry>& refs, std::vector<CrossRef>* out, long* forestLevel,
                  std::string* text) {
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
    std::string sid = FromHex(ExtendedPart(nc, "SID"));
    c.sid = ValidSid(sid);
    c.guid = GuidOf(FromHex(ExtendedPart(nc, "GUID")));
    c.level = Integer(e.First("msds-behavior-version"), -1);
    const char* bad = !CleanText(c.dns)                        ? "dnsRoot"
                      : !CleanText(c.netbios)                  ? "nETBIOSName"
                      : !CleanText(c.dn) || !CleanText(c.ncDn) ? "distinguished name"
                      : !sid.empty() && c.sid.empty()          ? "SID"
                                                               : nullptr;
    if (bad != nullptr) return Refused(bad, PlainDn(e.dn), text);
    if (!c.dns.empty() && !c.netbios.empty()) out->push_back(std::move(c));
  }
  return ERROR_SUCCESS;
}

// The partitions' cross-references, read, and the forest root's DN.
DWORD ReadCrossRefs(Session& s, std::vector<LdapEntry>* refs, std::string* rootDn,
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
  r.base = "CN=Partitions," + config;
  r.scope = LDAP_SCOPE_SUBTREE;
  r.filter =
      "(|(objectClass=crossRefContainer)(&(objectClass=crossRef)(systemFlags:1.2.840.113556.1.4."
      "803:=" +
      std::to_string(kFlagCrNtdsDomain) + ")))";
  r.attrs = {"objectClass", "nCName",      "dnsRoot",
             "nETBIOSName", "trustParent", "msDS-Behavior-Version"};
  r.extendedDn = true;
  return Search(s, r, refs, text);
}

// The forest root first, then top-down by DNS name.
void Order(std::vector<CrossRef>* refs, const std::string& rootDn) {
  // When just one of the two is the forest root it goes first, whatever its name; otherwise the
  // labels decide.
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

DWORD ReadForest(Session& s, ForestRead* f, std::string* text) {
  if (DWORD e = ReadCrossRefs(s, &f->partitions, &f->rootDn, text); e != ERROR_SUCCESS) return e;
  SearchRequest r;
  r.base = s.namingContext;
  r.scope = LDAP_SCOPE_BASE;
  r.attrs = {"nTMixedDomain", "msDS-Behavior-Version"};
  if (DWORD e = Search(s, r, &f->self, text); e != ERROR_SUCCESS) return e;
  r.base = "CN=System," + s.namingContext;
  r.scope = LDAP_SCOPE_ONELEVEL;
  r.filter = "(objectClass=trustedDomain)";
  r.attrs = {"trustPartner", "flatName",        "trustDirection",
             "trustType",    "trustAttributes", "securityIdentifier"};
  return Search(s, r, &f->trusts, text);
}

// Parents that lead round (A's parent B, B's C, C's A; a domain its own
// parent) would leave every domain of the round out of the forest's trees:
// in each round the first domain of the answer's order is made a tree root
// instead, with a warning naming the round's domains.
void BreakParentRounds(std::vector<TrustDomain>* out, const std::vector<CrossRef>& refs) {
  std::vector<int> state(out->size(), 0);  // 0 unseen, 1 on the path walked, 2 settled
  for (size_t start = 0; start < out->size(); ++start) {
    std::vector<size_t> path;
    long at = static_cast<long>(start);
    while (at >= 0 && state[static_cast<size_t>(at)] == 0) {
      state[static_cast<size_t>(at)] = 1;
      path.push_back(static_cast<size_t>(at));
      at = (*out)[static_cast<size_t>(at)].parent;
    }
    if (at >= 0 && state[static_cast<size_t>(at)] == 1) {
      auto from = std::find(path.begin(), path.end(), static_cast<size_t>(at));
      size_t first = *std::min_element(from, path.end());
      std::string names;
      for (auto i = from; i != path.end(); ++i)
        names += (names.empty() ? "" : ", ") + Shown(refs[*i].dns);
      TrustDomain& d = (*out)[first];
      d.parent = -1;
      d.flags |= DS_DOMAIN_TREE_ROOT;
      std::string text = "The forest's cross-references name parents in a round (" + names +
                         "): " + Shown(refs[first].dns) + " is answered as a tree root";
      LogEventA(VANTREL_LEVEL_WARNING, "vzplatform", "DsEnumerateDomainTrustsW", "forest.cpp",
                __LINE__, text.c_str());
    }
    for (size_t i : path) state[i] = 2;
  }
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
  BreakParentRounds(&out, f.refs);
  return out;
}

// The direct trusts: one of a forest domain adds to its record; those of
// other domains are added as records of their own, by NetBIOS name.
DWORD DirectTrusts(const Forest& f, std::vector<TrustDomain>* forest, std::string* text) {
  std::vector<TrustDomain> outside;
  for (const auto& t : f.trusts) {
    std::string partner = t.First("trustpartner");
    std::string flat = t.First("flatname");
    std::string sid = t.First("securityidentifier");
    const char* bad = !CleanText(partner)                     ? "trustPartner"
                      : !CleanText(flat)                      ? "flatName"
                      : !sid.empty() && ValidSid(sid).empty() ? "securityIdentifier"
                                                              : nullptr;
    if (bad != nullptr) return Refused(bad, t.dn, text);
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
    d.sid = ValidSid(sid);
    outside.push_back(std::move(d));
  }
  std::stable_sort(outside.begin(), outside.end(), [](const TrustDomain& a, const TrustDomain& b) {
    return LowerAscii(ToUtf8(*a.netbios)) < LowerAscii(ToUtf8(*b.netbios));
  });
  for (auto& d : outside) forest->push_back(std::move(d));
  return ERROR_SUCCESS;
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
  ForestRead read;
  if (DWORD e = ReadForest(*s, &read, text); e != ERROR_SUCCESS) return e;
  read.ownDn = s->namingContext;
  return TrustRecords(read, out, text);
}

DWORD TrustRecords(const ForestRead& read, std::vector<TrustDomain>* out, std::string* text) {
  Forest f;
  if (DWORD e = CrossRefsOf(read.partitions, &f.refs, &f.level, text); e != ERROR_SUCCESS) return e;
  Order(&f.refs, read.rootDn);
  if (!read.self.empty()) {
    f.ownMixed = Integer(read.self[0].First("ntmixeddomain"), 0) != 0;
    f.ownLevel = Integer(read.self[0].First("msds-behavior-version"), -1);
  }
  f.trusts = read.trusts;
  std::vector<TrustDomain> all = ForestRecords(f, read.ownDn);
  if (DWORD e = DirectTrusts(f, &all, text); e != ERROR_SUCCESS) return e;
  *out = std::move(all);
  return ERROR_SUCCESS;
}

std::string DnsNameOf(const std::string& name, bool* unreadWithoutTicket) {
  if (unreadWithoutTicket != nullptr) *unreadWithoutTicket = false;
  if (name.find('.') != std::string::npos) return name;
  std::string own = ComputerDomain();
  if (own.empty()) return name;
  std::vector<TrustDomain> all;
  std::string text;
  if (ReadTrusts(own, &all, &text) != ERROR_SUCCESS) {
    // The records are read as the thread's identity, else the process's.
    if (unreadWithoutTicket != nullptr && ThreadIdentity() == nullptr) {
      ExpiredTicket ended;
      *unreadWithoutTicket =
          ProcessPrincipal().empty() ||
          TicketExpired(std::string(), static_cast<long long>(time(nullptr)), &ended);
    }
    return name;
  }
  for (const auto& d : all)
    if (d.netbios && d.dns && EqualsNoCase(ToUtf8(*d.netbios), name)) return ToUtf8(*d.dns);
  return name;
}

}  // namespace vzplat::live
