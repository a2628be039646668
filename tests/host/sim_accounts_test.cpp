// The simulated accounts: log-on answers, impersonation per thread, domain
// controllers and account lookups per server and identity.
#include <gtest/gtest.h>

#include <thread>

#include "support/sim.h"

using vzplat::Outstanding;
using vzplat::Resource;
using vztest::W;

namespace {

// Checks the simulated Windows account calls against one description of domains, servers and
// users. The usual path logs a user on with LogonUserW, puts the token on the thread, closes the
// token, queries a server or the thread's own name, and ends with RevertToSelf. Results depend on
// the loaded description and on the identity of the calling thread, so a test that impersonates
// must revert before it makes checks as the process. Outstanding counts the tokens and
// impersonations not yet released. The last test feeds the loader faulty descriptions.
const char* kNetwork = R"({"accounts": {
  "domains": [{"name": "CORP", "dns": "corp.example", "controller": "DC01", "upnSuffixes": ["corp-alt.example"]},
              {"name": "LAB", "dns": "lab.example"}, {"name": "OLD"}],
  "servers": [{"name": "DC01", "aliases": ["corp.example"], "domain": "CORP", "answersAnonymous": false},
              {"name": "FS01", "domain": "LAB"}, {"name": "FS02", "domain": "CORP"}],
  "users": [
    {"name": "Administrator", "domain": "CORP", "password": "Adm1n!", "privilege": "admin"},
    {"name": "alice", "domain": "CORP", "password": "Al1ce", "servers": {"FS01": "guest"}},
    {"name": "bob", "domain": "CORP", "password": "B0b", "state": "disabled"},
    {"name": "kiosk", "domain": "CORP", "password": "K10sk", "interactiveLogon": false},
    {"name": "carol", "domain": "CORP", "password": "C4rol", "state": "locked"},
    {"name": "dave", "domain": "CORP", "password": "D4ve", "state": "expired", "interactiveLogon": false},
    {"name": "erin", "domain": "CORP", "upn": "boss@corp-alt.example", "password": "Er1n"},
    {"name": "lars", "domain": "LAB", "password": "L4b!"},
    {"name": "olga", "domain": "OLD", "password": "0lga"}
  ]}})";

class SimAccounts : public vztest::SimTest {
 protected:
  void SetUp() override { LoadNetwork(kNetwork); }
};

TEST_F(SimAccounts, LogonAnswersPerAccount) {
  struct Case {
    const char* user;
    const char* domain;
    const char* password;
    DWORD type;
    DWORD error;  // 0: log-on succeeds
  } cases[] = {
      {"Administrator@corp.example", nullptr, "Adm1n!", LOGON32_LOGON_INTERACTIVE, 0},
      {"administrator@CORP", nullptr, "Adm1n!", LOGON32_LOGON_INTERACTIVE, 0},
      {"CORP\\alice", nullptr, "Al1ce", LOGON32_LOGON_INTERACTIVE, 0},
      {"alice", "corp.example", "Al1ce", LOGON32_LOGON_INTERACTIVE, 0},
      {"Administrator@corp.example", nullptr, "adm1n!", LOGON32_LOGON_INTERACTIVE,
       ERROR_LOGON_FAILURE},
      {"nobody@corp.example", nullptr, "x", LOGON32_LOGON_INTERACTIVE, ERROR_LOGON_FAILURE},
      {"alice@lab.example", nullptr, "Al1ce", LOGON32_LOGON_INTERACTIVE, ERROR_LOGON_FAILURE},
      {"bob@corp.example", nullptr, "B0b", LOGON32_LOGON_INTERACTIVE, ERROR_ACCOUNT_DISABLED},
      {"bob@corp.example", nullptr, "wrong", LOGON32_LOGON_INTERACTIVE, ERROR_LOGON_FAILURE},
      {"kiosk@corp.example", nullptr, "K10sk", LOGON32_LOGON_INTERACTIVE,
       ERROR_LOGON_TYPE_NOT_GRANTED},
      {"kiosk@corp.example", nullptr, "K10sk", LOGON32_LOGON_NETWORK, 0},
      {"carol@corp.example", nullptr, "C4rol", LOGON32_LOGON_NETWORK, ERROR_ACCOUNT_LOCKED_OUT},
      {"carol@corp.example", nullptr, "wrong", LOGON32_LOGON_NETWORK, ERROR_LOGON_FAILURE},
      // The account's state comes before the log-on right.
      {"dave@corp.example", nullptr, "D4ve", LOGON32_LOGON_INTERACTIVE, ERROR_PASSWORD_EXPIRED},
      // An explicit principal name, with an alternative suffix; the implicit
      // one still works.
      {"BOSS@corp-alt.example", nullptr, "Er1n", LOGON32_LOGON_INTERACTIVE, 0},
      {"erin@corp.example", nullptr, "Er1n", LOGON32_LOGON_INTERACTIVE, 0},
      {"erin@corp-alt.example", nullptr, "Er1n", LOGON32_LOGON_INTERACTIVE, ERROR_LOGON_FAILURE},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.user);
    HANDLE token = reinterpret_cast<HANDLE>(1);
    auto domain = c.domain != nullptr ? W(c.domain) : vztest::WString();
    BOOL ok = LogonUserW(W(c.user).c_str(), c.domain != nullptr ? domain.c_str() : nullptr,
                         W(c.password).c_str(), c.type, LOGON32_PROVIDER_DEFAULT, &token);
    if (c.error == 0) {
      ASSERT_TRUE(ok);
      EXPECT_EQ(Outstanding(Resource::Token), 1);
      EXPECT_TRUE(CloseHandle(token));
    } else {
      EXPECT_FALSE(ok);
      EXPECT_EQ(GetLastError(), c.error);
      EXPECT_EQ(token, nullptr);
    }
  }
  EXPECT_EQ(Outstanding(Resource::Token), 0);
}

DWORD Lookup(const char* server, const char* user, DWORD* priv) {
  LPBYTE buffer = nullptr;
  NET_API_STATUS s =
      NetUserGetInfo(server ? W(server).c_str() : nullptr, W(user).c_str(), 1, &buffer);
  if (s == 0) {
    *priv = reinterpret_cast<USER_INFO_1*>(buffer)->usri1_priv;
    EXPECT_STRCASEEQ(vztest::U8(reinterpret_cast<USER_INFO_1*>(buffer)->usri1_name).c_str(), user);
    NetApiBufferFree(buffer);
  } else {
    EXPECT_EQ(buffer, nullptr);
  }
  return s;
}

TEST_F(SimAccounts, LookupsDependOnServerAndIdentity) {
  DWORD priv = 99;
  // DC01 refuses anonymous callers; FS01 answers anyone.
  EXPECT_EQ(Lookup("corp.example", "Administrator", &priv), ERROR_ACCESS_DENIED);
  // alice belongs to CORP and FS01 to LAB. Her entry for FS01 makes her known there, as a guest;
  // Administrator has no such entry and is not found.
  EXPECT_EQ(Lookup("FS01", "alice", &priv), 0u);
  EXPECT_EQ(priv, USER_PRIV_GUEST);
  EXPECT_EQ(Lookup("FS01", "Administrator", &priv), NERR_UserNotFound);
  EXPECT_EQ(Lookup("nowhere", "alice", &priv), ERROR_BAD_NETPATH);

  HANDLE token = nullptr;
  ASSERT_TRUE(LogonUserW(W("alice@corp.example").c_str(), nullptr, W("Al1ce").c_str(),
                         LOGON32_LOGON_INTERACTIVE, LOGON32_PROVIDER_DEFAULT, &token));
  ASSERT_TRUE(ImpersonateLoggedOnUser(token));
  EXPECT_TRUE(CloseHandle(token));  // the thread keeps its identity
  EXPECT_EQ(Outstanding(Resource::Impersonation), 1);
  // A server name may carry the leading backslashes, and DC01 is the same server as corp.example
  // by its alias.
  EXPECT_EQ(Lookup("\\\\DC01", "administrator", &priv), 0u);
  EXPECT_EQ(priv, USER_PRIV_ADMIN);
  EXPECT_EQ(Lookup("corp.example", "alice", &priv), 0u);
  EXPECT_EQ(priv, USER_PRIV_USER);
  // Disabled accounts are still found.
  EXPECT_EQ(Lookup("DC01", "bob", &priv), 0u);

  // Another thread runs as itself.
  DWORD other = 0;
  std::thread([&] { other = Lookup("DC01", "alice", &priv); }).join();
  EXPECT_EQ(other, ERROR_ACCESS_DENIED);

  EXPECT_TRUE(RevertToSelf());
  EXPECT_EQ(Outstanding(Resource::Impersonation), 0);
  EXPECT_EQ(Lookup("DC01", "alice", &priv), ERROR_ACCESS_DENIED);
  EXPECT_FALSE(ImpersonateLoggedOnUser(token));  // closed
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

// The name of the account the thread runs as, or the error.
std::string NameAs(EXTENDED_NAME_FORMAT format, DWORD* error) {
  WCHAR buffer[64];
  // Works in both directions: the buffer's capacity going in, the name's length without the
  // terminator coming out.
  ULONG size = 64;
  *error = 0;
  if (GetUserNameExW(format, buffer, &size)) {
    EXPECT_EQ(size, std::char_traits<WCHAR>::length(buffer));
    return vztest::U8(buffer);
  }
  *error = GetLastError();
  return std::string();
}

TEST_F(SimAccounts, UserNameIsTheImpersonatedAccountsOwn) {
  struct Case {
    const char* user;
    const char* password;
    EXTENDED_NAME_FORMAT format;
    const char* name;
    DWORD error;
  } cases[] = {
      {"boss@corp-alt.example", "Er1n", NameSamCompatible, "CORP\\erin", 0},
      {"boss@corp-alt.example", "Er1n", NameDnsDomain, "corp.example\\erin", 0},
      {"boss@corp-alt.example", "Er1n", NameUserPrincipal, "boss@corp-alt.example", 0},
      {"LARS@lab.example", "L4b!", NameSamCompatible, "LAB\\lars", 0},
      {"alice@CORP", "Al1ce", NameUserPrincipal, "alice@corp.example", 0},
      // A domain without a DNS name has no name in its forms.
      {"OLD\\olga", "0lga", NameSamCompatible, "OLD\\olga", 0},
      {"OLD\\olga", "0lga", NameDnsDomain, "", ERROR_NONE_MAPPED},
      {"alice@CORP", "Al1ce", NameFullyQualifiedDN, "", ERROR_NONE_MAPPED},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.user) + " " + std::to_string(c.format));
    HANDLE token = nullptr;
    ASSERT_TRUE(LogonUserW(W(c.user).c_str(), nullptr, W(c.password).c_str(),
                           LOGON32_LOGON_INTERACTIVE, LOGON32_PROVIDER_DEFAULT, &token));
    ASSERT_TRUE(ImpersonateLoggedOnUser(token));
    EXPECT_TRUE(CloseHandle(token));
    DWORD error = 0;
    EXPECT_EQ(NameAs(c.format, &error), c.name);
    EXPECT_EQ(error, c.error);
    // Another thread runs as the process, a local account.
    std::string other;
    std::thread([&] { other = NameAs(NameSamCompatible, &error); }).join();
    EXPECT_EQ(other, "LOCALHOST\\operator");
    EXPECT_TRUE(RevertToSelf());
  }
  DWORD error = 0;
  EXPECT_EQ(NameAs(NameDnsDomain, &error), "");
  EXPECT_EQ(error, ERROR_NONE_MAPPED);

  // Too small a buffer: the units it needs, terminator included.
  WCHAR small[4];
  ULONG size = 4;
  EXPECT_FALSE(GetUserNameExW(NameSamCompatible, small, &size));
  EXPECT_EQ(GetLastError(), ERROR_MORE_DATA);
  EXPECT_EQ(size, sizeof "LOCALHOST\\operator");
}

TEST_F(SimAccounts, LookupsFlagTheAccountState) {
  constexpr DWORD kDisabled = 0x0002, kLockout = 0x0010, kPasswordExpired = 0x800000;
  struct Case {
    const char* user;
    DWORD flags;  // of the three above
  } cases[] = {{"alice", 0}, {"bob", kDisabled}, {"carol", kLockout}, {"dave", kPasswordExpired}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.user);
    LPBYTE buffer = nullptr;
    ASSERT_EQ(NetUserGetInfo(W("FS02").c_str(), W(c.user).c_str(), 1, &buffer), 0u);
    EXPECT_EQ(reinterpret_cast<USER_INFO_1*>(buffer)->usri1_flags &
                  (kDisabled | kLockout | kPasswordExpired),
              c.flags);
    NetApiBufferFree(buffer);
  }
}

// A domain is found by its short or its DNS name. LAB exists but names no controller and OTHER is
// not described, and both give NERR_DCNotFound.
TEST_F(SimAccounts, ControllerOfADomain) {
  struct Case {
    const char* domain;
    NET_API_STATUS status;
    const char* name;
  } cases[] = {
      {"CORP", 0, "\\\\DC01"},
      {"corp.example", 0, "\\\\DC01"},
      {"LAB", NERR_DCNotFound, nullptr},
      {"OTHER", NERR_DCNotFound, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.domain);
    // Non-null, so a failed call has to clear it to pass the check below.
    LPBYTE buffer = reinterpret_cast<LPBYTE>(1);
    EXPECT_EQ(NetGetDCName(nullptr, W(c.domain).c_str(), &buffer), c.status);
    if (c.name == nullptr) {
      EXPECT_EQ(buffer, nullptr);
      continue;
    }
    EXPECT_EQ(vztest::U8(reinterpret_cast<WCHAR*>(buffer)), c.name);
    EXPECT_EQ(NetApiBufferFree(buffer), 0u);
  }
}

TEST_F(SimAccounts, MalformedSectionsAreRefusedWithTheirPlace) {
  struct Case {
    const char* json;
    const char* reason;
  } cases[] = {
      {R"({"accounts": {"users": [{"name": "x", "domain": "NOPE"}]}})",
       "users[0] names the unknown domain"},
      {R"({"accounts": {"domains": [{"name": "D"}], "users": [{"name": "x", "domain": "D", "pasword": "p"}]}})",
       "unknown member \"pasword\""},
      {R"({"accounts": {"domains": [{"name": "D"}], "users": [{"name": "x", "domain": "D", "privilege": "root"}]}})",
       "users[0] \"privilege\" is not one of"},
      {R"({"accounts": {"domains": [{"name": "D"}], "users": [{"name": "x", "domain": "D", "state": "gone"}]}})",
       "users[0] has the unknown state \"gone\""},
      {R"({"accounts": {"servers": [{"name": "S"}, {"name": "T", "aliases": ["s"]}]}})",
       "repeats the server name"},
      {R"({"accounts": {"domains": [{"name": "D", "trusts": ["E"]}]}})",
       "domains[0] trusts the unknown domain \"E\""},
      {R"({"accounts": {"domains": [{"name": "D", "dns": "d.example"}],
           "users": [{"name": "x", "domain": "D", "upn": "x@e.example"}]}})",
       "users[0] has the principal name \"x@e.example\", whose suffix its domain does not offer"},
      {R"({"accounts": {"domains": [{"name": "D", "dns": "d.example"}],
           "users": [{"name": "x", "domain": "D", "upn": "x@d.example"}, {"name": "y", "domain": "D", "upn": "X@D.example"}]}})",
       "users[1] repeats the principal name"},
      {R"({"accounts": {"domains": [{"name": "D", "upnSuffixes": "d.example"}]}})",
       "\"upnSuffixes\" is not a list"},
  };
  for (const auto& c : cases) {
    std::string error;
    EXPECT_FALSE(vzplat::LoadNetworkJson(c.json, &error)) << c.json;
    EXPECT_NE(error.find(c.reason), std::string::npos) << error;
  }
  LoadNetwork(kNetwork);
}

}  // namespace
