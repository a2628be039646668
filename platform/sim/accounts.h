// The simulated domains and their accounts (section "accounts"), readable by
// any area that has to check credentials.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "nlohmann/json_fwd.hpp"
#include "standin/windows.h"

namespace vzplat::sim {

struct SimDomain {
  std::string name;        // short (NetBIOS) name
  std::string dns;         // may be empty
  std::string controller;  // may be empty: no controller to be found
};

struct SimAccount {
  std::string name;
  size_t domain = 0;  // index into AccountBook::domains
  std::string password;
  bool enabled = true;
  bool interactiveLogon = true;
  DWORD privilege = USER_PRIV_USER;  // on the servers of its domain
  std::map<std::string, DWORD> servers;  // folded server name -> privilege there
};

struct SimServer {
  std::string name;
  std::vector<std::string> aliases;
  long domain = -1;  // index into AccountBook::domains, -1: none
  bool answersAnonymous = true;
};

class AccountBook {
 public:
  // Reads doc["accounts"] (absent: no domains); throws std::runtime_error
  // naming the faulty member.
  explicit AccountBook(const nlohmann::json& doc);

  std::vector<SimDomain> domains;
  std::vector<SimAccount> accounts;
  std::vector<SimServer> servers;

  // A domain by its short or DNS name (any case); -1 when unknown.
  long FindDomain(const std::string& name) const;
  // The account a log-on name means: "name@domain", "DOMAIN\name", or a bare
  // name in domain (none: the first domain that has it). -1 when unknown.
  long FindAccount(const std::string& user, const std::string* domain) const;
  // Checks a password: 0 and *account, or ERROR_LOGON_FAILURE (unknown
  // account, wrong password) or ERROR_ACCOUNT_DISABLED.
  DWORD Authenticate(const std::string& user, const std::string* domain,
                     const std::string& password, long* account) const;
  // A server by its name or an alias, leading backslashes ignored; -1 when unknown.
  long FindServer(const std::string& name) const;
  // The privilege server knows account with; false when it does not know it.
  bool PrivilegeOn(long server, long account, DWORD* privilege) const;
};

// ASCII letters folded to lower case.
std::string Fold(const std::string& s);

}  // namespace vzplat::sim
