// The simulated directory (section "directory", see docs/network/directory.md):
// domains holding trees of objects, bound by LDAP path with the caller's
// credentials, checked against the account database, or the thread's own
// identity.
#include <stdexcept>
#include <utility>

#include "nlohmann/json.hpp"
#include "sim/directory_model.h"
#include "sim/json_read.h"
#include "sim/sim.h"

namespace vzplat::sim {
namespace {

using dir::Model;
using dir::Node;
using nlohmann::json;

constexpr SectionReader kSection{"directory"};

// An optional string member; "" when absent.
std::string String(const json& j, const char* member, const std::string& where) {
  auto it = j.find(member);
  if (it == j.end()) return std::string();
  return kSection.String(*it, where, std::string("'") + member + "' must be a string");
}

// An HRESULT: a number below 0x10000 is a Win32 code (facility 7); larger
// numbers and "0x..." strings are taken as they are.
HRESULT Hresult(const json& j, const std::string& where) {
  uint64_t v = 0;
  if (j.is_number_integer()) {
    int64_t n = j.get<int64_t>();
    v = static_cast<uint64_t>(n) & 0xFFFFFFFFu;
  } else if (j.is_string()) {
    try {
      v = std::stoull(j.get<std::string>(), nullptr, 0) & 0xFFFFFFFFu;
    } catch (const std::exception&) {
      kSection.Fail(where, "not an HRESULT: " + j.get<std::string>());
    }
  } else {
    kSection.Fail(where, "an HRESULT is a number or a \"0x...\" string");
  }
  if (v == 0) kSection.Fail(where, "a failure cannot be 0");
  if (v < 0x10000) return HRESULT_FROM_WIN32(static_cast<DWORD>(v));
  return static_cast<HRESULT>(static_cast<uint32_t>(v));
}

DWORD Win32Code(const json& j, const std::string& where) {
  if (!j.is_number_unsigned() || j.get<uint64_t>() > 0xFFFF) kSection.Fail(where, "expected a Win32 error code");
  return static_cast<DWORD>(j.get<uint64_t>());
}

void ReadFaults(const json& j, dir::ObjectFaults* f, const std::string& where) {
  kSection.Object(j, where, "'fail' must be an object");
  for (auto it = j.begin(); it != j.end(); ++it) {
    const std::string& k = it.key();
    std::string at = where + ".fail." + k;
    if (k == "IADs") f->iads = Hresult(*it, at);
    else if (k == "IADsContainer") f->container = Hresult(*it, at);
    else if (k == "get_Class") f->getClass = Hresult(*it, at);
    else if (k == "get_ADsPath") f->getADsPath = Hresult(*it, at);
    else if (k == "Get") f->get = Hresult(*it, at);
    else if (k.rfind("Get:", 0) == 0) f->getByName[LowerAscii(k.substr(4))] = Hresult(*it, at);
    else if (k == "get__NewEnum") f->enumerator = Hresult(*it, at);
    else if (k == "Next") {
      const json& list = it->is_array() ? *it : json::array({*it});
      for (const json& one : list) {
        if (!one.is_object() || !one.contains("at") || !one["at"].is_number_unsigned())
          kSection.Fail(at, "each entry is {\"at\": n, \"hr\": ..., \"error\": code}");
        dir::NextFault nf;
        nf.at = static_cast<long>(one["at"].get<uint64_t>());
        nf.hr = one.contains("hr") ? Hresult(one["hr"], at) : E_FAIL;
        if (one.contains("error")) nf.error = Win32Code(one["error"], at);
        else if (HRESULT_FACILITY(nf.hr) == FACILITY_WIN32) nf.error = HRESULT_CODE(nf.hr);
        f->next.push_back(nf);
      }
    } else {
      kSection.Fail(at, "unknown operation");
    }
  }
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

class Loader {
 public:
  explicit Loader(Model* m) : m_(m) {}

  // Reads one object and, without recursion, its whole subtree.
  uint32_t Tree(const json& top, const std::string& parentDn, uint32_t domain, const std::string& where) {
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
      std::string pdn = p.parent == UINT32_MAX ? parentDn : ToUtf8(m_->nodes[p.parent].dn);
      uint32_t id = One(*p.j, pdn, domain, p.where);
      if (p.parent == UINT32_MAX) first = id;
      else m_->nodes[p.parent].children.push_back(id);
      auto kids = p.j->find("children");
      if (kids == p.j->end()) continue;
      kSection.List(*kids, p.where, "'children' must be an array");
      // Pushed in reverse so that children are read, and listed, in order.
      for (size_t i = kids->size(); i-- > 0;)
        todo.push_back({&(*kids)[i], id, p.where + ".children[" + std::to_string(i) + "]"});
    }
    return first;
  }

 private:
  uint32_t One(const json& j, const std::string& parentDn, uint32_t domain, const std::string& where) {
    kSection.Object(j, where, "an object is a JSON object");
    Node n;
    std::string cls = String(j, "class", where);
    if (cls.empty()) kSection.Fail(where, "'class' is required");
    std::string name = String(j, "name", where);
    std::string dn = String(j, "dn", where);
    if (dn.empty()) {
      if (name.empty()) kSection.Fail(where, "'name' or 'dn' is required");
      std::string rdn = String(j, "rdn", where);
      dn = (rdn.empty() ? RdnAttribute(cls) : rdn) + "=" + name + (parentDn.empty() ? "" : "," + parentDn);
    }
    if (name.empty()) name = FirstRdnValue(dn);
    n.name = ToW(name);
    n.cls = ToW(cls);
    n.dn = ToW(dn);
    if (j.contains("container"))
      n.offersContainer = kSection.Boolean(j["container"], where, "'container' must be true or false");
    if (j.contains("adspath")) {
      n.hasPath = true;
      n.path = ToW(String(j, "adspath", where));
    }
    if (j.contains("values")) {
      const json& vals = kSection.Object(j["values"], where, "'values' must be an object");
      for (auto it = vals.begin(); it != vals.end(); ++it) {
        dir::Value v;
        if (it->is_string()) {
          v.kind = dir::Value::Kind::String;
          v.text = ToW(it->get<std::string>());
        } else if (it->is_number_integer()) {
          v.kind = dir::Value::Kind::Integer;
          v.number = static_cast<int32_t>(it->get<int64_t>());
        } else if (!it->is_null()) {
          kSection.Fail(where + ".values." + it.key(), "a value is a string, an integer or null");
        }
        n.values[LowerAscii(it.key())] = v;
      }
    }
    if (j.contains("fail")) ReadFaults(j["fail"], &n.faults, where);
    // Credentials belong to the account database: refused, not ignored, so
    // that a description cannot believe it set one here.
    for (const char* member : {"password", "state"})
      if (j.contains(member))
        kSection.Fail(where, std::string("'") + member + "' belongs to the account in the accounts section");
    // The account a user object stands for, as Get answers it.
    std::string sam = String(j, "sAMAccountName", where);
    if (sam.empty() && LowerAscii(cls) == "user") sam = name;
    if (!sam.empty() && n.values.count("samaccountname") == 0) {
      dir::Value v;
      v.kind = dir::Value::Kind::String;
      v.text = ToW(sam);
      n.values["samaccountname"] = v;
    }
    std::string key = LowerAscii(dn);
    if (m_->byDn.count(key) != 0) kSection.Fail(where, "duplicate distinguished name " + dn);
    auto id = static_cast<uint32_t>(m_->nodes.size());
    m_->byDn[key] = id;
    m_->nodes.push_back(std::move(n));
    m_->domainOf.push_back(domain);
    return id;
  }

  Model* m_;
};

std::string DnOfDns(const std::string& dns) {
  std::string dn;
  size_t start = 0;
  while (start <= dns.size()) {
    size_t dot = dns.find('.', start);
    std::string label = dns.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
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

std::shared_ptr<Model> Load(const json& sec, const AccountBook& book) {
  kSection.Object(sec, "section", "the directory section is a JSON object");
  auto m = std::make_shared<Model>();
  if (sec.contains("thread_bind_error")) m->threadBindError = Win32Code(sec["thread_bind_error"], "thread_bind_error");
  if (sec.contains("answers")) {
    const json& a = kSection.Object(sec["answers"], "answers", "must map names to Win32 codes");
    for (auto it = a.begin(); it != a.end(); ++it)
      m->answers[LowerAscii(it.key())] = Win32Code(*it, "answers." + it.key());
  }
  if (!sec.contains("domains")) return m;
  const json& ds = kSection.List(sec["domains"], "domains", "must be an array");
  Loader loader(m.get());
  for (size_t i = 0; i < ds.size(); ++i) {
    std::string where = "domains[" + std::to_string(i) + "]";
    const json& d = kSection.Object(ds[i], where, "a domain is a JSON object");
    std::string dns = String(d, "dns", where);
    if (dns.empty()) kSection.Fail(where, "'dns' is required");
    dir::Domain dom;
    dom.dnsKey = LowerAscii(dns);
    dom.netbiosKey = LowerAscii(String(d, "netbios", where));
    if (d.contains("servers"))
      for (const json& s : kSection.List(d["servers"], where, "'servers' must be an array of names"))
        dom.serverKeys.push_back(LowerAscii(kSection.String(s, where, "'servers' must be an array of names")));
    dom.accounts = AccountDomain(book, dom, where);
    m->domains.push_back(dom);
    json root = d;
    root.erase("dns");
    root.erase("netbios");
    root.erase("servers");
    if (!root.contains("class")) root["class"] = "domainDNS";
    if (!root.contains("dn")) root["dn"] = DnOfDns(dns);
    m->domains.back().root = loader.Tree(root, std::string(), static_cast<uint32_t>(i), where);
  }
  return m;
}

class SimDirectory : public DirectoryArea {
 public:
  SimDirectory(std::shared_ptr<const Model> m, AccountBookPtr accounts)
      : m_(std::move(m)), accounts_(std::move(accounts)) {}

  HRESULT OpenObject(LPCWSTR path, LPCWSTR user, LPCWSTR password, DWORD, REFIID riid,
                     void** object) override {
    *object = nullptr;
    uint32_t node = 0;
    WString server;
    HRESULT hr = Resolve(path, &node, &server);
    if (FAILED(hr)) return hr;
    bool noUser = user == nullptr || user[0] == 0;
    bool noPassword = password == nullptr || password[0] == 0;
    if (noUser && noPassword) {
      hr = AsThread();
    } else {
      hr = Credentials(m_->domainOf[node], user, password);
    }
    if (FAILED(hr)) return hr;
    return Bind(node, server, riid, object);
  }

  HRESULT GetObjectAsThread(LPCWSTR path, REFIID riid, void** object) override {
    *object = nullptr;
    uint32_t node = 0;
    WString server;
    HRESULT hr = Resolve(path, &node, &server);
    if (FAILED(hr)) return hr;
    hr = AsThread();
    if (FAILED(hr)) return hr;
    return Bind(node, server, riid, object);
  }

 private:
  HRESULT Code(DWORD code) const { return dir::Fail(HRESULT_FROM_WIN32(code)); }

  HRESULT AsThread() const { return m_->threadBindError == 0 ? S_OK : Code(m_->threadBindError); }

  // "joe", "DOMAIN\\joe" or "joe@domain" naming the bound domain (in either
  // section): its account. Any other name with a domain, or an explicit
  // principal name: the account the accounts section knows by it, when the
  // bound domain trusts that account's domain.
  HRESULT Credentials(uint32_t domain, LPCWSTR user, LPCWSTR password) const {
    const dir::Domain& d = m_->domains[domain];
    if (d.accounts < 0) return Code(ERROR_LOGON_FAILURE);
    std::string name = ToUtf8(user);
    UserName u = SplitUser(name);
    long account = accounts_->FindPrincipal(name);
    if (account < 0 && (!u.domainNamed || Names(d, u.domain)))
      account = accounts_->FindAccountIn(static_cast<size_t>(d.accounts), u.name);
    else if (account < 0)
      account = accounts_->FindAccount(name, nullptr);
    if (account >= 0 &&
        !accounts_->Trusts(static_cast<size_t>(d.accounts), accounts_->accounts[static_cast<size_t>(account)].domain))
      account = -1;
    DWORD refused = accounts_->CheckPassword(account, ToUtf8(password));
    return refused == 0 ? S_OK : Code(refused);
  }

  bool Names(const dir::Domain& d, const std::string& name) const {
    std::string key = LowerAscii(name);
    const SimDomain& a = accounts_->domains[static_cast<size_t>(d.accounts)];
    return key == d.dnsKey || (!d.netbiosKey.empty() && key == d.netbiosKey) || key == Fold(a.name) ||
           (!a.dns.empty() && key == Fold(a.dns));
  }

  HRESULT Bind(uint32_t node, const WString& server, REFIID riid, void** object) const {
    HRESULT hr = dir::MakeObject(m_, node, server, riid, object);
    if (SUCCEEDED(hr)) ClearAdsLastError();
    else if (hr == E_NOINTERFACE) dir::Fail(hr);
    return hr;
  }

  // A domain whose DNS or NetBIOS name, or one of whose servers, is key.
  int DomainNamed(const std::string& key, bool serversToo) const {
    for (size_t i = 0; i < m_->domains.size(); ++i) {
      const dir::Domain& d = m_->domains[i];
      if (d.dnsKey == key || (!d.netbiosKey.empty() && d.netbiosKey == key)) return static_cast<int>(i);
      if (serversToo)
        for (const auto& s : d.serverKeys)
          if (s == key) return static_cast<int>(i);
    }
    return -1;
  }

  // "LDAP://domain", "LDAP://server/DN" or "LDAP://DN", the prefix in any case.
  HRESULT Resolve(LPCWSTR path, uint32_t* node, WString* server) const {
    WString p = FromWide(path);
    if (p.size() < 7 || dir::Key(p.substr(0, 7)) != "ldap://") return dir::Fail(E_ADS_BAD_PATHNAME);
    WString rest = p.substr(7);
    if (rest.empty()) return dir::Fail(E_ADS_BAD_PATHNAME);
    size_t slash = rest.find(static_cast<WCHAR>('/'));
    if (slash != WString::npos) {
      WString host = rest.substr(0, slash);
      WString dn = rest.substr(slash + 1);
      std::string hostKey = dir::Key(host);
      auto answer = m_->answers.find(hostKey);
      if (answer != m_->answers.end()) return Code(answer->second);
      int d = DomainNamed(hostKey, true);
      if (host.empty() || d < 0) return Code(ERROR_DS_SERVER_DOWN);
      if (dn.empty()) return dir::Fail(E_ADS_BAD_PATHNAME);
      auto it = m_->byDn.find(dir::Key(dn));
      if (it == m_->byDn.end() || m_->domainOf[it->second] != static_cast<uint32_t>(d))
        return Code(ERROR_DS_NO_SUCH_OBJECT);
      *node = it->second;
      *server = host;
      return S_OK;
    }
    if (rest.find(static_cast<WCHAR>('=')) != WString::npos) {
      auto it = m_->byDn.find(dir::Key(rest));
      if (it == m_->byDn.end()) return Code(ERROR_DS_NO_SUCH_OBJECT);
      *node = it->second;
      server->clear();
      return S_OK;
    }
    std::string key = dir::Key(rest);
    auto answer = m_->answers.find(key);
    if (answer != m_->answers.end()) return Code(answer->second);
    int d = DomainNamed(key, true);
    if (d < 0) return Code(ERROR_NO_SUCH_DOMAIN);
    *node = m_->domains[static_cast<size_t>(d)].root;
    *server = rest;
    return S_OK;
  }

  std::shared_ptr<const Model> m_;
  AccountBookPtr accounts_;
};

}  // namespace

std::unique_ptr<DirectoryArea> MakeDirectory(const nlohmann::json& doc, AccountBookPtr accounts) {
  auto it = doc.find("directory");
  if (it == doc.end()) return std::make_unique<DirectoryArea>();
  return std::make_unique<SimDirectory>(Load(*it, *accounts), std::move(accounts));
}

}  // namespace vzplat::sim
