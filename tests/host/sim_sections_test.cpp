// Refusals of malformed network descriptions: each names its section, the
// place in it and what is wrong, whichever section reads it.
#include <gtest/gtest.h>

#include <string>

#include "support/sim.h"

namespace {

TEST(SimSections, MalformedDescriptionsAreRefusedWithTheirReason) {
  struct Case {
    const char* json;
    const char* error;
  };
  const Case cases[] = {
      {R"({"servers": []})", "servers: section: expected an object"},
      {R"({"servers": {"pageSize": -1}})", "servers: pageSize: expected a non-negative integer"},
      {R"({"servers": {"pageSize": 4294967296}})", "servers: pageSize: out of range"},
      {R"({"servers": {"domain": {}}})", "servers: section: unknown member \"domain\""},
      {R"({"servers": {"domains": {"C": {"servers": [{"name": 7}]}}}})",
       "servers: domains.C.servers[0].name: expected a string"},
      {R"({"servers": {"domains": {"C": {"servers": [{"name": "A", "type": "SV_TYPE_MAINFRAME"}]}}}})",
       "servers: domains.C.servers[0].type: unknown type name \"SV_TYPE_MAINFRAME\""},
      {R"({"servers": {"domains": {"C": {"servers": [{"name": "A", "type": [2]}]}}}})",
       "servers: domains.C.servers[0].type: type names are strings"},
      {R"({"servers": {"domains": {"C": {"servers": [{"name": "A", "type": true}]}}}})",
       "servers: domains.C.servers[0].type: expected a number, a type name or a list of type names"},
      {R"({"trusts": []})", "trusts: section: expected an object"},
      {R"({"trusts": {"domains": [{"netbios": "A", "flags": ["DS_DOMAIN_PRIMARY", "DS_DOMAIN_NOWHERE"]}]}})",
       "trusts: domains[0].flags: unknown flag name \"DS_DOMAIN_NOWHERE\""},
      {R"({"trusts": {"domains": [{"netbios": "A", "flags": {}}]}})",
       "trusts: domains[0].flags: expected a number, a flag name or a list of flag names"},
      {R"({"trusts": {"domains": [{"netbios": "A", "guid": 1}]}})", "trusts: domains[0].guid: expected a GUID string"},
      {R"({"shares": {"processUser": 1}})", "shares: processUser: expected a user name"},
      {R"({"shares": {"servers": {"S": {"accounts": [{"user": "u", "password": 1}]}}}})",
       "shares: servers.S.accounts[0].password: expected a string"},
      {R"({"shares": {"servers": {"S": {"colour": 1}}}})", "shares: servers.S: unknown member \"colour\""},
      {R"({"hosts": []})", "hosts: section: the hosts section is a JSON object"},
      {R"({"hosts": {"search": [1]}})", "hosts: search: must be an array of domain suffixes"},
      {R"({"network": {"providers": [{"name": 1, "netType": 1}]}})", "network.providers[0].name: must be a string"},
      {R"({"network": {"colour": 1}})", "network: unknown member \"colour\""},
      {R"({"directory": []})", "directory: section: the directory section is a JSON object"},
      {R"({"directory": {"domains": [{"dns": 5}]}})", "directory: domains[0]: 'dns' must be a string"},
      {R"({"directory": {"domains": [{"dns": "x.example", "servers": ["a", 1]}]}})",
       "directory: domains[0]: 'servers' must be an array of names"},
      {R"({"directory": {"domains": [{"dns": "x.example", "children": {}}]}})",
       "directory: domains[0]: 'children' must be an array"},
      {R"({"directory": {"domains": [{"dns": "x.example",
                                      "children": [{"class": "user", "name": "a", "container": 1}]}]}})",
       "directory: domains[0].children[0]: 'container' must be true or false"},
      {R"({"directory": {"domains": [{"dns": "x.example", "fail": {"Sing": 5}}]}})",
       "directory: domains[0].fail.Sing: unknown operation"},
      // The accounts section phrases its refusals as sentences about the place.
      {R"({"accounts": []})", "accounts: section is not an object"},
      {R"({"accounts": {"users": {}}})", "accounts: \"users\" is not a list"},
      {R"({"accounts": {"domains": [{}]}})", "accounts: domains[0] has no \"name\""},
      {R"({"accounts": {"domains": [{"name": 1}]}})", "accounts: domains[0] \"name\" is not a string"},
      {R"({"accounts": {"servers": [{"name": "S", "aliases": ["a", 2]}]}})",
       "accounts: servers[0] has an alias that is not a string"},
      {R"({"accounts": {"servers": [{"name": "S", "answersAnonymous": "yes"}]}})",
       "accounts: servers[0] \"answersAnonymous\" is not true or false"},
      {R"({"accounts": {"domains": [{"name": "D"}], "users": [{"name": "x", "domain": "D", "servers": []}]}})",
       "accounts: users[0] \"servers\" is not an object"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    std::string error;
    EXPECT_FALSE(vzplat::LoadNetworkJson(c.json, &error));
    EXPECT_EQ(error, c.error);
  }
}

}  // namespace
