// What the lab was seeded with (the seed file named by VZ_LAB_SEED).
#pragma once

#include <string>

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
  std::string noInteractiveUpn, noInteractivePassword;  // an administrator denied interactive log-on
  std::string altAdminUpn, altAdminPassword;  // an administrator whose principal name has an alternative suffix
  // The second forest, trusted by the first; empty while the seed has none.
  std::string otherDns, otherNetbios, otherAdminUpn, otherAdminPassword;
  int bulkCount = 0;
};

const SeedFacts& Seed();

}  // namespace lab
