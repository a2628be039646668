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
  int bulkCount = 0;
};

const SeedFacts& Seed();

}  // namespace lab
