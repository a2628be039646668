// What the lab was seeded with (the seed file named by VZ_LAB_SEED).
#pragma once

#include <string>
#include <vector>

#include "nlohmann/json.hpp"

namespace lab {

struct SeedFacts {
  bool ok = false;
  nlohmann::json doc;
  std::string dns, netbios, baseDn, dcFqdn, dcAddress, peerAddress;
  std::string adminUpn, adminPassword;              // a member of Domain Admins
  std::string nestedAdminUpn, nestedAdminPassword;  // an administrator through a nested group
  std::string userUpn, userPassword;                // an ordinary user
  std::string disabledUpn, disabledPassword;
  std::string noInteractiveUpn,
      noInteractivePassword;  // an administrator denied interactive log-on
  std::string altAdminUpn,
      altAdminPassword;  // an administrator whose principal name has an alternative suffix
  std::string impostorUpn, impostorPassword;  // an ordinary user whose principal name starts with
                                              // an administrator's name
  // The second forest, trusted by the first, and its Administrator (whose
  // name matches the first domain's); empty while the seed has none.
  std::string otherDns, otherNetbios, otherAdminUpn, otherAdminPassword;
  // The accounts seeded in a state that refuses their right password:
  // "disabled", "locked", "expired" or "mustChangePassword".
  struct StateAccount {
    std::string state, upn, password;
  };
  std::vector<StateAccount> stateAccounts;
  int bulkCount = 0;
};

const SeedFacts& Seed();

}  // namespace lab
