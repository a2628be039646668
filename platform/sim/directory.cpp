// The simulated directory (section "directory", see docs/network/directory.md):
// domains holding trees of objects, bound by LDAP path with the caller's
// credentials, checked against the account database, or the thread's own
// identity.
#include <cstdint>
#include <string>
#include <utility>

#include "core/adspath.h"
#include "nlohmann/json.hpp"
#include "sim/directory_load.h"
#include "sim/directory_model.h"
#include "sim/sim.h"

namespace vzplat::sim {
namespace {

using dir::Model;

// Both entry points run the same three steps: Resolve turns the path into a node index and the
// server text to bind with, then an identity is checked, then Bind makes the object. Since the
// path is resolved first, a wrong path is reported even when the credentials are wrong too. Named
// credentials are checked against the domain of the node found, so Resolve must succeed before
// Credentials can run. The model is read-only here, and its nodes and domains are addressed by
// index.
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
    // Null and empty count alike. A user without a password, or a password without a user, still
    // goes to Credentials rather than falling back to the thread's identity.
    bool noUser = user == nullptr || user[0] == 0;
    bool noPassword = password == nullptr || password[0] == 0;
    if (noUser && noPassword) {
      hr = AsThread();
    } else {
      hr = Credentials(m_->nodes[node].domain, user, password);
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
    // A negative index means the accounts section has no such domain, so every named logon fails.
    // The casts to size_t below and in Names rely on this check.
    if (d.accounts < 0) return Code(ERROR_LOGON_FAILURE);
    std::string name = ToUtf8(user);
    UserName u = SplitUser(name);
    long account = accounts_->FindPrincipal(name);
    if (account < 0 && (!u.domainNamed || Names(d, u.domain)))
      account = accounts_->FindAccountIn(static_cast<size_t>(d.accounts), u.name);
    else if (account < 0)
      account = accounts_->FindAccount(name, nullptr);
    // Applies to whichever lookup found the account. An untrusted one becomes -1, so CheckPassword
    // handles it just like an unknown name and picks the refusal code.
    if (account >= 0 &&
        !accounts_->Trusts(static_cast<size_t>(d.accounts),
                           accounts_->accounts[static_cast<size_t>(account)].domain))
      account = -1;
    DWORD refused = accounts_->CheckPassword(account, ToUtf8(password));
    return refused == 0 ? S_OK : Code(refused);
  }

  bool Names(const dir::Domain& d, const std::string& name) const {
    std::string key = LowerAscii(name);
    const SimDomain& a = accounts_->domains[static_cast<size_t>(d.accounts)];
    return key == d.dnsKey || (!d.netbiosKey.empty() && key == d.netbiosKey) ||
           key == Fold(a.name) || (!a.dns.empty() && key == Fold(a.dns));
  }

  HRESULT Bind(uint32_t node, const WString& server, REFIID riid, void** object) const {
    HRESULT hr = dir::MakeObject(m_, node, server, riid, object);
    if (SUCCEEDED(hr))
      ClearAdsLastError();
    else if (hr == E_NOINTERFACE)
      dir::Fail(hr);
    return hr;
  }

  // A domain whose DNS or NetBIOS name, or one of whose servers, is key.
  int DomainNamed(const std::string& key, bool serversToo) const {
    // The first match is the only one, because loading refuses a name shared by two domains.
    for (size_t i = 0; i < m_->domains.size(); ++i) {
      const dir::Domain& d = m_->domains[i];
      if (d.dnsKey == key || (!d.netbiosKey.empty() && d.netbiosKey == key))
        return static_cast<int>(i);
      if (serversToo)
        for (const auto& s : d.serverKeys)
          if (s == key) return static_cast<int>(i);
    }
    return -1;
  }

  // "LDAP://domain", "LDAP://server/DN" or "LDAP://DN", the prefix in any case.
  HRESULT Resolve(LPCWSTR path, uint32_t* node, WString* server) const {
    AdsPathParts parts;
    if (!SplitAdsPath(FromWide(path), &parts)) return dir::Fail(E_ADS_BAD_PATHNAME);
    if (parts.serverForm) {
      std::string hostKey = dir::Key(parts.server);
      // Planned answers come before the domain lookup, so a listed name fails even when a domain
      // or server bears it.
      auto answer = m_->answers.find(hostKey);
      if (answer != m_->answers.end()) return Code(answer->second);
      int d = DomainNamed(hostKey, true);
      if (parts.server.empty() || d < 0) return Code(ERROR_DS_SERVER_DOWN);
      if (parts.dn.empty()) return dir::Fail(E_ADS_BAD_PATHNAME);
      uint32_t found = m_->Find(dir::DnKey(parts.dn));
      // Find searches the objects of all domains together. With a server of domain 0 and a DN held
      // by domain 1, the object is found but answered as missing.
      if (found == dir::kNoNode || m_->nodes[found].domain != static_cast<uint32_t>(d))
        return Code(ERROR_DS_NO_SUCH_OBJECT);
      *node = found;
      *server = parts.server;
      return S_OK;
    }
    // A DN without a server skips the planned answers, and the node alone decides the domain.
    if (!parts.dn.empty()) {
      uint32_t found = m_->Find(dir::DnKey(parts.dn));
      if (found == dir::kNoNode) return Code(ERROR_DS_NO_SUCH_OBJECT);
      *node = found;
      server->clear();
      return S_OK;
    }
    std::string key = dir::Key(parts.server);
    auto answer = m_->answers.find(key);
    if (answer != m_->answers.end()) return Code(answer->second);
    int d = DomainNamed(key, true);
    if (d < 0) return Code(ERROR_NO_SUCH_DOMAIN);
    *node = m_->domains[static_cast<size_t>(d)].root;
    *server = parts.server;
    return S_OK;
  }

  std::shared_ptr<const Model> m_;
  AccountBookPtr accounts_;
};

}  // namespace

std::unique_ptr<DirectoryArea> MakeDirectory(const nlohmann::json& doc, AccountBookPtr accounts) {
  auto it = doc.find("directory");
  if (it == doc.end()) return std::make_unique<DirectoryArea>();
  // std::move is only a cast here, so accounts still holds the book while LoadDirectory reads it;
  // the constructor takes it afterwards.
  return std::make_unique<SimDirectory>(dir::LoadDirectory(*it, *accounts), std::move(accounts));
}

}  // namespace vzplat::sim
