// Reading the section "directory" of a network description (see
// docs/network/directory.md) into the directory's model: every member checked,
// references between objects resolved, refusals naming where they stand.
#include "sim/directory_load.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "nlohmann/json.hpp"
#include "sim/json_read.h"

namespace vzplat::sim {
namespace {

using dir::Model;
using dir::Node;
using nlohmann::json;

constexpr SectionReader kSection{"directory"};

// The members each kind of object may have; any other is refused.
constexpr const char* kSectionMembers[] = {"answers", "thread_bind_error", "domains"};
constexpr const char* kObjectMembers[] = {"class",          "name",      "dn",     "rdn",
                                          "children",       "container", "values", "adspath",
                                          "sAMAccountName", "fail"};
// A domain is also the root object of its tree.
constexpr const char* kDomainMembers[] = {"dns", "netbios", "servers"};
constexpr const char* kNextFaultMembers[] = {"at", "hr", "error"};

template <size_t N>
bool Names(const char* const (&names)[N], const std::string& key) {
  for (const char* n : names)
    if (key == n) return true;
  return false;
}

// An optional string member; "" when absent.
std::string String(const json& j, const char* member, const std::string& where) {
  auto it = j.find(member);
  if (it == j.end()) return std::string();
  return kSection.String(*it, where, std::string("'") + member + "' must be a string");
}

// A planned failure's HRESULT: a number below 0x10000 is a Win32 code
// (facility 7); larger numbers, negative ones (the signed form) and "0x..."
// strings are taken as they are. A success is no failure: a method that
// "fails" with one would hand out no object and report success.
HRESULT Hresult(const json& j, const std::string& where) {
  if (!j.is_number_integer() && !j.is_string())
    kSection.Fail(where, "an HRESULT is a number or a \"0x...\" string");
  uint32_t v = 0;
  if (j.is_number_integer() && j.get<int64_t>() < 0) {
    if (j.get<int64_t>() < INT32_MIN) kSection.Fail(where, "does not fit in 32 bits");
    v = static_cast<uint32_t>(static_cast<int32_t>(j.get<int64_t>()));
  } else {
    v = kSection.Word(j, where);
  }
  if (v == 0) kSection.Fail(where, "a failure cannot be 0");
  if (v < 0x10000) return HRESULT_FROM_WIN32(static_cast<DWORD>(v));
  auto hr = static_cast<HRESULT>(v);
  if (SUCCEEDED(hr)) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(v));
    kSection.Fail(where, std::string(text) + " is a success code, not a failure");
  }
  return hr;
}

DWORD Win32Code(const json& j, const std::string& where) {
  if (!j.is_number_unsigned() || j.get<uint64_t>() > 0xFFFF)
    kSection.Fail(where, "expected a Win32 error code");
  return static_cast<DWORD>(j.get<uint64_t>());
}

dir::NextFault ReadNextFault(const json& one, const std::string& at) {
  if (!one.is_object() || !one.contains("at"))
    kSection.Fail(at, "each entry is {\"at\": n, \"hr\": ..., \"error\": code}");
  kSection.OnlyMembers(one, at, kNextFaultMembers);
  dir::NextFault nf;
  // Next calls are counted from 1: a plan for call 0 would never fire.
  uint32_t n = kSection.Count(one["at"], at + ".at");
  if (n == 0 || n > 0x7FFFFFFF)
    kSection.Fail(at + ".at", "counts Next calls from 1 (up to 2147483647)");
  nf.at = static_cast<long>(n);
  nf.hr = one.contains("hr") ? Hresult(one["hr"], at + ".hr") : E_FAIL;
  if (one.contains("error"))
    nf.error = Win32Code(one["error"], at + ".error");
  else if (HRESULT_FACILITY(nf.hr) == FACILITY_WIN32)
    nf.error = HRESULT_CODE(nf.hr);
  return nf;
}

// The methods a plan fails by name, each with the one HRESULT it answers.
constexpr struct {
  const char* name;
  HRESULT dir::ObjectFaults::*hr;
} kFailingMethods[] = {
    {"IADs", &dir::ObjectFaults::iads},
    {"IADsContainer", &dir::ObjectFaults::container},
    {"get_Class", &dir::ObjectFaults::getClass},
    {"get_ADsPath", &dir::ObjectFaults::getADsPath},
    {"Get", &dir::ObjectFaults::get},
    {"get__NewEnum", &dir::ObjectFaults::enumerator},
};

void ReadFaults(const json& j, dir::ObjectFaults* f, const std::string& where) {
  kSection.Object(j, where, "'fail' must be an object");
  for (auto it = j.begin(); it != j.end(); ++it) {
    const std::string& k = it.key();
    std::string at = where + ".fail." + k;
    if (k == "Next") {
      if (!it->is_array()) f->next.push_back(ReadNextFault(*it, at));
      for (size_t i = 0; it->is_array() && i < it->size(); ++i)
        f->next.push_back(ReadNextFault((*it)[i], at + "[" + std::to_string(i) + "]"));
      continue;
    }
    if (k.rfind("Get:", 0) == 0) {
      if (!f->getByName.emplace(LowerAscii(k.substr(4)), Hresult(*it, at)).second)
        kSection.Fail(at, "given twice (property names ignore case)");
      continue;
    }
    bool known = false;
    for (const auto& m : kFailingMethods) {
      if (k != m.name) continue;
      f->*m.hr = Hresult(*it, at);
      known = true;
    }
    if (!known) kSection.Fail(at, "unknown operation");
  }
}

dir::Value ReadValue(const json& v, const std::string& where) {
  dir::Value out;
  if (v.is_string()) {
    out.kind = dir::Value::Kind::String;
    out.text = ToW(v.get<std::string>());
  } else if (v.is_number_integer()) {
    // Get answers integers as VT_I4.
    int64_t n =
        v.is_number_unsigned() && v.get<uint64_t>() > INT64_MAX ? INT64_MAX : v.get<int64_t>();
    if (n < INT32_MIN || n > INT32_MAX)
      kSection.Fail(where, "an integer value fits in 32 bits (signed)");
    out.kind = dir::Value::Kind::Integer;
    out.number = static_cast<int32_t>(n);
  } else if (!v.is_null()) {
    kSection.Fail(where, "a value is a string, an integer or null");
  }
  return out;
}

// A name as the value of an RDN, escaped as a directory writes it, so that a
// name holding "," or "\\" still makes one DN.
std::string EscapeRdnValue(const std::string& name) {
  std::string out;
  for (size_t i = 0; i < name.size(); ++i) {
    char c = name[i];
    bool special = std::strchr(",+\"\\<>;=", c) != nullptr && c != 0;
    bool edge = (i == 0 && (c == '#' || c == ' ')) || (i + 1 == name.size() && c == ' ');
    if (special || edge) out += '\\';
    out += c;
  }
  return out;
}

std::string RdnAttribute(const std::string& cls) {
  std::string c = LowerAscii(cls);
  if (c == "organizationalunit") return "OU";
  if (c == "domaindns" || c == "dcobject") return "DC";
  return "CN";
}

// The value of a DN's first RDN ("OU=Sales,DC=x" gives "Sales").
std::string FirstRdnValue(const std::string& dn) {
  size_t eq = dn.find('=');
  size_t comma = dn.find(',');
  if (eq == std::string::npos || (comma != std::string::npos && comma < eq)) return dn;
  return dn.substr(eq + 1, comma == std::string::npos ? std::string::npos : comma - eq - 1);
}

void ReadValues(const json& j, std::map<std::string, dir::Value>* values,
                const std::string& where) {
  kSection.Object(j, where, "'values' must be an object");
  for (auto it = j.begin(); it != j.end(); ++it)
    if (!values->emplace(LowerAscii(it.key()), ReadValue(*it, where + ".values." + it.key()))
             .second)
      kSection.Fail(where + ".values." + it.key(), "given twice (property names ignore case)");
}

// What a domain's root object takes when the description leaves it out.
struct RootDefaults {
  std::string cls;
  std::string dn;
};

class Loader {
 public:
  explicit Loader(Model* m) : m_(m) {}

  // Reads a domain's root object and, without recursion, its whole subtree.
  uint32_t Tree(const json& top, const RootDefaults& root, uint32_t domain,
                const std::string& where) {
    struct Pending {
      const json* j;
      uint32_t parent;  // UINT32_MAX for the top
      std::string where;
    };
    std::vector<Pending> todo{{&top, UINT32_MAX, where}};
    uint32_t first = UINT32_MAX;
    while (!todo.empty()) {
      Pending p = std::move(todo.back());
      todo.pop_back();
      if (p.j->is_object() && p.j->contains("ref")) {
        Ref(*p.j, p.parent, p.where);
        continue;
      }
      bool isRoot = p.parent == UINT32_MAX;
      uint32_t id = isRoot ? One(*p.j, std::string(), &root, domain, p.where)
                           : One(*p.j, ToUtf8(m_->nodes[p.parent].dn), nullptr, domain, p.where);
      if (isRoot)
        first = id;
      else
        m_->nodes[p.parent].children.push_back(id);
      auto kids = p.j->find("children");
      if (kids == p.j->end()) continue;
      kSection.List(*kids, p.where, "'children' must be an array");
      // Pushed in reverse so that children are read, and listed, in order.
      for (size_t i = kids->size(); i-- > 0;)
        todo.push_back({&(*kids)[i], id, p.where + ".children[" + std::to_string(i) + "]"});
    }
    return first;
  }

  // Every "ref" child becomes the object its DN names, wherever described.
  void ResolveRefs() const {
    for (const PendingRef& r : refs_) {
      auto it = m_->byDn.find(dir::DnKey(ToW(r.key)));
      if (it == m_->byDn.end()) kSection.Fail(r.where, "'ref' names no object: " + r.key);
      m_->nodes[r.parent].children[r.slot] = it->second;
    }
  }

 private:
  // A child that is an object described elsewhere, by its DN: its enumerator
  // hands that object out again, so a directory can list an object beneath
  // itself.
  struct PendingRef {
    uint32_t parent;
    size_t slot;
    std::string key;
    std::string where;
  };

  void Ref(const json& j, uint32_t parent, const std::string& where) {
    if (parent == UINT32_MAX) kSection.Fail(where, "a domain cannot be a 'ref'");
    if (j.size() != 1) kSection.Fail(where, "a 'ref' child holds nothing else");
    std::string dn = kSection.String(j["ref"], where, "'ref' must be a distinguished name");
    std::vector<uint32_t>& kids = m_->nodes[parent].children;
    refs_.push_back({parent, kids.size(), LowerAscii(dn), where});
    kids.push_back(UINT32_MAX);
  }

  // Refuses a member the object may not have; a root also has its domain's.
  static void CheckMembers(const json& j, bool isRoot, const std::string& where) {
    kSection.Object(j, where, "an object is a JSON object");
    // Credentials belong to the account database: refused with their own
    // reason, so that a description cannot believe it set one here.
    for (const char* member : {"password", "state"})
      if (j.contains(member))
        kSection.Fail(
            where, std::string("'") + member + "' belongs to the account in the accounts section");
    for (auto it = j.begin(); it != j.end(); ++it)
      if (!Names(kObjectMembers, it.key()) && !(isRoot && Names(kDomainMembers, it.key())))
        kSection.UnknownMember(where, it.key());
  }

  // As given, the root's default, or RDN=name below the parent.
  static std::string Dn(const json& j, const std::string& cls, const std::string& name,
                        const std::string& parentDn, const RootDefaults* root,
                        const std::string& where) {
    std::string dn = String(j, "dn", where);
    if (dn.empty() && root != nullptr) dn = root->dn;
    if (!dn.empty()) return dn;
    if (name.empty()) kSection.Fail(where, "'name' or 'dn' is required");
    std::string rdn = String(j, "rdn", where);
    return (rdn.empty() ? RdnAttribute(cls) : rdn) + "=" + EscapeRdnValue(name) +
           (parentDn.empty() ? "" : "," + parentDn);
  }

  uint32_t One(const json& j, const std::string& parentDn, const RootDefaults* root,
               uint32_t domain, const std::string& where) {
    CheckMembers(j, root != nullptr, where);
    Node n;
    std::string cls = String(j, "class", where);
    if (cls.empty() && root != nullptr) cls = root->cls;
    if (cls.empty()) kSection.Fail(where, "'class' is required");
    std::string name = String(j, "name", where);
    std::string dn = Dn(j, cls, name, parentDn, root, where);
    if (name.empty()) name = FirstRdnValue(dn);
    n.name = ToW(name);
    n.cls = ToW(cls);
    n.dn = ToW(dn);
    if (j.contains("container"))
      n.offersContainer =
          kSection.Boolean(j["container"], where, "'container' must be true or false");
    if (j.contains("adspath")) {
      n.hasPath = true;
      n.path = ToW(String(j, "adspath", where));
    }
    if (j.contains("values")) ReadValues(j["values"], &n.values, where);
    if (j.contains("fail")) ReadFaults(j["fail"], &n.faults, where);
    // The account a user object stands for, as Get answers it.
    std::string sam = String(j, "sAMAccountName", where);
    if (sam.empty() && LowerAscii(cls) == "user") sam = name;
    if (!sam.empty() && n.values.count("samaccountname") == 0) {
      dir::Value v;
      v.kind = dir::Value::Kind::String;
      v.text = ToW(sam);
      n.values["samaccountname"] = v;
    }
    std::string key = dir::DnKey(ToW(dn));
    if (m_->byDn.count(key) != 0) kSection.Fail(where, "duplicate distinguished name " + dn);
    auto id = static_cast<uint32_t>(m_->nodes.size());
    m_->byDn[key] = id;
    m_->nodes.push_back(std::move(n));
    m_->domainOf.push_back(domain);
    return id;
  }

  Model* m_;
  std::vector<PendingRef> refs_;
};

std::string DnOfDns(const std::string& dns) {
  std::string dn;
  size_t start = 0;
  while (start <= dns.size()) {
    size_t dot = dns.find('.', start);
    std::string label =
        dns.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
    dn += (dn.empty() ? "DC=" : ",DC=") + label;
    if (dot == std::string::npos) break;
    start = dot + 1;
  }
  return dn;
}

// The account database's domain of the directory's domain, by DNS or NetBIOS
// name; -1 when it has none.
long AccountDomain(const AccountBook& book, const dir::Domain& d, const std::string& where) {
  long byDns = book.FindDomain(d.dnsKey);
  long byNetbios = d.netbiosKey.empty() ? -1 : book.FindDomain(d.netbiosKey);
  if (byDns >= 0 && byNetbios >= 0 && byDns != byNetbios)
    kSection.Fail(where, "its DNS and NetBIOS names belong to two domains of the accounts section");
  return byDns >= 0 ? byDns : byNetbios;
}

// Every name that binds to a domain (DNS, NetBIOS, a server) names one only.
class DomainNames {
 public:
  void Add(const std::string& key, size_t domain, const char* what, const std::string& where) {
    auto [it, added] = owner_.emplace(key, domain);
    if (!added && it->second != domain)
      kSection.Fail(where, std::string("its ") + what + " \"" + key + "\" already names domains[" +
                               std::to_string(it->second) + "] (names ignore case)");
  }

 private:
  std::map<std::string, size_t> owner_;
};

dir::Domain ReadDomain(const json& d, const AccountBook& book, const std::string& where) {
  std::string dns = String(d, "dns", where);
  if (dns.empty()) kSection.Fail(where, "'dns' is required");
  dir::Domain dom;
  dom.dnsKey = LowerAscii(dns);
  dom.netbiosKey = LowerAscii(String(d, "netbios", where));
  if (d.contains("servers"))
    for (const json& s : kSection.List(d["servers"], where, "'servers' must be an array of names"))
      dom.serverKeys.push_back(
          LowerAscii(kSection.String(s, where, "'servers' must be an array of names")));
  dom.accounts = AccountDomain(book, dom, where);
  return dom;
}

}  // namespace

std::shared_ptr<Model> dir::LoadDirectory(const json& sec, const AccountBook& book) {
  kSection.Object(sec, "section", "the directory section is a JSON object");
  kSection.OnlyMembers(sec, "section", kSectionMembers);
  auto m = std::make_shared<Model>();
  if (sec.contains("thread_bind_error"))
    m->threadBindError = Win32Code(sec["thread_bind_error"], "thread_bind_error");
  if (sec.contains("answers")) {
    const json& a = kSection.Object(sec["answers"], "answers", "must map names to Win32 codes");
    for (auto it = a.begin(); it != a.end(); ++it) {
      std::string where = "answers." + it.key();
      // A name either binds as described or answers a failure: a "success"
      // here would bind to no object at all.
      DWORD code = Win32Code(*it, where);
      if (code == 0) kSection.Fail(where, "an answer is a failure code, not 0");
      if (!m->answers.emplace(LowerAscii(it.key()), code).second)
        kSection.Fail(where, "given twice (names ignore case)");
    }
  }
  if (!sec.contains("domains")) return m;
  const json& ds = kSection.List(sec["domains"], "domains", "must be an array");
  Loader loader(m.get());
  DomainNames names;
  for (size_t i = 0; i < ds.size(); ++i) {
    std::string where = "domains[" + std::to_string(i) + "]";
    const json& d = kSection.Object(ds[i], where, "a domain is a JSON object");
    dir::Domain dom = ReadDomain(d, book, where);
    names.Add(dom.dnsKey, i, "DNS name", where);
    if (!dom.netbiosKey.empty()) names.Add(dom.netbiosKey, i, "NetBIOS name", where);
    for (const std::string& s : dom.serverKeys) names.Add(s, i, "server", where);
    RootDefaults root{"domainDNS", DnOfDns(String(d, "dns", where))};
    m->domains.push_back(std::move(dom));
    m->domains.back().root = loader.Tree(d, root, static_cast<uint32_t>(i), where);
  }
  loader.ResolveRefs();
  return m;
}

}  // namespace vzplat::sim
