// The built-in example network answers consistently across its sections: the
// directory's binds and the accounts' log-ons agree on every user.
#include <gtest/gtest.h>

#include "com_ptr.h"
#include "support/sim.h"

using vztest::W;

namespace {

// Loads the built-in example network before each test and asks the exports and the simulated
// system calls about the same accounts. Rows of user, password and expected answer drive the
// checks, so changing an account in the example network means changing its rows here. The last
// test only makes sure that each kind of listing finds something, and releases each list with the
// function of its own kind.
class BuiltInNetwork : public vztest::SimTest {
 protected:
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(vzplat::LoadDefaultNetwork(&error)) << error;
  }
};

// The domain comes last and has a default, so only rows that validate against another domain need
// to name it.
struct ValidateCase {
  const char* user;
  const char* password;
  bool result;
  VEREROZ_STATUS status;
  const char* domain = "corp.example";
};

TEST_F(BuiltInNetwork, UsersValidateAsTheirAccountsSay) {
  const ValidateCase cases[] = {
      {"Administrator@corp.example", "Corp!Admin1", true, VEREROZ_SUCCESS},
      {"jdoe@corp.example", "Summer2026", false, VEREROZ_VALIDATION_FAILED},
      {"old.contractor@corp.example", "Temp1234", false, VEREROZ_VALIDATION_FAILED},
      {"Administrator@corp.example", "wrong", false, VEREROZ_VALIDATION_FAILED},
      // An administrator refused interactive log-on: nothing confirms which
      // account the password opened.
      {"svc-backup@corp.example", "B4ckup!", false, VEREROZ_VALIDATION_FAILED},
      {"Administrator@research.corp.example", "Research!Admin1", true, VEREROZ_SUCCESS,
       "research.corp.example"},
      // The bind checks the domain the user name gives against the bound one.
      {"Administrator@corp.example", "Corp!Admin1", false, VEREROZ_VALIDATION_FAILED,
       "research.corp.example"},
  };
  for (const auto& c : cases) {
    VEREROZ_STATUS status = 99;
    VEREROZ_BOOL ok =
        ValidateDomainUser(W(c.domain).c_str(), W(c.user).c_str(), W(c.password).c_str(), &status);
    EXPECT_EQ(ok, c.result ? 1 : 0) << c.user;
    EXPECT_EQ(status, c.status) << c.user;
    ExpectBalanced();
  }
}

TEST_F(BuiltInNetwork, BindsAndLogonsAgreeOnEveryUser) {
  // One code serves both checks: the bind must return it wrapped as an HRESULT and the log-on must
  // leave it as the last error, with 0 meaning success for both.
  struct Case {
    const char* path;
    const char* user;
    const char* password;
    DWORD code;
  } cases[] = {
      {"LDAP://corp.example", "Administrator@corp.example", "Corp!Admin1", 0},
      {"LDAP://corp.example", "CORP\\jdoe", "Summer2026", 0},
      {"LDAP://corp.example", "old.contractor@corp.example", "Temp1234", 1331},
      {"LDAP://corp.example", "svc-backup@corp.example", "B4ckup!", 0},
      {"LDAP://corp.example", "Administrator@corp.example", "Research!Admin1", 1326},
      {"LDAP://research.corp.example", "RESEARCH\\Administrator", "Research!Admin1", 0},
      {"LDAP://research.corp.example", "Administrator@research.corp.example", "Corp!Admin1", 1326},
      // Two accounts of one name: the user name's domain picks the one checked.
      {"LDAP://research.corp.example", "Administrator@corp.example", "Research!Admin1", 1326},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.user);
    vz::ComPtr<IADs> obj;
    EXPECT_EQ(ADsOpenObject(W(c.path).c_str(), W(c.user).c_str(), W(c.password).c_str(),
                            ADS_SECURE_AUTHENTICATION, IID_IADs, obj.OutVoid()),
              c.code == 0 ? S_OK : HRESULT_FROM_WIN32(c.code));
    HANDLE token = nullptr;
    // The domain argument is null because each user name carries its own. The network log-on type
    // is what lets svc-backup in here, though it is refused an interactive one.
    BOOL ok = LogonUserW(W(c.user).c_str(), nullptr, W(c.password).c_str(), LOGON32_LOGON_NETWORK,
                         LOGON32_PROVIDER_DEFAULT, &token);
    // The last error is read directly after the log-on, before another call can change it.
    EXPECT_EQ(ok ? 0 : GetLastError(), c.code);
    if (ok) {
      EXPECT_TRUE(CloseHandle(token));
    }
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
  EXPECT_EQ(GetAllContainerObjectsForDomain(W("corp.example").c_str(),
                                            W("Administrator@corp.example").c_str(),
                                            W("Corp!Admin1").c_str(), &tree, &status),
            1);
  EXPECT_EQ(status, VEREROZ_SUCCESS);
  EXPECT_NE(tree, nullptr);
  DeletObjectInfoList(tree);
}

}  // namespace
