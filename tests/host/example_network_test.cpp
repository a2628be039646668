// The built-in example network answers consistently across its sections: the
// directory's binds and the accounts' log-ons agree on every user.
#include <gtest/gtest.h>

#include "support/sim.h"

using vztest::W;

namespace {

class BuiltInNetwork : public vztest::SimTest {
 protected:
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(vzplat::LoadDefaultNetwork(&error)) << error;
  }
};

struct ValidateCase {
  const char* user;
  const char* password;
  bool result;
  VEREROZ_STATUS status;
};

TEST_F(BuiltInNetwork, UsersValidateAsTheirAccountsSay) {
  const ValidateCase cases[] = {
      {"Administrator@corp.example", "Corp!Admin1", true, VEREROZ_SUCCESS},
      {"jdoe@corp.example", "Summer2026", false, VEREROZ_VALIDATION_FAILED},
      {"old.contractor@corp.example", "Temp1234", false, VEREROZ_VALIDATION_FAILED},
      {"Administrator@corp.example", "wrong", false, VEREROZ_VALIDATION_FAILED},
      // An administrator refused interactive log-on: the lookups then run as
      // the process, which the controller does not answer.
      {"svc-backup@corp.example", "B4ckup!", false, VEREROZ_VALIDATION_FAILED},
  };
  for (const auto& c : cases) {
    VEREROZ_STATUS status = 99;
    VEREROZ_BOOL ok = ValidateDomainUser(W("corp.example").c_str(), W(c.user).c_str(),
                                         W(c.password).c_str(), &status);
    EXPECT_EQ(ok, c.result ? 1 : 0) << c.user;
    EXPECT_EQ(status, c.status) << c.user;
    ExpectBalanced();
  }
}

TEST_F(BuiltInNetwork, EveryFamilyAnswers) {
  NETNAME_LIST* domains = nullptr;
  EXPECT_EQ(EnumDomains(&domains), 1);
  EXPECT_NE(domains, nullptr);
  FreeNetResources(domains);

  NETNAME_LIST* servers = nullptr;
  EXPECT_EQ(EnumServers(W("CORP").c_str(), &servers), 1);
  EXPECT_NE(servers, nullptr);
  FreeNetResources(servers);

  DOMAINTRUSTINFO_LIST* forest = nullptr;
  uint32_t reserved = 7;
  EXPECT_EQ(GetAllDomainControllerInForest(&forest, &reserved), 1);
  EXPECT_NE(forest, nullptr);
  DeleteDomainTrustInfoList(&forest);

  VEREROZ_STATUS status = 99;
  COMPUTERINFO_LIST* computers = nullptr;
  EXPECT_EQ(GetAllComputersForObject(W("corp.example").c_str(), &computers, &status), 1);
  EXPECT_EQ(status, VEREROZ_SUCCESS);
  DeleteComputerList(&computers);

  OBJECTINFO_LIST* tree = nullptr;
  EXPECT_EQ(GetAllContainerObjectsForDomain(W("corp.example").c_str(), W("Administrator@corp.example").c_str(),
                                            W("Corp!Admin1").c_str(), &tree, &status),
            1);
  EXPECT_EQ(status, VEREROZ_SUCCESS);
  EXPECT_NE(tree, nullptr);
  DeletObjectInfoList(tree);
}

}  // namespace
