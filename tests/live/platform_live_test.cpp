// The live backend's operations against the lab's domain controller.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "lab_seed.h"
#include "live/live.h"
#include "support/sim.h"
#include "vzplatform/control.h"
#include "winapi.h"
#include "wire/stated_causes.h"

using vztest::U8;
using vztest::W;

namespace {

// A bound object released at scope end.
struct Bound {
  // Null until a bind succeeds, so a test can declare a Bound first, pass &ads as the out pointer,
  // and leave early through an ASSERT with the reference still released. Binding again into the
  // same Bound would overwrite the pointer and lose the first reference, and a copy of one would
  // release the same reference twice.
  IADs* ads = nullptr;
  ~Bound() {
    if (ads != nullptr) ads->Release();
  }
};

HRESULT Bind(const std::string& path, const char* user, const char* password, IADs** out) {
  auto p = W(path);
  auto u = W(user != nullptr ? user : "");
  auto pw = W(password != nullptr ? password : "");
  return ADsOpenObject(p.c_str(), user != nullptr ? u.c_str() : nullptr,
                       password != nullptr ? pw.c_str() : nullptr, ADS_SECURE_AUTHENTICATION,
                       IID_IADs, reinterpret_cast<void**>(out));
}

// Taking the getter as a member pointer lets one helper serve both get_Class and get_ADsPath. A
// failed getter yields "<failed>", so the caller's comparison fails with readable text; on success
// the BSTR belongs to this function, which frees it after copying.
std::string Str(HRESULT (IADs::*get)(BSTR*), IADs* ads) {
  BSTR b = nullptr;
  if (FAILED((ads->*get)(&b))) return "<failed>";
  std::string s = U8(b);
  SysFreeString(b);
  return s;
}

// "<failed>" covers two cases: Get itself failed, or the value came back as something other than a
// single string, such as an array. The VARIANT is cleared only after its text has been copied, and
// on both paths.
std::string Prop(IADs* ads, const char* name) {
  auto n = W(name);
  BSTR bn = SysAllocString(n.c_str());
  VARIANT v;
  VariantInit(&v);
  HRESULT hr = ads->Get(bn, &v);
  SysFreeString(bn);
  std::string s = SUCCEEDED(hr) && V_VT(&v) == VT_BSTR ? U8(V_BSTR(&v)) : "<failed>";
  VariantClear(&v);
  return s;
}

struct Child {
  std::string cls, name;
};

// Besides the children, *last carries the result that ended the listing. S_FALSE means the
// enumeration ran to its end; a failure code means that the container, the enumerator or a fetch
// failed, and the vector may then be empty or cut short. Check *last before trusting the count.
std::vector<Child> Children(IADs* ads, HRESULT* last) {
  std::vector<Child> out;
  IADsContainer* c = nullptr;
  *last = ads->QueryInterface(IID_IADsContainer, reinterpret_cast<void**>(&c));
  if (FAILED(*last)) return out;
  IEnumVARIANT* e = nullptr;
  *last = ADsBuildEnumerator(c, &e);
  // Released ahead of the result check, so the path where no enumerator was built drops the
  // reference too.
  c->Release();
  if (FAILED(*last)) return out;
  for (;;) {
    VARIANT v;
    VariantInit(&v);
    ULONG got = 0;
    *last = ADsEnumerateNext(e, 1, &v, &got);
    // One item is asked for per round, so S_OK with a count of 1 is the one outcome that
    // continues. A container with 3 children takes 4 rounds, the last giving S_FALSE and a count
    // of 0.
    if (*last != S_OK || got != 1) break;
    IADs* child = nullptr;
    if (SUCCEEDED(V_DISPATCH(&v)->QueryInterface(IID_IADs, reinterpret_cast<void**>(&child)))) {
      // A child without IADs is left out and *last does not show it, so the callers compare the
      // number of children as well.
      out.push_back({Str(&IADs::get_Class, child), Prop(child, "name")});
      child->Release();
    }
    // Drops the reference the VARIANT holds; the one obtained through QueryInterface is separate
    // and was released above.
    VariantClear(&v);
  }
  ADsFreeEnumerator(e);
  return out;
}

// When ADsGetLastError fails, the result is 0xFFFFFFFF, which is non-zero like a real code. The
// provider string is left untouched in that case, so checking its text tells the two apart.
DWORD LastAdsCode(std::string* provider = nullptr) {
  DWORD code = 0;
  WCHAR text[260] = {0}, prov[260] = {0};
  if (FAILED(ADsGetLastError(&code, text, 260, prov, 260))) return 0xFFFFFFFFu;
  if (provider != nullptr) *provider = U8(prov);
  return code;
}

// Meant to be streamed after an assertion: gtest evaluates the streamed part only when the
// assertion fails, so this reads the error left by the call that has just failed.
std::string LastAdsText() {
  DWORD code = 0;
  WCHAR text[260] = {0}, prov[260] = {0};
  ADsGetLastError(&code, text, 260, prov, 260);
  return std::to_string(code) + " " + U8(text);
}

class LiveBackend : public ::testing::Test {
 protected:
  void SetUp() override {
    // gtest still runs TearDown after a skip here, so the checks there must hold without a lab
    // too.
    if (!lab::Seed().ok) GTEST_SKIP() << "no lab seed (run through lab/check)";
    // Keeps these tests from passing against another backend.
    ASSERT_STREQ(vzplat::BackendName(), "live");
  }
  void TearDown() override {
    // The order matters. Objects and handles the test left behind are reported first. Connections
    // kept idle for reuse outlive the objects that used them, so they are closed next, and only
    // after that does an open count other than 0 point to a leak.
    EXPECT_EQ(vzplat::OutstandingSummary(), "");
    vzplat::live::CloseIdleConnections();
    EXPECT_EQ(vzplat::live::Connections().open, 0) << "a connection was not closed";
  }
};

TEST_F(LiveBackend, BindsDomainByNameWithPasswordAndReadsItsEntry) {
  const auto& s = lab::Seed();
  Bound b;
  ASSERT_EQ(Bind("LDAP://" + s.dns, s.adminUpn.c_str(), s.adminPassword.c_str(), &b.ads), S_OK);
  EXPECT_EQ(Str(&IADs::get_Class, b.ads), "domainDNS");
  EXPECT_EQ(Prop(b.ads, "distinguishedName"), s.baseDn);
  // The path given had a server and no DN; the path read back has the domain's base DN filled in.
  EXPECT_EQ(Str(&IADs::get_ADsPath, b.ads), "LDAP://" + s.dns + "/" + s.baseDn);
}

TEST_F(LiveBackend, BindRefusalsMapToWin32Codes) {
  const auto& s = lab::Seed();
  struct Case {
    std::string path;
    std::string user, password;
    DWORD code;
  } cases[] = {
      {"LDAP://" + s.dns, s.adminUpn, "not-the-password", ERROR_LOGON_FAILURE},
      {"LDAP://" + s.dns, "nobody@" + s.dns, "whatever-2026!", ERROR_LOGON_FAILURE},
      {"LDAP://" + s.dns, s.disabledUpn, s.disabledPassword, ERROR_ACCOUNT_DISABLED},
      {"LDAP://" + s.peerAddress + "/" + s.baseDn, s.adminUpn, s.adminPassword,
       ERROR_DS_SERVER_DOWN},
      {"LDAP://nowhere." + s.dns, s.adminUpn, s.adminPassword, ERROR_NO_SUCH_DOMAIN},
      {"LDAP://" + s.dns + "/OU=Missing," + s.baseDn, s.adminUpn, s.adminPassword,
       ERROR_DS_NO_SUCH_OBJECT},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path + " as " + c.user);
    auto start = std::chrono::steady_clock::now();
    Bound b;
    HRESULT hr = Bind(c.path, c.user.c_str(), c.password.c_str(), &b.ads);
    EXPECT_EQ(hr, HRESULT_FROM_WIN32(c.code));
    EXPECT_EQ(b.ads, nullptr);
    std::string provider;
    EXPECT_NE(LastAdsCode(&provider), 0u);
    EXPECT_EQ(provider, "LDAP Provider");
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
  }
}

// An account refused with its right password: the code names its state, from
// the status the KDC put in its refusal. The KDC gives none for a locked
// account: the directory, read with the process's ticket, says it is locked
// out; with no ticket to ask it, only the account's restriction is certain,
// and that it may be locked out is stated.
TEST_F(LiveBackend, RefusedAccountStatesNameTheirCause) {
  const auto& s = lab::Seed();
  const std::map<std::string, DWORD> expected = {
      {"disabled", ERROR_ACCOUNT_DISABLED},
      {"locked", ERROR_ACCOUNT_LOCKED_OUT},
      {"expired", ERROR_ACCOUNT_EXPIRED},
      {"mustChangePassword", ERROR_PASSWORD_MUST_CHANGE}};
  const std::string ticket = std::getenv("KRB5CCNAME") != nullptr ? std::getenv("KRB5CCNAME") : "";
  std::set<std::string> seen;
  for (bool withTicket : {true, false}) {
    if (!withTicket) setenv("KRB5CCNAME", "MEMORY:vz-no-ticket", 1);
    for (const auto& a : s.stateAccounts) {
      SCOPED_TRACE(a.state + ": " + a.upn + (withTicket ? " (with a ticket)" : " (no ticket)"));
      seen.insert(a.state);
      DWORD code =
          a.state == "locked" && !withTicket ? ERROR_ACCOUNT_RESTRICTION : expected.at(a.state);
      HANDLE token = nullptr;
      SetLastError(0);
      vztest::RecordCapture capture;
      EXPECT_FALSE(LogonUserW(W(a.upn).c_str(), nullptr, W(a.password).c_str(),
                              LOGON32_LOGON_INTERACTIVE, LOGON32_PROVIDER_DEFAULT, &token));
      EXPECT_EQ(GetLastError(), code);
      EXPECT_EQ(token, nullptr);
      EXPECT_EQ(vzwire::StatesOf(vzwire::StatedCauses(capture), "account-locked"),
                code == ERROR_ACCOUNT_RESTRICTION);
      Bound b;
      EXPECT_EQ(Bind("LDAP://" + s.dns, a.upn.c_str(), a.password.c_str(), &b.ads),
                HRESULT_FROM_WIN32(code));
      EXPECT_EQ(b.ads, nullptr);
    }
  }
  if (ticket.empty())
    unsetenv("KRB5CCNAME");
  else
    setenv("KRB5CCNAME", ticket.c_str(), 1);
  EXPECT_EQ(seen.size(), expected.size()) << "the lab seeds no account in some state";
}

TEST_F(LiveBackend, SimpleBindOnlyInsideVerifiedTls) {
  const auto& s = lab::Seed();
  setenv("VZ_PLATFORM_LDAP_MECHANISMS", "tls", 1);
  struct Case {
    std::string path, password;
    HRESULT hr;
  } cases[] = {
      {"LDAP://" + s.dns, s.adminPassword, S_OK},
      {"LDAP://" + s.dns, "not-the-password", HRESULT_FROM_WIN32(ERROR_LOGON_FAILURE)},
      // By address: the certificate is checked against its IP entries, as
      // ldapsearch -ZZ checks it; the controller's names none.
      {"LDAP://" + s.dcAddress + "/" + s.baseDn, s.adminPassword,
       HRESULT_FROM_WIN32(ERROR_DS_SERVER_DOWN)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    Bound b;
    EXPECT_EQ(Bind(c.path, s.adminUpn.c_str(), c.password.c_str(), &b.ads), c.hr) << LastAdsText();
  }
  setenv("VZ_PLATFORM_LDAP_MECHANISMS", "gssapi", 1);
  // Kerberos alone still binds by name.
  Bound b;
  EXPECT_EQ(Bind("LDAP://" + s.dns, s.adminUpn.c_str(), s.adminPassword.c_str(), &b.ads), S_OK);
  unsetenv("VZ_PLATFORM_LDAP_MECHANISMS");
}

TEST_F(LiveBackend, ServerAndDnPathBindsThatObjectAndKeepsTheServerInChildPaths) {
  const auto& s = lab::Seed();
  Bound b;
  std::string path = "LDAP://" + s.dcFqdn + "/OU=Sales,OU=Lab," + s.baseDn;
  ASSERT_EQ(Bind(path, s.adminUpn.c_str(), s.adminPassword.c_str(), &b.ads), S_OK);
  EXPECT_EQ(Str(&IADs::get_Class, b.ads), "organizationalUnit");
  EXPECT_EQ(Prop(b.ads, "name"), "Sales");
  EXPECT_EQ(Str(&IADs::get_ADsPath, b.ads), path);
}

TEST_F(LiveBackend, ServerNamedByAddressBindsWithPasswordAndWithTicket) {
  const auto& s = lab::Seed();
  const std::string path = "LDAP://" + s.dcAddress + "/CN=Computers," + s.baseDn;
  {
    // Kerberos names the service by the name the address answers in reverse.
    setenv("VZ_PLATFORM_LDAP_MECHANISMS", "gssapi", 1);
    Bound b;
    ASSERT_EQ(Bind(path, s.adminUpn.c_str(), s.adminPassword.c_str(), &b.ads), S_OK)
        << LastAdsText();
    EXPECT_EQ(Str(&IADs::get_ADsPath, b.ads), path);
  }
  {
    // TLS checks the certificate against the address, which the
    // controller's certificate does not name: refused, no password sent.
    setenv("VZ_PLATFORM_LDAP_MECHANISMS", "tls", 1);
    Bound b;
    EXPECT_EQ(Bind(path, s.adminUpn.c_str(), s.adminPassword.c_str(), &b.ads),
              HRESULT_FROM_WIN32(ERROR_DS_SERVER_DOWN));
    EXPECT_NE(LastAdsText().find("certificate is not trusted"), std::string::npos) << LastAdsText();
  }
  unsetenv("VZ_PLATFORM_LDAP_MECHANISMS");
  auto p = W(path);
  Bound b;
  ASSERT_EQ(ADsGetObject(p.c_str(), IID_IADs, reinterpret_cast<void**>(&b.ads)), S_OK)
      << LastAdsText();
  EXPECT_EQ(Str(&IADs::get_Class, b.ads), "container");
}

TEST_F(LiveBackend, EnumeratesMoreThanAThousandChildrenOneAtATime) {
  const auto& s = lab::Seed();
  Bound b;
  ASSERT_EQ(Bind("LDAP://" + s.dns + "/OU=Bulk,OU=Lab," + s.baseDn, s.adminUpn.c_str(),
                 s.adminPassword.c_str(), &b.ads),
            S_OK);
  HRESULT last = S_OK;
  auto kids = Children(b.ads, &last);
  // S_FALSE shows that the listing reached its end. Active Directory by default returns at most
  // 1000 entries per page, so with a larger bulkCount a listing that stopped after one page would
  // fail the count below.
  EXPECT_EQ(last, S_FALSE);
  ASSERT_EQ(kids.size(), static_cast<size_t>(s.bulkCount));
  // Names are numbered from 1, so slot 0 stays unused. The right count, numbers within
  // 1..bulkCount and no repeats together prove that each child came exactly once.
  std::vector<bool> seen(s.bulkCount + 1, false);
  for (const auto& k : kids) {
    EXPECT_EQ(k.cls, "organizationalUnit");
    // Drops a four-character prefix and reads the rest as the number: "0017" after the prefix
    // gives 17. stoi throws if no digit follows.
    int n = std::stoi(k.name.substr(4));
    ASSERT_TRUE(n >= 1 && n <= s.bulkCount) << k.name;
    EXPECT_FALSE(seen[n]) << k.name;
    seen[n] = true;
  }
}

TEST_F(LiveBackend, ThreadIdentityBindUsesTheTicketCache) {
  const auto& s = lab::Seed();
  auto path = W("LDAP://" + s.dns + "/CN=Workshop,OU=Lab," + s.baseDn);
  IADsContainer* c = nullptr;
  ASSERT_EQ(ADsGetObject(path.c_str(), IID_IADsContainer, reinterpret_cast<void**>(&c)), S_OK);
  IADs* ads = nullptr;
  ASSERT_EQ(c->QueryInterface(IID_IADs, reinterpret_cast<void**>(&ads)), S_OK);
  // The reference from QueryInterface keeps the object alive once the container pointer is gone.
  c->Release();
  HRESULT last = S_OK;
  auto kids = Children(ads, &last);
  ads->Release();
  ASSERT_EQ(kids.size(), 1u);
  EXPECT_EQ(kids[0].cls, "computer");
  EXPECT_EQ(kids[0].name, "SHOP-PC1");
}

TEST_F(LiveBackend, ResolverAnswersEveryAddressOfARecordAndFailsWithout) {
  WSADATA d;
  ASSERT_EQ(WSAStartup(0x0202, &d), 0);
  hostent* h = gethostbyname("sales-pc1");
  ASSERT_NE(h, nullptr);
  std::vector<std::string> got;
  for (int i = 0; h->h_addr_list[i] != nullptr; ++i) {
    auto* b = reinterpret_cast<unsigned char*>(h->h_addr_list[i]);
    got.push_back(std::to_string(b[0]) + "." + std::to_string(b[1]) + "." + std::to_string(b[2]) +
                  "." + std::to_string(b[3]));
  }
  EXPECT_EQ(got, (std::vector<std::string>{"10.213.1.1", "10.213.1.2"}));
  EXPECT_EQ(gethostbyname("sales-pc2"), nullptr);
  EXPECT_EQ(WSAGetLastError(), WSAHOST_NOT_FOUND);
  WSACleanup();
}

TEST_F(LiveBackend, LogonImpersonationAndPrivilegeFromNestedGroups) {
  const auto& s = lab::Seed();
  LPBYTE dc = nullptr;
  ASSERT_EQ(NetGetDCName(nullptr, W(s.netbios).c_str(), &dc), NERR_Success);
  EXPECT_EQ(U8(reinterpret_cast<WCHAR*>(dc)), "\\\\" + s.dcFqdn);
  NetApiBufferFree(dc);

  struct Case {
    std::string upn, password, account;
    DWORD priv;
  } cases[] = {
      {s.adminUpn, s.adminPassword, s.adminUpn.substr(0, s.adminUpn.find('@')), USER_PRIV_ADMIN},
      {s.nestedAdminUpn, s.nestedAdminPassword,
       s.nestedAdminUpn.substr(0, s.nestedAdminUpn.find('@')), USER_PRIV_ADMIN},
      {s.userUpn, s.userPassword, s.userUpn.substr(0, s.userUpn.find('@')), USER_PRIV_USER},
      {s.adminUpn, s.adminPassword, "Administrator", USER_PRIV_ADMIN},
      {s.adminUpn, s.adminPassword, "Guest", USER_PRIV_GUEST},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.upn + " asks about " + c.account);
    HANDLE token = nullptr;
    ASSERT_TRUE(LogonUserW(W(c.upn).c_str(), nullptr, W(c.password).c_str(),
                           LOGON32_LOGON_INTERACTIVE, LOGON32_PROVIDER_DEFAULT, &token));
    ASSERT_TRUE(ImpersonateLoggedOnUser(token));
    LPBYTE buf = nullptr;
    ASSERT_EQ(NetUserGetInfo(W(s.dns).c_str(), W(c.account).c_str(), 1, &buf), NERR_Success);
    EXPECT_EQ(reinterpret_cast<USER_INFO_1*>(buf)->usri1_priv, c.priv);
    NetApiBufferFree(buf);
    EXPECT_TRUE(RevertToSelf());
    EXPECT_TRUE(CloseHandle(token));
  }
  HANDLE token = nullptr;
  EXPECT_FALSE(LogonUserW(W(s.userUpn).c_str(), nullptr, W("wrong-password").c_str(),
                          LOGON32_LOGON_INTERACTIVE, LOGON32_PROVIDER_DEFAULT, &token));
  EXPECT_EQ(GetLastError(), ERROR_LOGON_FAILURE);
  EXPECT_FALSE(LogonUserW(W(s.disabledUpn).c_str(), nullptr, W(s.disabledPassword).c_str(),
                          LOGON32_LOGON_INTERACTIVE, LOGON32_PROVIDER_DEFAULT, &token));
  EXPECT_EQ(GetLastError(), ERROR_ACCOUNT_DISABLED);
  EXPECT_FALSE(LogonUserW(W(s.noInteractiveUpn).c_str(), nullptr,
                          W(s.noInteractivePassword).c_str(), LOGON32_LOGON_INTERACTIVE,
                          LOGON32_PROVIDER_DEFAULT, &token));
  EXPECT_EQ(GetLastError(), ERROR_LOGON_TYPE_NOT_GRANTED);
}

// The name the thread runs under is the account's own, whatever principal
// name logged it on.
TEST_F(LiveBackend, UserNameOfTheImpersonatedAccount) {
  const auto& s = lab::Seed();
  struct Case {
    std::string upn, password;
  } cases[] = {{s.adminUpn, s.adminPassword}, {s.altAdminUpn, s.altAdminPassword}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.upn);
    std::string account;
    for (const auto& u : s.doc["users"])
      if (u["password"] == c.password) account = u["name"];
    HANDLE token = nullptr;
    ASSERT_TRUE(LogonUserW(W(c.upn).c_str(), nullptr, W(c.password).c_str(),
                           LOGON32_LOGON_INTERACTIVE, LOGON32_PROVIDER_DEFAULT, &token));
    ASSERT_TRUE(ImpersonateLoggedOnUser(token));
    for (auto [format, domain] :
         {std::pair{NameSamCompatible, s.netbios}, std::pair{NameDnsDomain, s.dns}}) {
      WCHAR name[128];
      ULONG size = 128;
      ASSERT_TRUE(GetUserNameExW(format, name, &size)) << GetLastError();
      EXPECT_EQ(U8(name), domain + "\\" + account);
    }
    EXPECT_TRUE(RevertToSelf());
    EXPECT_TRUE(CloseHandle(token));
  }
}

TEST_F(LiveBackend, ImpersonationIsTheCallingThreadsIdentityAlone) {
  const auto& s = lab::Seed();
  // The process itself holds no ticket here.
  const char* saved = std::getenv("KRB5CCNAME");
  std::string keep = saved != nullptr ? saved : "";
  setenv("KRB5CCNAME", "FILE:/nonexistent/vereroz-no-ticket", 1);
  auto lookup = [&] {
    LPBYTE buf = nullptr;
    NET_API_STATUS st = NetUserGetInfo(W(s.dns).c_str(), W("Administrator").c_str(), 1, &buf);
    if (buf != nullptr) NetApiBufferFree(buf);
    return st;
  };
  EXPECT_NE(lookup(), NERR_Success);
  HANDLE token = nullptr;
  ASSERT_TRUE(LogonUserW(W(s.userUpn).c_str(), nullptr, W(s.userPassword).c_str(),
                         LOGON32_LOGON_INTERACTIVE, LOGON32_PROVIDER_DEFAULT, &token));
  ASSERT_TRUE(ImpersonateLoggedOnUser(token));
  EXPECT_EQ(lookup(), NERR_Success);
  NET_API_STATUS other = NERR_Success;
  std::thread([&] { other = lookup(); }).join();
  EXPECT_NE(other, NERR_Success) << "another thread ran as the impersonated user";
  EXPECT_TRUE(CloseHandle(token));
  EXPECT_EQ(lookup(), NERR_Success) << "the impersonation outlives its closed token";
  EXPECT_TRUE(RevertToSelf());
  EXPECT_NE(lookup(), NERR_Success);
  if (saved != nullptr)
    setenv("KRB5CCNAME", keep.c_str(), 1);
  else
    unsetenv("KRB5CCNAME");
}

// ADsGetObject of path as the calling thread, released at once.
HRESULT GetAsThread(const std::string& path) {
  auto p = W(path);
  IADs* ads = nullptr;
  HRESULT hr = ADsGetObject(p.c_str(), IID_IADs, reinterpret_cast<void**>(&ads));
  // Giving the object up lets its connection go idle, which the tests of kept connections depend
  // on.
  if (ads != nullptr) ads->Release();
  return hr;
}

// Switches the process's ticket cache for the scope.
struct ProcessCache {
  std::string keep;
  bool had;
  explicit ProcessCache(const char* name) {
    const char* saved = std::getenv("KRB5CCNAME");
    had = saved != nullptr;
    keep = had ? saved : "";
    setenv("KRB5CCNAME", name, 1);
  }
  ~ProcessCache() {
    if (had)
      setenv("KRB5CCNAME", keep.c_str(), 1);
    else
      unsetenv("KRB5CCNAME");
  }
};

TEST_F(LiveBackend, KeptConnectionsNeverCrossBetweenProcessAndImpersonation) {
  const auto& s = lab::Seed();
  const std::string path = "LDAP://" + s.dns + "/CN=Workshop,OU=Lab," + s.baseDn;
  auto logOn = [&] {
    HANDLE token = nullptr;
    EXPECT_TRUE(LogonUserW(W(s.userUpn).c_str(), nullptr, W(s.userPassword).c_str(),
                           LOGON32_LOGON_INTERACTIVE, LOGON32_PROVIDER_DEFAULT, &token));
    return token;
  };
  {
    // The process holds no ticket: the impersonation's kept connection must
    // not serve it once the thread reverts.
    ProcessCache none("FILE:/nonexistent/vereroz-no-ticket");
    HANDLE token = logOn();
    ASSERT_TRUE(ImpersonateLoggedOnUser(token));
    ASSERT_EQ(GetAsThread(path), S_OK);
    ASSERT_EQ(GetAsThread(path), S_OK);
    EXPECT_GE(vzplat::live::Connections().idle, 1);
    EXPECT_TRUE(RevertToSelf());
    EXPECT_NE(GetAsThread(path), S_OK) << "the process was handed the impersonation's connection";
    EXPECT_TRUE(CloseHandle(token));
  }
  // The process's kept connection never serves an impersonating thread.
  ASSERT_EQ(GetAsThread(path), S_OK);
  auto before = vzplat::live::Connections();
  ASSERT_GE(before.idle, 1);
  HANDLE token = logOn();
  ASSERT_TRUE(ImpersonateLoggedOnUser(token));
  EXPECT_EQ(GetAsThread(path), S_OK);
  auto during = vzplat::live::Connections();
  EXPECT_EQ(during.reused, before.reused);
  EXPECT_EQ(during.made, before.made + 1);
  EXPECT_TRUE(RevertToSelf());
  EXPECT_TRUE(CloseHandle(token));
  EXPECT_EQ(GetAsThread(path), S_OK);
  EXPECT_EQ(vzplat::live::Connections().reused, during.reused + 1)
      << "the process's own was kept for it";
}

TEST_F(LiveBackend, ExplicitCredentialsNeverTakeAKeptConnection) {
  const auto& s = lab::Seed();
  const std::string path = "LDAP://" + s.dns + "/CN=Workshop,OU=Lab," + s.baseDn;
  ASSERT_EQ(GetAsThread(path), S_OK);
  auto before = vzplat::live::Connections();
  ASSERT_GE(before.idle, 1);
  {
    Bound b;
    EXPECT_EQ(Bind(path, s.adminUpn.c_str(), "not-the-password", &b.ads),
              HRESULT_FROM_WIN32(ERROR_LOGON_FAILURE));
  }
  {
    Bound b;
    EXPECT_EQ(Bind(path, s.adminUpn.c_str(), s.adminPassword.c_str(), &b.ads), S_OK);
  }
  auto after = vzplat::live::Connections();
  EXPECT_EQ(after.reused, before.reused);
  EXPECT_EQ(after.idle, before.idle) << "a bind with a password was kept";
}

}  // namespace

// Bound as a container, the object's listing goes out with its read: left
// unasked (or asked late), its answer is read and dropped, so that the kept
// connection serves the next bind with nothing of the last one waiting on it.
TEST_F(LiveBackend, ListingSentWithTheBindNeverLingersOnAKeptConnection) {
  const auto& s = lab::Seed();
  auto path = W("LDAP://" + s.dns + "/CN=Workshop,OU=Lab," + s.baseDn);
  auto bind = [&] {
    IADsContainer* c = nullptr;
    EXPECT_EQ(ADsGetObject(path.c_str(), IID_IADsContainer, reinterpret_cast<void**>(&c)), S_OK);
    IADs* ads = nullptr;
    if (c != nullptr) {
      EXPECT_EQ(c->QueryInterface(IID_IADs, reinterpret_cast<void**>(&ads)), S_OK);
      c->Release();
    }
    return ads;
  };
  IADs* unasked = bind();
  ASSERT_NE(unasked, nullptr);
  unasked->Release();
  struct Case {
    const char* what;
    std::chrono::milliseconds wait;  // between the bind and the enumeration
  } cases[] = {{"at once", std::chrono::milliseconds(0)},
               {"late", std::chrono::milliseconds(1200)}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto before = vzplat::live::Connections();
    IADs* ads = bind();
    ASSERT_NE(ads, nullptr);
    std::this_thread::sleep_for(c.wait);
    HRESULT last = S_OK;
    auto kids = Children(ads, &last);
    ads->Release();
    EXPECT_EQ(last, S_FALSE);
    ASSERT_EQ(kids.size(), 1u);
    EXPECT_EQ(kids[0].name, "SHOP-PC1");
    auto after = vzplat::live::Connections();
    EXPECT_EQ(after.reused, before.reused + 1) << "the kept connection was not handed out clean";
    EXPECT_EQ(after.made, before.made);
  }
}
