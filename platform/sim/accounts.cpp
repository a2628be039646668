// Simulated domain accounts: log-on, impersonation, domain controllers and
// account lookups per server. See docs/network/accounts.md.
#include "sim/accounts.h"

#include <cstring>
#include <initializer_list>
#include <mutex>
#include <thread>
#include <utility>

#include "core/state.h"
#include "nlohmann/json.hpp"
#include "sim/json_read.h"
#include "sim/sim.h"

namespace vzplat::sim {

namespace {

// Bits that UserInfo1 joins into the flags word of its answer.
constexpr DWORD kUfScript = 0x0001;
constexpr DWORD kUfAccountDisable = 0x0002;
constexpr DWORD kUfLockout = 0x0010;
constexpr DWORD kUfNormalAccount = 0x0200;
constexpr DWORD kUfPasswordExpired = 0x800000;

using json = nlohmann::json;

// Refusals read as sentences about the place: "users[0] has no \"name\"".
constexpr SectionReader kSection{"accounts", " "};

// An absent optional member and an empty string both come back as "", so callers cannot tell them
// apart. A member of the wrong type is refused even when it is optional.
std::string Text(const json& obj, const char* member, const std::string& where, bool required) {
  auto it = obj.find(member);
  if (it == obj.end()) {
    if (required) kSection.Fail(where, std::string("has no \"") + member + "\"");
    return std::string();
  }
  return kSection.String(*it, where, std::string("\"") + member + "\" is not a string");
}

bool Flag(const json& obj, const char* member, const std::string& where, bool fallback) {
  auto it = obj.find(member);
  if (it == obj.end()) return fallback;
  return kSection.Boolean(*it, where, std::string("\"") + member + "\" is not true or false");
}

// The word is folded first, so "Admin" passes. Numbers and unknown words fall through to Fail,
// which throws and so needs no return after it.
DWORD Privilege(const json& value, const std::string& where) {
  if (value.is_string()) {
    std::string p = Fold(value.get<std::string>());
    if (p == "guest") return USER_PRIV_GUEST;
    if (p == "user") return USER_PRIV_USER;
    if (p == "admin") return USER_PRIV_ADMIN;
  }
  kSection.Fail(where, "is not one of \"guest\", \"user\", \"admin\"");
}

// An account state and the code a log-on with the right password answers.
DWORD State(const json& obj, const std::string& where) {
  // Names are compared as written, without folding: "disabled" is known, "Disabled" is refused.
  static const struct {
    const char* name;
    DWORD code;
  } kStates[] = {
      {"enabled", 0},
      {"disabled", ERROR_ACCOUNT_DISABLED},
      {"expired", ERROR_PASSWORD_EXPIRED},
      {"restricted", ERROR_ACCOUNT_RESTRICTION},
      {"logon_hours", ERROR_INVALID_LOGON_HOURS},
      {"workstation", ERROR_INVALID_WORKSTATION},
      {"locked", ERROR_ACCOUNT_LOCKED_OUT},
      {"must_change", ERROR_PASSWORD_MUST_CHANGE},
  };
  // An account without a state counts as enabled, the same 0 that "enabled" gives.
  if (!obj.contains("state")) return 0;
  std::string state = Text(obj, "state", where, true);
  for (const auto& s : kStates)
    if (state == s.name) return s.code;
  kSection.Fail(where, "has the unknown state \"" + state + "\"");
}

const json& List(const json& section, const char* member) {
  // Static because the function returns a reference, which must outlive the call when the member
  // is absent.
  static const json kEmpty = json::array();
  auto it = section.find(member);
  if (it == section.end()) return kEmpty;
  return kSection.List(*it, std::string("\"") + member + "\"", "is not a list");
}

std::vector<std::string> Names(const json& obj, const char* member, const std::string& where) {
  std::vector<std::string> out;
  auto it = obj.find(member);
  if (it == obj.end()) return out;
  std::string what = std::string("\"") + member + "\"";
  for (const auto& n : kSection.List(*it, where, what + " is not a list"))
    out.push_back(kSection.String(n, where, what + " holds a value that is not a string"));
  return out;
}

// An explicit principal name ends in the domain's DNS name or one of its
// alternative suffixes.
void CheckPrincipal(const std::string& upn, const SimDomain& d, const std::string& where) {
  size_t at = upn.find('@');
  if (at == 0 || at == std::string::npos || upn.find('@', at + 1) != std::string::npos)
    kSection.Fail(where, "has the principal name \"" + upn + "\", which is not name@suffix");
  std::string suffix = Fold(upn.substr(at + 1));
  bool known = !d.dns.empty() && suffix == Fold(d.dns);
  for (const auto& alt : d.upnSuffixes) known = known || suffix == Fold(alt);
  if (!known)
    kSection.Fail(where,
                  "has the principal name \"" + upn + "\", whose suffix its domain does not offer");
}

// Drops leading backslashes only: "\\srv1" becomes "srv1", and backslashes further in stay.
std::string StripBackslashes(const std::string& s) {
  size_t i = 0;
  while (i < s.size() && s[i] == '\\') ++i;
  return s.substr(i);
}

}  // namespace

// Only ASCII letters change, so names that differ in the case of other letters stay distinct. Name
// lookups fold both sides; passwords are compared unfolded.
std::string Fold(const std::string& s) { return LowerAscii(s); }

AccountBook::AccountBook(const json& doc) {
  auto sec = doc.find("accounts");
  if (sec == doc.end()) return;
  kSection.OnlyMembers(*sec, "section", {"domains", "servers", "users"});

  const json& ds = List(*sec, "domains");
  for (size_t i = 0; i < ds.size(); ++i) {
    std::string where = "domains[" + std::to_string(i) + "]";
    kSection.OnlyMembers(ds[i], where, {"name", "dns", "controller", "upnSuffixes", "trusts"});
    SimDomain d;
    d.name = Text(ds[i], "name", where, true);
    d.dns = Text(ds[i], "dns", where, false);
    d.controller = StripBackslashes(Text(ds[i], "controller", where, false));
    if (d.name.empty()) kSection.Fail(where, "has an empty name");
    if (FindDomain(d.name) >= 0 || (!d.dns.empty() && FindDomain(d.dns) >= 0))
      kSection.Fail(where, "repeats a domain name");
    d.upnSuffixes = Names(ds[i], "upnSuffixes", where);
    domains.push_back(d);
  }
  // Trusts may name domains listed after the one that trusts them.
  for (size_t i = 0; i < ds.size(); ++i) {
    std::string where = "domains[" + std::to_string(i) + "]";
    for (const auto& name : Names(ds[i], "trusts", where)) {
      long t = FindDomain(name);
      if (t < 0) kSection.Fail(where, "trusts the unknown domain \"" + name + "\"");
      domains[i].trusts.push_back(static_cast<size_t>(t));
    }
  }

  const json& ss = List(*sec, "servers");
  for (size_t i = 0; i < ss.size(); ++i) {
    std::string where = "servers[" + std::to_string(i) + "]";
    kSection.OnlyMembers(ss[i], where, {"name", "aliases", "domain", "answersAnonymous"});
    SimServer s;
    s.name = StripBackslashes(Text(ss[i], "name", where, true));
    if (s.name.empty()) kSection.Fail(where, "has an empty name");
    if (auto a = ss[i].find("aliases"); a != ss[i].end())
      for (const auto& alias : kSection.List(*a, where, "\"aliases\" is not a list"))
        s.aliases.push_back(
            StripBackslashes(kSection.String(alias, where, "has an alias that is not a string")));
    std::string domain = Text(ss[i], "domain", where, false);
    if (!domain.empty()) {
      s.domain = FindDomain(domain);
      if (s.domain < 0) kSection.Fail(where, "names the unknown domain \"" + domain + "\"");
    }
    s.answersAnonymous = Flag(ss[i], "answersAnonymous", where, true);
    if (FindServer(s.name) >= 0) kSection.Fail(where, "repeats the server name \"" + s.name + "\"");
    for (const auto& alias : s.aliases)
      if (FindServer(alias) >= 0) kSection.Fail(where, "repeats the server name \"" + alias + "\"");
    servers.push_back(s);
  }

  const json& us = List(*sec, "users");
  for (size_t i = 0; i < us.size(); ++i) {
    std::string where = "users[" + std::to_string(i) + "]";
    kSection.OnlyMembers(
        us[i], where,
        {"name", "domain", "upn", "password", "state", "interactiveLogon", "privilege", "servers"});
    SimAccount a;
    a.name = Text(us[i], "name", where, true);
    if (a.name.empty() || a.name.find_first_of("@\\") != std::string::npos)
      kSection.Fail(where, "needs a name without \"@\" or \"\\\"");
    std::string domain = Text(us[i], "domain", where, true);
    long d = FindDomain(domain);
    if (d < 0) kSection.Fail(where, "names the unknown domain \"" + domain + "\"");
    a.domain = static_cast<size_t>(d);
    a.upn = Text(us[i], "upn", where, false);
    if (!a.upn.empty()) CheckPrincipal(a.upn, domains[a.domain], where);
    if (!a.upn.empty() && FindPrincipal(a.upn) >= 0)
      kSection.Fail(where, "repeats the principal name \"" + a.upn + "\"");
    a.password = Text(us[i], "password", where, false);
    a.state = State(us[i], where);
    a.interactiveLogon = Flag(us[i], "interactiveLogon", where, true);
    if (auto p = us[i].find("privilege"); p != us[i].end())
      a.privilege = Privilege(*p, where + " \"privilege\"");
    if (auto s = us[i].find("servers"); s != us[i].end()) {
      kSection.Object(*s, where, "\"servers\" is not an object");
      for (auto it = s->begin(); it != s->end(); ++it) {
        if (FindServer(it.key()) < 0)
          kSection.Fail(where, "names the unknown server \"" + it.key() + "\"");
        a.servers[Fold(StripBackslashes(it.key()))] =
            Privilege(it.value(), where + " server \"" + it.key() + "\"");
      }
    }
    if (FindAccountIn(a.domain, a.name) >= 0)
      kSection.Fail(where, "repeats the account \"" + a.name + "\"");
    accounts.push_back(a);
  }
}

// The empty DNS name is skipped, otherwise an empty search name would match a domain that has
// none. As short names cannot be empty, "" is never found.
long AccountBook::FindDomain(const std::string& name) const {
  std::string n = Fold(name);
  for (size_t i = 0; i < domains.size(); ++i)
    if (Fold(domains[i].name) == n || (!domains[i].dns.empty() && Fold(domains[i].dns) == n))
      return static_cast<long>(i);
  return -1;
}

UserName SplitUser(const std::string& user) {
  UserName u;
  u.name = user;
  // The "@" is looked for first and decides alone: "joe@corp" gives joe and corp, "CORP\joe" gives
  // joe and CORP. A name such as "joe@" still counts as naming a domain, an empty one, which
  // FindDomain does not find.
  if (size_t at = user.find('@'); at != std::string::npos) {
    u.name = user.substr(0, at);
    u.domain = user.substr(at + 1);
    u.domainNamed = true;
  } else if (size_t bs = user.find('\\'); bs != std::string::npos) {
    u.name = user.substr(bs + 1);
    u.domain = user.substr(0, bs);
    u.domainNamed = true;
  }
  return u;
}

// An explicit principal name wins over everything else, even over the domain argument, because its
// suffix may be an alternative one that FindDomain does not know.
long AccountBook::FindAccount(const std::string& user, const std::string* domain) const {
  if (long a = FindPrincipal(user); a >= 0) return a;
  UserName u = SplitUser(user);
  // A domain inside the user name takes precedence; the argument only fills in for a bare name. A
  // null or empty argument counts as no domain.
  if (!u.domainNamed && domain != nullptr && !domain->empty()) {
    u.domain = *domain;
    u.domainNamed = true;
  }
  if (u.domainNamed) {
    long d = FindDomain(u.domain);
    return d < 0 ? -1 : FindAccountIn(static_cast<size_t>(d), u.name);
  }
  // With no domain to go by, the first match in the order of the account list is taken, so the
  // order of the users in the description decides between equal names.
  std::string n = Fold(u.name);
  for (size_t i = 0; i < accounts.size(); ++i)
    if (Fold(accounts[i].name) == n) return static_cast<long>(i);
  return -1;
}

long AccountBook::FindAccountIn(size_t domain, const std::string& name) const {
  std::string n = Fold(name);
  for (size_t i = 0; i < accounts.size(); ++i)
    if (accounts[i].domain == domain && Fold(accounts[i].name) == n) return static_cast<long>(i);
  return -1;
}

long AccountBook::FindPrincipal(const std::string& upn) const {
  std::string n = Fold(upn);
  for (size_t i = 0; i < accounts.size(); ++i)
    if (!accounts[i].upn.empty() && Fold(accounts[i].upn) == n) return static_cast<long>(i);
  return -1;
}

// Trust runs one way and is not followed further: if A lists B and B lists C, A accepts B's
// accounts but not C's, and B does not thereby accept A's.
bool AccountBook::Trusts(size_t domain, size_t other) const {
  if (domain == other) return true;
  for (size_t t : domains[domain].trusts)
    if (t == other) return true;
  return false;
}

DWORD AccountBook::CheckPassword(long account, const std::string& password) const {
  if (account < 0 || accounts[static_cast<size_t>(account)].password != password)
    return ERROR_LOGON_FAILURE;
  return accounts[static_cast<size_t>(account)].state;
}

// The account index is written only on success; on refusal the caller's variable keeps its value.
DWORD AccountBook::Authenticate(const std::string& user, const std::string* domain,
                                const std::string& password, long* account) const {
  long a = FindAccount(user, domain);
  DWORD refused = CheckPassword(a, password);
  if (refused == 0 && account != nullptr) *account = a;
  return refused;
}

// Leading backslashes and case are ignored, so "\\SRV1" finds "srv1". Names and aliases are one
// name space, which the constructor keeps free of clashes between servers.
long AccountBook::FindServer(const std::string& name) const {
  std::string n = Fold(StripBackslashes(name));
  for (size_t i = 0; i < servers.size(); ++i) {
    if (Fold(servers[i].name) == n) return static_cast<long>(i);
    for (const auto& alias : servers[i].aliases)
      if (Fold(alias) == n) return static_cast<long>(i);
  }
  return -1;
}

// Both indices must be valid, as neither is checked. An entry for this server on the account
// overrides the privilege it has through its domain. Without an entry, a server of another domain
// or of none does not know the account, and the privilege is left unset.
bool AccountBook::PrivilegeOn(long server, long account, DWORD* privilege) const {
  const SimServer& s = servers[static_cast<size_t>(server)];
  const SimAccount& a = accounts[static_cast<size_t>(account)];
  auto own = a.servers.find(Fold(s.name));
  if (own != a.servers.end()) {
    *privilege = own->second;
    return true;
  }
  if (s.domain >= 0 && static_cast<size_t>(s.domain) == a.domain) {
    *privilege = a.privilege;
    return true;
  }
  return false;
}

namespace {

class SimAccounts : public AccountArea {
 public:
  // book_ refers into the object owned_ keeps alive, so owned_ has to be declared, and thereby
  // initialised, before it.
  explicit SimAccounts(AccountBookPtr book) : owned_(std::move(book)), book_(*owned_) {}

  BOOL LogonUser(LPCWSTR user, LPCWSTR domain, LPCWSTR password, DWORD logonType, DWORD provider,
                 PHANDLE token) override {
    if (token == nullptr) return Fail(ERROR_INVALID_PARAMETER);
    *token = nullptr;
    if (user == nullptr || provider != LOGON32_PROVIDER_DEFAULT)
      return Fail(ERROR_INVALID_PARAMETER);
    if (logonType != LOGON32_LOGON_INTERACTIVE && logonType != LOGON32_LOGON_NETWORK)
      return Fail(ERROR_LOGON_TYPE_NOT_GRANTED);
    std::string d = ToUtf8(domain);
    long account = -1;
    DWORD refused = book_.Authenticate(ToUtf8(user), domain == nullptr ? nullptr : &d,
                                       ToUtf8(password), &account);
    if (refused != 0) return Fail(refused);
    if (logonType == LOGON32_LOGON_INTERACTIVE &&
        !book_.accounts[static_cast<size_t>(account)].interactiveLogon)
      return Fail(ERROR_LOGON_TYPE_NOT_GRANTED);
    std::lock_guard<std::mutex> lock(mutex_);
    nextToken_ += 4;
    auto handle = reinterpret_cast<HANDLE>(nextToken_);
    tokens_[handle] = account;
    Acquire(Resource::Token);
    *token = handle;
    return TRUE;
  }

  BOOL Impersonate(HANDLE token) override {
    std::lock_guard<std::mutex> lock(mutex_);
    auto t = tokens_.find(token);
    if (t == tokens_.end()) return Fail(ERROR_INVALID_HANDLE);
    // The thread's entry holds the account index, not the token, so closing the token does not end
    // the impersonation. A second call on the same thread replaces the account.
    auto [it, fresh] = identity_.insert_or_assign(std::this_thread::get_id(), t->second);
    (void)it;
    // Counted once per thread: replacing an identity acquires nothing, which matches the single
    // Release in Revert.
    if (fresh) Acquire(Resource::Impersonation);
    return TRUE;
  }

  BOOL Revert() override {
    std::lock_guard<std::mutex> lock(mutex_);
    // Reverting a thread that impersonates nobody succeeds too, but releases nothing.
    if (identity_.erase(std::this_thread::get_id()) != 0) Release(Resource::Impersonation);
    return TRUE;
  }

  BOOL CloseToken(HANDLE token) override {
    std::lock_guard<std::mutex> lock(mutex_);
    // Only a token still in the map is released, so closing one twice does not upset the resource
    // count.
    if (tokens_.erase(token) == 0) return FALSE;
    Release(Resource::Token);
    return TRUE;
  }

  NET_API_STATUS GetDCName(LPCWSTR, LPCWSTR domain, LPBYTE* buffer) override {
    if (buffer == nullptr) return ERROR_INVALID_PARAMETER;
    *buffer = nullptr;
    long d = domain == nullptr || *domain == 0 ? (book_.domains.empty() ? -1 : 0)
                                               : book_.FindDomain(ToUtf8(domain));
    if (d < 0 || book_.domains[static_cast<size_t>(d)].controller.empty()) return NERR_DCNotFound;
    WString name = ToW("\\\\" + book_.domains[static_cast<size_t>(d)].controller);
    void* p = NetApiAllocate((name.size() + 1) * sizeof(WCHAR));
    if (p == nullptr) return ERROR_NOT_ENOUGH_MEMORY;
    std::memcpy(p, name.c_str(), (name.size() + 1) * sizeof(WCHAR));
    *buffer = static_cast<LPBYTE>(p);
    return NERR_Success;
  }

  NET_API_STATUS UserGetInfo(LPCWSTR server, LPCWSTR user, DWORD level, LPBYTE* buffer) override {
    if (buffer == nullptr) return ERROR_INVALID_PARAMETER;
    *buffer = nullptr;
    if (level != 1) return ERROR_INVALID_LEVEL;
    // The local machine holds no domain accounts.
    if (server == nullptr || *server == 0) return NERR_UserNotFound;
    long s = book_.FindServer(ToUtf8(server));
    if (s < 0) return ERROR_BAD_NETPATH;
    if (!book_.servers[static_cast<size_t>(s)].answersAnonymous && !Impersonating())
      return ERROR_ACCESS_DENIED;
    std::string name = Fold(ToUtf8(user));
    for (size_t a = 0; a < book_.accounts.size(); ++a) {
      DWORD privilege = 0;
      if (Fold(book_.accounts[a].name) != name ||
          !book_.PrivilegeOn(s, static_cast<long>(a), &privilege))
        continue;
      return UserInfo1(book_.accounts[a], privilege, buffer);
    }
    return NERR_UserNotFound;
  }

  BOOLEAN GetUserNameEx(EXTENDED_NAME_FORMAT format, LPWSTR buffer, PULONG size) override {
    long account = -1;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      auto it = identity_.find(std::this_thread::get_id());
      if (it != identity_.end()) account = it->second;
    }
    if (account < 0) return AccountArea::GetUserNameEx(format, buffer, size);
    const SimAccount& a = book_.accounts[static_cast<size_t>(account)];
    const SimDomain& d = book_.domains[a.domain];
    std::string name;
    if (format == NameSamCompatible) name = d.name + "\\" + a.name;
    if (format == NameDnsDomain && !d.dns.empty()) name = d.dns + "\\" + a.name;
    if (format == NameUserPrincipal)
      name = !a.upn.empty() ? a.upn : d.dns.empty() ? "" : a.name + "@" + d.dns;
    if (name.empty())
      return Fail(format == NameUnknown ? ERROR_INVALID_PARAMETER : ERROR_NONE_MAPPED);
    return AnswerName(ToW(name), buffer, size);
  }

 private:
  static BOOL Fail(DWORD code) {
    SetLastError(code);
    return FALSE;
  }

  // Takes mutex_ itself, and std::mutex is not recursive, so it must not be called with the lock
  // held.
  bool Impersonating() {
    std::lock_guard<std::mutex> lock(mutex_);
    return identity_.count(std::this_thread::get_id()) != 0;
  }

  static NET_API_STATUS UserInfo1(const SimAccount& a, DWORD privilege, LPBYTE* buffer) {
    // Every account starts at 0x0201. A disabled one becomes 0x0203, a locked one 0x0211 and one
    // with an expired password 0x800201; other states add no bit.
    DWORD flags = kUfScript | kUfNormalAccount;
    if (a.state == ERROR_ACCOUNT_DISABLED) flags |= kUfAccountDisable;
    if (a.state == ERROR_ACCOUNT_LOCKED_OUT) flags |= kUfLockout;
    if (a.state == ERROR_PASSWORD_EXPIRED) flags |= kUfPasswordExpired;
    return PackUserInfo1(ToW(a.name), privilege, flags, buffer);
  }

  AccountBookPtr owned_;
  const AccountBook& book_;
  // Guards nextToken_, tokens_ and identity_, which calls from several threads share.
  std::mutex mutex_;
  uintptr_t nextToken_ = 0x7A000;
  // Open tokens, each with its index into the book's accounts.
  std::map<HANDLE, long> tokens_;
  std::map<std::thread::id, long> identity_;  // threads running as an account
};

}  // namespace

// The book is built once and shared as const, so several areas can read the same accounts without
// locking.
AccountBookPtr LoadAccounts(const json& doc) { return std::make_shared<const AccountBook>(doc); }

std::unique_ptr<AccountArea> MakeAccounts(AccountBookPtr book) {
  return std::make_unique<SimAccounts>(std::move(book));
}

}  // namespace vzplat::sim
