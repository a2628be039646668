// Log-on, impersonation and account lookups against the domain: a Kerberos
// log-on with the password yields the identity a thread runs as; account
// privilege is read from the directory with that identity.
#include <ldap.h>

#include <cstdlib>
#include <cstring>
#include <set>

#include "core/cause.h"
#include "live/krb/tickets.h"
#include "live/ldap/search.h"
#include "live/ldap/session.h"
#include "live/live.h"
#include "live/locate/locator.h"
#include "live/lookup.h"
#include "live/settings.h"

namespace vzplat::live {
namespace {

constexpr DWORD kErrorInvalidLevel = 124;

// What a log-on handle points to. The identity is shared, so Impersonate can take its own
// reference under the lock and go on using it after the token is closed.
struct Token {
  std::shared_ptr<Identity> identity;
};

// Set while this thread holds one counted Impersonation resource, so that repeated Impersonate or
// Revert calls do not count twice.
thread_local bool t_impersonating = false;

// Cuts at the first '@', then drops all up to the first backslash: "CORP\jo" and "jo@corp" both
// give "jo".
std::string Account(const std::string& user) {
  auto at = user.find('@');
  std::string a = at == std::string::npos ? user : user.substr(0, at);
  auto slash = a.find('\\');
  return slash == std::string::npos ? a : a.substr(slash + 1);
}

// The machine's log-on policy: accounts denied interactive log-on here.
bool InteractiveDenied(const std::string& account) {
  for (const std::string& denied : Items(Setting::DenyInteractive))
    if (EqualsNoCase(denied, account)) return true;
  return false;
}

// Makes a name literal inside an LDAP filter: each special byte becomes a backslash and two hex
// digits, so '*' (0x2A) turns into "\2a" and cannot match other accounts. Bytes of multi-byte
// UTF-8 characters pass unchanged. The loop variable must be unsigned, or such a byte would give a
// negative index into hex.
std::string EscapeFilter(const std::string& s) {
  std::string out;
  const char* hex = "0123456789abcdef";
  for (unsigned char c : s) {
    if (c == '*' || c == '(' || c == ')' || c == '\\' || c == 0) {
      out += '\\';
      out += hex[c >> 4];
      out += hex[c & 15];
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

// The first value of attr in the first entry a search answers; empty when none.
std::string ReadOne(Session& s, const std::string& base, int scope, const std::string& filter,
                    const char* attr) {
  SearchRequest r;
  r.base = base;
  r.scope = scope;
  r.filter = filter;
  r.attrs = {attr};
  r.sizeLimit = 1;
  Message res;
  int rc = RunSearch(s, r, nullptr, &res);
  LDAPMessage* e = rc == LDAP_SUCCESS ? ldap_first_entry(s.ld, res.Get()) : nullptr;
  return e != nullptr ? FirstValue(s.ld, e, attr) : std::string();
}

// The short (NetBIOS) name of the domain whose DNS name is dns, from its
// forest's partitions, asked as the calling thread; empty when unknown.
std::string NetbiosName(const std::string& dns) {
  BindRequest request;
  request.path.server = dns;
  request.auth = Auth::ThreadIdentity;
  std::shared_ptr<Session> s;
  Failure f;
  if (!Open(request, &s, &f)) return std::string();
  std::lock_guard<std::mutex> lock(s->mutex);
  std::string config =
      ReadOne(*s, "", LDAP_SCOPE_BASE, "(objectClass=*)", "configurationNamingContext");
  if (config.empty()) return std::string();
  return ReadOne(*s, "CN=Partitions," + config, LDAP_SCOPE_ONELEVEL,
                 "(&(objectClass=crossRef)(dnsRoot=" + EscapeFilter(dns) + ")(nETBIOSName=*))",
                 "nETBIOSName");
}

}  // namespace

bool LockedOutInDirectory(const std::string& principal, bool* told) {
  constexpr unsigned long kLockedOut = 0x10;  // UF_LOCKOUT
  if (told != nullptr) *told = false;
  // Whatever keeps the directory from telling, the refusal is the cause.
  QuietCauses quiet;
  auto at = principal.rfind('@');
  if (at == std::string::npos || at == 0 || at + 1 == principal.size()) return false;
  std::string name = principal.substr(0, at);
  std::string dns = principal.substr(at + 1);
  dns = LowerAscii(dns);
  BindRequest request;
  request.path.server = dns;
  request.auth = Auth::ThreadIdentity;
  std::shared_ptr<Session> s;
  Failure f;
  if (!Open(request, &s, &f)) return false;
  std::lock_guard<std::mutex> lock(s->mutex);
  // ReadOne asks for one entry: a name that two accounts answer to gives none.
  std::string computed =
      ReadOne(*s, s->namingContext, LDAP_SCOPE_SUBTREE,
              "(&(objectClass=user)(|(sAMAccountName=" + EscapeFilter(name) +
                  ")(userPrincipalName=" + EscapeFilter(name + "@" + dns) + ")))",
              "msDS-User-Account-Control-Computed");
  if (computed.empty() || computed.size() > 10 ||
      computed.find_first_not_of("0123456789") != std::string::npos)
    return false;
  if (told != nullptr) *told = true;
  return (std::strtoul(computed.c_str(), nullptr, 10) & kLockedOut) != 0;
}

namespace {

// The last sub-authority of a binary SID: the bytes F5 01 00 00 give 501. A SID has 8 bytes of
// header and 4 for each sub-authority, so anything below 12 has none and gives 0.
uint32_t Rid(const std::string& sid) {
  if (sid.size() < 12) return 0;
  uint32_t r = 0;
  std::memcpy(&r, sid.data() + sid.size() - 4, 4);
  return r;  // little-endian on the wire, as on this host
}

class LiveAccounts final : public AccountArea {
 public:
  BOOL LogonUser(LPCWSTR user, LPCWSTR domain, LPCWSTR password, DWORD logonType, DWORD,
                 PHANDLE token) override {
    if (token != nullptr) *token = nullptr;
    if (user == nullptr || password == nullptr || token == nullptr) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return FALSE;
    }
    std::string u = ToUtf8(user);
    std::string principal = u;
    if (u.find('@') == std::string::npos && domain != nullptr && *domain != 0)
      principal = u + "@" + ToUtf8(domain);
    auto at = principal.find('@');
    if (at != std::string::npos) {
      // A domain's short name is the realm of its DNS name.
      std::string realm = principal.substr(at + 1);
      if (realm.find('.') == std::string::npos)
        if (std::string dns = DnsDomainOfShortName(realm); !dns.empty()) realm = dns;
      principal = principal.substr(0, at) + "@" + UpperAscii(realm);
    }
    DWORD code = 0;
    std::string text;
    bool unreachable = false;
    auto id = Identity::LogOn(principal, ToUtf8(password), &code, &text, &unreachable);
    if (!id) {
      // No KDC answered: the log-on's text names the realm, each KDC and the wait.
      if (unreachable)
        RecordCause(cause::kKdcUnreachable, "kerberos",
                    text.rfind("Kerberos: ", 0) == 0 ? text.substr(10) : text);
      SetLastError(code);
      return FALSE;
    }
    if (logonType == LOGON32_LOGON_INTERACTIVE && InteractiveDenied(Account(u))) {
      SetLastError(ERROR_LOGON_TYPE_NOT_GRANTED);
      return FALSE;
    }
    auto* t = new Token{id};
    {
      std::lock_guard<std::mutex> lock(mutex_);
      tokens_.insert(t);
    }
    Acquire(Resource::Token);
    *token = t;
    return TRUE;
  }

  BOOL Impersonate(HANDLE token) override {
    std::shared_ptr<Identity> id;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      auto it = tokens_.find(static_cast<Token*>(token));
      if (it == tokens_.end()) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
      }
      // Copied while the lock is held, because another thread may close and delete the token as
      // soon as it is released.
      id = (*it)->identity;
    }
    SetThreadIdentity(id);
    // Impersonating again without a Revert replaces the identity but keeps the single count.
    if (!t_impersonating) {
      t_impersonating = true;
      Acquire(Resource::Impersonation);
    }
    return TRUE;
  }

  // Succeeds on a thread that does not impersonate, too; the count is given back only if this
  // thread took it.
  BOOL Revert() override {
    SetThreadIdentity(nullptr);
    if (t_impersonating) {
      t_impersonating = false;
      Release(Resource::Impersonation);
    }
    return TRUE;
  }

  BOOL CloseToken(HANDLE token) override {
    Token* t = static_cast<Token*>(token);
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // Erasing under the lock decides which caller deletes: a second close of the same handle
      // finds nothing and fails without touching the memory. A thread's impersonation is not ended
      // here.
      if (tokens_.erase(t) == 0) return FALSE;
    }
    delete t;
    Release(Resource::Token);
    return TRUE;
  }

  NET_API_STATUS GetDCName(LPCWSTR, LPCWSTR domain, LPBYTE* buffer) override {
    if (buffer == nullptr) return ERROR_INVALID_PARAMETER;
    *buffer = nullptr;
    std::string d = ToUtf8(domain);
    if (d.empty()) {
      auto search = SearchDomains();
      if (search.empty()) return NERR_DCNotFound;
      d = search[0];
    }
    Located found;
    std::string why;
    if (!LocateController(d, Need::Primary, &found, &why) || found.controllers.empty())
      return NERR_DCNotFound;
    WString w = ToW("\\\\" + found.controllers[0].host);
    auto* out = static_cast<WCHAR*>(NetApiAllocate((w.size() + 1) * sizeof(WCHAR)));
    if (out == nullptr) return ERROR_NOT_ENOUGH_MEMORY;
    std::memcpy(out, w.c_str(), (w.size() + 1) * sizeof(WCHAR));
    *buffer = reinterpret_cast<LPBYTE>(out);
    return NERR_Success;
  }

  NET_API_STATUS UserGetInfo(LPCWSTR server, LPCWSTR user, DWORD level, LPBYTE* buffer) override {
    if (buffer == nullptr || user == nullptr) return ERROR_INVALID_PARAMETER;
    *buffer = nullptr;
    if (level != 1) return kErrorInvalidLevel;
    std::string host = ToUtf8(server);
    while (!host.empty() && host[0] == '\\') host.erase(0, 1);
    BindRequest request;
    request.path.server = host;
    request.auth = Auth::ThreadIdentity;
    std::shared_ptr<Session> s;
    Failure f;
    if (host.empty() || !Open(request, &s, &f)) {
      DWORD code = HRESULT_CODE(f.hr);
      if (code == ERROR_NO_SUCH_DOMAIN || code == ERROR_DS_SERVER_DOWN || host.empty())
        return NERR_InvalidComputer;
      return ERROR_ACCESS_DENIED;
    }
    std::string name = ToUtf8(user);
    std::lock_guard<std::mutex> lock(s->mutex);
    SearchRequest r;
    r.base = s->namingContext;
    r.scope = LDAP_SCOPE_SUBTREE;
    r.filter = "(&(objectClass=user)(sAMAccountName=" + EscapeFilter(name) + "))";
    r.attrs = {"objectSid", "sAMAccountName"};
    r.sizeLimit = 2;
    Message res;
    int rc = RunSearch(*s, r, nullptr, &res);
    LDAPMessage* e = rc == LDAP_SUCCESS ? ldap_first_entry(s->ld, res.Get()) : nullptr;
    if (e == nullptr) return rc == LDAP_SUCCESS ? NERR_UserNotFound : ERROR_ACCESS_DENIED;
    LdapText dnp(ldap_get_dn(s->ld, e), {});
    std::string dn = dnp ? dnp.Get() : "";
    std::string sid = FirstValue(s->ld, e, "objectSid");
    std::string account = FirstValue(s->ld, e, "sAMAccountName");

    // Every group the account belongs to, directly or through others, the
    // primary group included.
    r = SearchRequest();
    r.base = dn;
    r.scope = LDAP_SCOPE_BASE;
    r.attrs = {"tokenGroups"};
    r.sizeLimit = 1;
    std::vector<std::string> groups;
    rc = RunSearch(*s, r, nullptr, &res);
    if (rc == LDAP_SUCCESS && (e = ldap_first_entry(s->ld, res.Get())) != nullptr) {
      Values v(ldap_get_values_len(s->ld, e, "tokenGroups"), {});
      for (int i = 0; v && v.Get()[i] != nullptr; ++i)
        groups.emplace_back(v.Get()[i]->bv_val, v.Get()[i]->bv_len);
    }
    if (rc != LDAP_SUCCESS) return ERROR_ACCESS_DENIED;

    static const unsigned char kBuiltinAdmins[] = {1,  2, 0, 0, 0,    0, 0, 5,
                                                   32, 0, 0, 0, 0x20, 2, 0, 0};
    std::string builtinAdmins(reinterpret_cast<const char*>(kBuiltinAdmins), sizeof kBuiltinAdmins);
    std::string domainAdmins;
    if (sid.size() >= 12) {
      domainAdmins = sid.substr(0, sid.size() - 4);
      uint32_t rid = 512;
      domainAdmins.append(reinterpret_cast<const char*>(&rid), 4);
    }
    DWORD priv = USER_PRIV_USER;
    if (Rid(sid) == 501) priv = USER_PRIV_GUEST;
    for (const auto& g : groups)
      if (g == builtinAdmins || (!domainAdmins.empty() && g == domainAdmins))
        priv = USER_PRIV_ADMIN;

    return PackUserInfo1(ToW(account.empty() ? name : account), priv, 0, buffer);
  }

  // The account of the thread's ticket (the impersonated one, else the
  // process's own): its realm is its domain's DNS name, and the KDC names it
  // by its account name.
  BOOLEAN GetUserNameEx(EXTENDED_NAME_FORMAT format, LPWSTR buffer, PULONG size) override {
    auto id = ThreadIdentity();
    std::string principal = id ? id->Principal() : ProcessPrincipal();
    size_t at = principal.rfind('@');
    if (at == std::string::npos || at == 0) return AccountArea::GetUserNameEx(format, buffer, size);
    std::string account = principal.substr(0, at);
    std::string dns = LowerAscii(principal.substr(at + 1));
    if (format != NameSamCompatible && format != NameDnsDomain) {
      SetLastError(format == NameUnknown ? ERROR_INVALID_PARAMETER : ERROR_NONE_MAPPED);
      return FALSE;
    }
    std::string domain = format == NameDnsDomain ? dns : NetbiosName(dns);
    if (domain.empty()) {
      SetLastError(ERROR_NO_SUCH_DOMAIN);
      return FALSE;
    }
    return AnswerName(ToW(domain + "\\" + account), buffer, size);
  }

 private:
  std::mutex mutex_;
  // Tokens issued and not yet closed; guarded by mutex_.
  std::set<Token*> tokens_;
};

}  // namespace

std::unique_ptr<AccountArea> MakeAccounts() { return std::make_unique<LiveAccounts>(); }

}  // namespace vzplat::live
