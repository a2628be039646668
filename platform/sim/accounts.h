// The simulated domains and their accounts (section "accounts"): the one
// account database that every area checking credentials reads.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "nlohmann/json_fwd.hpp"
#include "standin/windows.h"

namespace vzplat::sim {

struct SimDomain {
  std::string name;        // short (NetBIOS) name
  std::string dns;         // may be empty
  std::string controller;  // may be empty: no controller to be found
  std::vector<std::string>
      upnSuffixes;             // alternative suffixes its accounts' principal names may use
  std::vector<size_t> trusts;  // domains whose accounts its directory accepts
};

struct SimAccount {
  std::string name;
  size_t domain = 0;  // index into AccountBook::domains
  std::string upn;    // an explicit user principal name; may be empty
  std::string password;
  DWORD state = 0;  // answered for the right password: 0, or 1327..1331, 1907, 1909
  bool interactiveLogon = true;
  DWORD privilege = USER_PRIV_USER;      // on the servers of its domain
  std::map<std::string, DWORD> servers;  // folded server name -> privilege there
};

struct SimServer {
  std::string name;
  std::vector<std::string> aliases;
  long domain = -1;  // index into AccountBook::domains, -1: none
  bool answersAnonymous = true;
};

// A user name as log-ons and binds take it: "name@domain", "DOMAIN\\name" or
// a bare name (no domain named).
struct UserName {
  std::string name;
  std::string domain;
  bool domainNamed = false;
};
UserName SplitUser(const std::string& user);

class AccountBook {
 public:
  // Reads doc["accounts"] (absent: no domains); throws std::runtime_error
  // naming the faulty member.
  explicit AccountBook(const nlohmann::json& doc);
  AccountBook(const AccountBook&) = delete;
  AccountBook& operator=(const AccountBook&) = delete;

  std::vector<SimDomain> domains;
  std::vector<SimAccount> accounts;
  std::vector<SimServer> servers;

  // A domain by its short or DNS name (any case); -1 when unknown.
  long FindDomain(const std::string& name) const;
  // The account a log-on name means: an explicit principal name,
  // "name@domain", "DOMAIN\name", or a bare name in domain (none: the first
  // domain that has it). -1 when unknown.
  long FindAccount(const std::string& user, const std::string* domain) const;
  // The account of that name in domain; -1 when it has none.
  long FindAccountIn(size_t domain, const std::string& name) const;
  // The account whose explicit principal name is upn; -1 when none.
  long FindPrincipal(const std::string& upn) const;
  // Whether the directory of domain accepts the accounts of other.
  bool Trusts(size_t domain, size_t other) const;
  // Checks a password: 0 and *account, or ERROR_LOGON_FAILURE (unknown
  // account, wrong password) or the account's state (disabled, locked, ...).
  DWORD Authenticate(const std::string& user, const std::string* domain,
                     const std::string& password, long* account) const;
  // The same for an account already found (-1: unknown).
  DWORD CheckPassword(long account, const std::string& password) const;
  // A server by its name or an alias, leading backslashes ignored; -1 when unknown.
  long FindServer(const std::string& name) const;
  // The privilege server knows account with; false when it does not know it.
  bool PrivilegeOn(long server, long account, DWORD* privilege) const;
};

using AccountBookPtr = std::shared_ptr<const AccountBook>;

// ASCII letters folded to lower case.
std::string Fold(const std::string& s);

}  // namespace vzplat::sim
