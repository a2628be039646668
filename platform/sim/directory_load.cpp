// Reading the section "directory" of a network description (see
// docs/network/directory.md) into the directory's model: every member checked,
// references between objects resolved, refusals naming where they stand.
#include "sim/directory_load.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "core/adspath.h"
#include "nlohmann/json.hpp"
#include "sim/json_read.h"
#include "sim/packed.h"

namespace vzplat::sim {
namespace {

using dir::EscapeRdnValue;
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

// The key of a DN (dir::DnKey), made for an object below another from the
// parent's key and the object's own RDN: a DN that parses is canonical RDN
// by RDN, so only the new RDN is read.
struct DnKeyOf {
  std::string key;
  bool parsed = false;  // the DN parses: its key is canonical RDN by RDN

  static DnKeyOf Whole(const std::string& dn) {
    std::vector<DnRdn> rdns;
    return {dir::DnKey(ToW(dn)), ParseDn(ToW(dn), &rdns)};
  }

  // rdn followed by the parent's DN, which parentDn makes when needed.
  template <class ParentDn>
  DnKeyOf Below(const std::string& rdn, ParentDn parentDn) const {
    std::vector<DnRdn> rdns;
    WString w = ToW(rdn);
    if (parsed && ParseDn(w, &rdns)) return {dir::Key(CanonicalDn(w)) + "," + key, true};
    return Whole(rdn + "," + parentDn());
  }
};

class Loader {
 public:
  explicit Loader(Model* m) : m_(m) {}

  // Reads a domain's root object and, without recursion, its whole subtree:
  // each object before its children, in the description's order.
  uint32_t Tree(const json& top, const RootDefaults& root, uint32_t domain,
                const std::string& where) {
    if (top.is_object() && top.contains("ref")) kSection.Fail(where, "a domain cannot be a 'ref'");
    DnKeyOf dn;
    uint32_t first = One(top, dir::kNoNode, DnKeyOf(), &root, domain, where, &dn);
    std::vector<Frame> frames;
    std::unique_ptr<PackedReader> packed;
    auto kids = top.find("children");
    if (kids != top.end() && PackedReader::IsPacked(*kids)) {
      packed = std::make_unique<PackedReader>(kids->get_binary());
      Open(&frames, first, std::move(dn), where, nullptr, PackedReader::Count(*kids));
    } else if (kids != top.end()) {
      kSection.List(*kids, where, "'children' must be an array");
      Open(&frames, first, std::move(dn), where, &*kids, kids->size());
    }
    json entry;
    while (!frames.empty()) {
      Frame& f = frames.back();
      if (f.next == f.count) {
        frames.pop_back();
        continue;
      }
      size_t i = f.next++;
      uint32_t slot = m_->nodes[f.parent].kids + static_cast<uint32_t>(i);
      std::string at = f.where + ".children[" + std::to_string(i) + "]";
      uint32_t packedKids = 0;
      const json* j = f.list != nullptr ? &(*f.list)[i] : nullptr;
      if (j == nullptr) {
        packed->Next(&entry, &packedKids);
        j = &entry;
      }
      if (j->is_object() && j->contains("ref")) {
        Ref(*j, slot, at);
        continue;
      }
      uint32_t parent = f.parent;
      uint32_t id = One(*j, parent, f.dn, nullptr, domain, at, &dn);
      m_->kids[slot] = id;
      auto grand = j->find("children");
      if (grand == j->end()) continue;
      kSection.List(*grand, at, "'children' must be an array");
      // f is not used past here: Open may move the frames.
      if (j == &entry)
        Open(&frames, id, std::move(dn), std::move(at), nullptr, packedKids);
      else
        Open(&frames, id, std::move(dn), std::move(at), &*grand, grand->size());
    }
    return first;
  }

  // Every "ref" child becomes the object its DN names, wherever described.
  void ResolveRefs() const {
    for (const PendingRef& r : refs_) {
      uint32_t node = m_->Find(dir::DnKey(ToW(r.key)));
      if (node == dir::kNoNode) kSection.Fail(r.where, "'ref' names no object: " + r.key);
      m_->kids[r.slot] = node;
    }
  }

 private:
  // The children of one object still to read: from the document, or the next
  // entries of the domain's packed list.
  struct Frame {
    uint32_t parent;
    DnKeyOf dn;  // the parent's
    std::string where;
    const json* list;  // null: packed
    size_t count;
    size_t next;
  };

  void Open(std::vector<Frame>* frames, uint32_t parent, DnKeyOf dn, std::string where,
            const json* list, size_t count) {
    dir::Node& n = m_->nodes[parent];
    n.kids = static_cast<uint32_t>(m_->kids.size());
    n.kidCount = static_cast<uint32_t>(count);
    m_->kids.resize(m_->kids.size() + count, dir::kNoNode);
    frames->push_back({parent, std::move(dn), std::move(where), list, count, 0});
  }

  // A child that is an object described elsewhere, by its DN: its enumerator
  // hands that object out again, so a directory can list an object beneath
  // itself.
  struct PendingRef {
    uint32_t slot;
    std::string key;
    std::string where;
  };

  void Ref(const json& j, uint32_t slot, const std::string& where) {
    if (j.size() != 1) kSection.Fail(where, "a 'ref' child holds nothing else");
    std::string dn = kSection.String(j["ref"], where, "'ref' must be a distinguished name");
    refs_.push_back({slot, LowerAscii(dn), where});
  }

  // An object's members, found in one pass over them.
  struct Members {
    const json* cls = nullptr;
    const json* name = nullptr;
    const json* dn = nullptr;
    const json* rdn = nullptr;
    const json* container = nullptr;
    const json* values = nullptr;
    const json* adspath = nullptr;
    const json* sam = nullptr;
    const json* fail = nullptr;
  };

  // Refuses a member the object may not have; a root also has its domain's.
  static Members CheckMembers(const json& j, bool isRoot, const std::string& where) {
    kSection.Object(j, where, "an object is a JSON object");
    Members m;
    const json* Members::*const slots[] = {
        &Members::cls,       &Members::name,   &Members::dn,      &Members::rdn, nullptr,
        &Members::container, &Members::values, &Members::adspath, &Members::sam, &Members::fail};
    static_assert(sizeof slots / sizeof slots[0] == sizeof kObjectMembers / sizeof(char*));
    bool credentials[2] = {false, false};  // "password", "state"
    const std::string* unknown = nullptr;
    for (auto it = j.begin(); it != j.end(); ++it) {
      const std::string& k = it.key();
      bool known = false;
      for (size_t i = 0; i < std::size(kObjectMembers) && !known; ++i) {
        if (k != kObjectMembers[i]) continue;
        known = true;
        if (slots[i] != nullptr) m.*slots[i] = &*it;
      }
      if (k == "password") credentials[0] = true;
      if (k == "state") credentials[1] = true;
      if (!known && unknown == nullptr && !(isRoot && Names(kDomainMembers, k))) unknown = &k;
    }
    // Credentials belong to the account database: refused with their own
    // reason, so that a description cannot believe it set one here.
    const char* names[] = {"password", "state"};
    for (int i = 0; i < 2; ++i)
      if (credentials[i])
        kSection.Fail(where, std::string("'") + names[i] +
                                 "' belongs to the account in the accounts section");
    if (unknown != nullptr) kSection.UnknownMember(where, *unknown);
    return m;
  }

  // An optional string member; "" when absent.
  static std::string Text(const json* v, const char* member, const std::string& where) {
    if (v == nullptr) return std::string();
    return kSection.String(*v, where, std::string("'") + member + "' must be a string");
  }

  // The key of "attribute=name" when both are plain letters, digits, '-',
  // '.' or '_': such an RDN is its own canonical form, so the key is it in
  // lower case. Empty otherwise.
  static std::string PlainRdnKey(const std::string& attribute, const std::string& name) {
    std::string key;
    key.reserve(attribute.size() + name.size() + 1);
    auto add = [&key](const std::string& s) {
      for (char c : s) {
        bool plain =
            (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || c == '-' || c == '.' || c == '_';
        if (c >= 'A' && c <= 'Z') {
          c = static_cast<char>(c + 32);
          plain = true;
        }
        if (!plain) return false;
        key += c;
      }
      return !s.empty();
    };
    if (!add(attribute)) return std::string();
    key += '=';
    if (!add(name)) return std::string();
    return key;
  }

  template <class T, class Same>
  static uint16_t Intern(std::vector<T>* table, std::map<std::string, uint16_t>* ids,
                         const std::string& s, Same make) {
    auto it = ids->find(s);
    if (it != ids->end()) return it->second;
    if (table->size() > UINT16_MAX)
      kSection.Fail("domains", "more than 65536 classes or RDN names");
    auto id = static_cast<uint16_t>(table->size());
    table->push_back(make(s));
    ids->emplace(s, id);
    return id;
  }

  // The object at where; *key takes its DN's key, below the parent's unless
  // the DN is given whole.
  uint32_t One(const json& j, uint32_t parent, const DnKeyOf& parentKey, const RootDefaults* root,
               uint32_t domain, const std::string& where, DnKeyOf* key) {
    Members m = CheckMembers(j, root != nullptr, where);
    std::string cls = Text(m.cls, "class", where);
    if (cls.empty() && root != nullptr) cls = root->cls;
    if (cls.empty()) kSection.Fail(where, "'class' is required");
    std::string name = Text(m.name, "name", where);
    // As given, the root's default, or RDN=name below the parent.
    std::string whole = Text(m.dn, "dn", where);
    if (whole.empty() && root != nullptr) whole = root->dn;
    std::string rdn;
    std::string own;  // the DN, or its first RDN when it ends with the parent's
    if (whole.empty()) {
      if (name.empty()) kSection.Fail(where, "'name' or 'dn' is required");
      rdn = Text(m.rdn, "rdn", where);
      if (rdn.empty()) rdn = RdnAttribute(cls);
      own = rdn + "=" + EscapeRdnValue(name);
      std::string plain = parentKey.parsed ? PlainRdnKey(rdn, name) : std::string();
      if (!plain.empty())
        *key = {plain + "," + parentKey.key, true};
      else
        *key = parentKey.Below(own, [&] { return m_->DnUtf8(parent); });
    } else {
      own = whole;
      if (name.empty()) name = FirstRdnValue(whole);
      *key = DnKeyOf::Whole(whole);
    }
    auto id = static_cast<uint32_t>(m_->nodes.size());
    Node n;
    n.domain = domain;
    n.cls = Intern(&m_->classes, &classIds_, cls, [](const std::string& c) {
      return dir::Class{ToW(c), LowerAscii(c) == "user"};
    });
    if (whole.empty()) {
      n.parent = parent;
      n.rdn = Intern(&m_->rdns, &rdnIds_, rdn, [](const std::string& r) { return r; });
    }
    if (m.container != nullptr)
      n.offersContainer =
          kSection.Boolean(*m.container, where, "'container' must be true or false");
    dir::Extra extra;
    if (m.adspath != nullptr) {
      extra.hasPath = true;
      extra.path = ToW(Text(m.adspath, "adspath", where));
    }
    if (m.values != nullptr) ReadValues(*m.values, &extra.values, where);
    if (m.fail != nullptr) ReadFaults(*m.fail, &extra.faults, where);
    // The account a user object stands for, as Get answers it; a user's
    // own name is answered without being held again.
    std::string sam = Text(m.sam, "sAMAccountName", where);
    if (!sam.empty() && extra.values.count("samaccountname") == 0) {
      dir::Value v;
      v.kind = dir::Value::Kind::String;
      v.text = ToW(sam);
      extra.values["samaccountname"] = v;
    }
    if (!m_->Index(id, key->key))
      kSection.Fail(where, "duplicate distinguished name " +
                               (whole.empty() ? own + "," + m_->DnUtf8(parent) : whole));
    n.name = static_cast<uint32_t>(m_->text.size());
    n.nameSize = static_cast<uint32_t>(name.size());
    m_->text += name;
    n.extra = extra.hasPath || !sam.empty() || m.values != nullptr || m.fail != nullptr;
    if (n.extra) m_->extras.emplace(id, std::move(extra));
    if (!whole.empty()) m_->wholeDns.emplace(id, std::move(whole));
    m_->nodes.push_back(n);
    return id;
  }

  Model* m_;
  std::vector<PendingRef> refs_;
  std::map<std::string, uint16_t> classIds_;
  std::map<std::string, uint16_t> rdnIds_;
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
