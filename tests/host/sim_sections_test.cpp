// Refusals of malformed network descriptions: each names its section, the
// place in it and what is wrong, whichever section reads it.
#include <gtest/gtest.h>

#include <string>

#include "support/sim.h"

namespace {

// Feeds faulty JSON descriptions to vzplat::LoadNetworkJson and checks that they are refused with
// the expected message. Tables of Refusal pairs go through ExpectRefused one by one: the first is
// about the shape and type of values, the second about names, numbers and relations that could
// otherwise be misread or dropped. The last test builds descriptions too deep to write by hand and
// tries the nesting limit from both sides. One of those loads successfully and becomes the network
// in force, so that test ends by loading the default one.
struct Refusal {
  const char* json;
  // Compared as a whole, so a change of wording in the loader has to be made here too.
  const char* error;
};

void ExpectRefused(const Refusal& c) {
  // Failures in this helper would all point to the same two checks, so the description is attached
  // to tell the cases apart. Both checks are non-fatal, so the remaining cases still run.
  SCOPED_TRACE(c.json);
  std::string error;
  EXPECT_FALSE(vzplat::LoadNetworkJson(c.json, &error));
  EXPECT_EQ(error, c.error);
}

TEST(SimSections, MalformedDescriptionsAreRefusedWithTheirReason) {
  const Refusal cases[] = {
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
       "servers: domains.C.servers[0].type: expected a number, a type name or a list of type "
       "names"},
      {R"({"trusts": []})", "trusts: section: expected an object"},
      {R"({"trusts": {"domains": [{"netbios": "A", "flags": ["DS_DOMAIN_PRIMARY", "DS_DOMAIN_NOWHERE"]}]}})",
       "trusts: domains[0].flags: unknown flag name \"DS_DOMAIN_NOWHERE\""},
      {R"({"trusts": {"domains": [{"netbios": "A", "flags": {}}]}})",
       "trusts: domains[0].flags: expected a number, a flag name or a list of flag names"},
      {R"({"trusts": {"domains": [{"netbios": "A", "guid": 1}]}})",
       "trusts: domains[0].guid: expected a GUID string"},
      {R"({"shares": {"processUser": 1}})", "shares: processUser: expected a user name"},
      {R"({"shares": {"servers": {"S": {"accounts": [{"user": "u", "password": 1}]}}}})",
       "shares: servers.S.accounts[0].password: expected a string"},
      {R"({"shares": {"servers": {"S": {"colour": 1}}}})",
       "shares: servers.S: unknown member \"colour\""},
      {R"({"shares": {"servers": {"S": {"shares": {"P": {"folders": "a"}}}}}})",
       "shares: servers.S.shares.P.folders: expected a list of paths"},
      {R"({"shares": {"servers": {"S": {"shares": {"P": {"files": [1]}}}}}})",
       "shares: servers.S.shares.P.files[0]: expected a path"},
      {R"({"shares": {"servers": {"S": {"shares": {"P": {"folders": ["a", "a\\..\\.."]}}}}}})",
       "shares: servers.S.shares.P.folders[1]: a path is names joined by backslashes, none empty, "
       ". or .."},
      {R"({"shares": {"servers": {"S": {"shares": {"P": {"folders": ["a\\\\b"]}}}}}})",
       "shares: servers.S.shares.P.folders[0]: a path is names joined by backslashes, none empty, "
       ". or .."},
      {R"({"shares": {"servers": {"S": {"shares": {"P": {"files": ["a\\"]}}}}}})",
       "shares: servers.S.shares.P.files[0]: a path is names joined by backslashes, none empty, . "
       "or .."},
      {R"({"hosts": []})", "hosts: section: the hosts section is a JSON object"},
      {R"({"hosts": {"search": [1]}})", "hosts: search: must be an array of domain suffixes"},
      {R"({"network": {"providers": [{"name": 1, "netType": 1}]}})",
       "network.providers[0].name: must be a string"},
      {R"({"network": {"colour": 1}})", "network: unknown member \"colour\""},
      {R"({"directory": []})", "directory: section: the directory section is a JSON object"},
      {R"({"directory": {"domains": [{"dns": 5}]}})",
       "directory: domains[0]: 'dns' must be a string"},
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
      {R"({"accounts": {"domains": [{"name": 1}]}})",
       "accounts: domains[0] \"name\" is not a string"},
      {R"({"accounts": {"servers": [{"name": "S", "aliases": ["a", 2]}]}})",
       "accounts: servers[0] has an alias that is not a string"},
      {R"({"accounts": {"servers": [{"name": "S", "answersAnonymous": "yes"}]}})",
       "accounts: servers[0] \"answersAnonymous\" is not true or false"},
      {R"({"accounts": {"domains": [{"name": "D"}], "users": [{"name": "x", "domain": "D", "servers": []}]}})",
       "accounts: users[0] \"servers\" is not an object"},
  };
  for (const Refusal& c : cases) ExpectRefused(c);
}

// What a description says by mistake is refused, never read as something
// else or dropped.
TEST(SimSections, WhatNoSectionKnowsIsRefused) {
  const Refusal cases[] = {
      // Names no section or member knows.
      {R"({"directroy": {}})",
       "unknown section \"directroy\" (the sections are network, servers, shares, trusts, "
       "directory, hosts, accounts)"},
      {R"({"directory": {"domain": []}})", "directory: section: unknown member \"domain\""},
      {R"({"directory": {"domains": [{"dns": "x.example", "children": [
           {"class": "organizationalUnit", "name": "A", "chidren": [{"class": "computer", "name": "B"}]}]}]}})",
       "directory: domains[0].children[0]: unknown member \"chidren\""},
      {R"({"directory": {"domains": [{"dns": "x.example", "children": [{"class": "user", "name": "A",
           "contianer": false}]}]}})",
       "directory: domains[0].children[0]: unknown member \"contianer\""},
      {R"({"directory": {"domains": [{"dns": "x.example", "children": [{"class": "computer", "name": "A",
           "dns": "a.x.example"}]}]}})",
       "directory: domains[0].children[0]: unknown member \"dns\""},
      {R"({"directory": {"domains": [{"dns": "x.example", "fail": {"Next": {"at": 1, "code": 5}}}]}})",
       "directory: domains[0].fail.Next: unknown member \"code\""},
      {R"({"hosts": {"hosts": [{"name": "a", "adresses": ["10.0.0.1"]}]}})",
       "hosts: hosts[0]: unknown member \"adresses\""},
      {R"({"hosts": {"serach": []}})", "hosts: section: unknown member \"serach\""},
      // A member given twice.
      {R"({"directory": {"domains": [{"dns": "a.example", "dns": "b.example"}]}})",
       "directory.domains[0]: the member \"dns\" is given twice"},
      {R"({"servers": {}, "servers": {}})", "top level: the member \"servers\" is given twice"},
      {R"({"directory": {"domains": [{"dns": "x.example", "values": {"Name": "a", "name": "b"}}]}})",
       "directory: domains[0].values.name: given twice (property names ignore case)"},
      // Numbers that do not fit, and plans that would never fire.
      {R"({"directory": {"domains": [{"dns": "x.example", "fail": {"IADs": 4294967301}}]}})",
       "directory: domains[0].fail.IADs: does not fit in 32 bits"},
      {R"({"directory": {"domains": [{"dns": "x.example", "fail": {"IADs": "0x100000005"}}]}})",
       "directory: domains[0].fail.IADs: must be a 32-bit number (or a string such as "
       "\"0x00020000\")"},
      {R"({"network": {"providers": [{"name": "A", "netType": "-1"}]}})",
       "network.providers[0].netType: must be a 32-bit number (or a string such as "
       "\"0x00020000\")"},
      {R"({"network": {"providers": [{"name": "A", "netType": "0x"}]}})",
       "network.providers[0].netType: must be a 32-bit number (or a string such as "
       "\"0x00020000\")"},
      // "010" is ten, as the second provider's is.
      {R"({"network": {"providers": [{"name": "A", "netType": "010"}, {"name": "B", "netType": 10}]}})",
       "network.providers[1].netType: is another provider's net type"},
      {R"({"directory": {"domains": [{"dns": "x.example", "values": {"n": 2147483648}}]}})",
       "directory: domains[0].values.n: an integer value fits in 32 bits (signed)"},
      {R"({"directory": {"domains": [{"dns": "x.example", "fail": {"Next": {"at": 0}}}]}})",
       "directory: domains[0].fail.Next.at: counts Next calls from 1 (up to 2147483647)"},
      {R"({"directory": {"domains": [{"dns": "x.example", "fail": {"Next": [{"at": 1}, {"at": 4294967297}]}}]}})",
       "directory: domains[0].fail.Next[1].at: out of range"},
      {R"({"hosts": {"hosts": [{"name": "a", "error": 4294967297}]}})",
       "hosts: hosts[0]: 'error' must be a Windows Sockets code"},
      {R"({"network": {"failures": {"open": {"code": 5, "call": 4294967295}}}})",
       "network.failures.open.call: counts from 1 (up to 2147483647)"},
      // A success given as a planned failure would hand out no object.
      {R"({"directory": {"domains": [{"dns": "x.example", "fail": {"IADs": "0x00050000"}}]}})",
       "directory: domains[0].fail.IADs: 0x00050000 is a success code, not a failure"},
      {R"({"directory": {"domains": [{"dns": "x.example", "fail": {"get__NewEnum": 327680}}]}})",
       "directory: domains[0].fail.get__NewEnum: 0x00050000 is a success code, not a failure"},
      {R"({"directory": {"domains": [{"dns": "x.example", "fail": {"Next": {"at": 1, "hr": "0x00040005"}}}]}})",
       "directory: domains[0].fail.Next.hr: 0x00040005 is a success code, not a failure"},
      {R"({"directory": {"answers": {"x.example": 0}}})",
       "directory: answers.x.example: an answer is a failure code, not 0"},
      // One name, one domain; one domain, one parent that is not itself.
      {R"({"directory": {"domains": [{"dns": "x.example"}, {"dns": "X.example"}]}})",
       "directory: domains[1]: its DNS name \"x.example\" already names domains[0] (names ignore "
       "case)"},
      {R"({"directory": {"domains": [{"dns": "x.example", "netbios": "X"}, {"dns": "y.example", "netbios": "x"}]}})",
       "directory: domains[1]: its NetBIOS name \"x\" already names domains[0] (names ignore "
       "case)"},
      {R"({"directory": {"domains": [{"dns": "x.example"}, {"dns": "y.example", "servers": ["x.example"]}]}})",
       "directory: domains[1]: its server \"x.example\" already names domains[0] (names ignore "
       "case)"},
      {R"({"trusts": {"domains": [{"netbios": "A", "dns": "a.example"}, {"netbios": "B", "dns": "A.example"}]}})",
       "trusts: domains[1]: repeats the name \"A.example\" of domains[0] (names ignore case)"},
      {R"({"trusts": {"domains": [{"netbios": "A", "flags": "DS_DOMAIN_IN_FOREST", "parent": "a"}]}})",
       "trusts: domains[0].parent: names the domain itself as its parent"},
      {R"({"trusts": {"domains": [{"netbios": "R"},
                                  {"netbios": "A", "flags": "DS_DOMAIN_IN_FOREST", "parentIndex": 1}]}})",
       "trusts: domains[1].parentIndex: names the domain itself as its parent"},
      {R"({"trusts": {"domains": [{"netbios": "A", "parentIndex": 4000000000}]}})",
       "trusts: domains[0].parentIndex: 4000000000 is past the last domain (1 in the section)"},
  };
  for (const Refusal& c : cases) ExpectRefused(c);
}

// A directory domain `levels` objects deep, each one level below the last.
std::string Chain(int levels) {
  std::string json = R"({"directory": {"domains": [{"dns": "x.example", "children": [)";
  for (int i = 0; i < levels; ++i)
    json +=
        R"({"class": "organizationalUnit", "name": "L)" + std::to_string(i) + R"(", "children": [)";
  for (int i = 0; i < levels; ++i) json += "]}";
  return json + "]}]}}";
}

// The nesting limit bounds every walk of a description that recurses; the
// directory takes two levels an object, so trees of nearly 1,000 load.
TEST(SimSections, NestingPastTheLimitIsRefused) {
  std::string error;
  EXPECT_TRUE(vzplat::LoadNetworkJson(Chain(997), &error)) << error;
  for (int levels : {998, 6000}) {
    SCOPED_TRACE(levels);
    EXPECT_FALSE(vzplat::LoadNetworkJson(Chain(levels), &error));
    EXPECT_EQ(error.rfind("directory.domains[0].children[0].children[0].children[0]", 0), 0u)
        << error;
    EXPECT_NE(
        error.find(" more) ... .children[0].children: nests objects and lists more than 2000 deep"),
        std::string::npos)
        << error;
  }
  std::string entries = R"({"network": {"providers": [{"name": "P", "netType": 1, "entries": [)";
  for (int i = 0; i < 1200; ++i) entries += R"({"name": "E", "entries": [)";
  for (int i = 0; i < 1200; ++i) entries += "]}";
  EXPECT_FALSE(vzplat::LoadNetworkJson(entries + "]}]}}", &error));
  EXPECT_NE(error.find("nests objects and lists more than 2000 deep"), std::string::npos)
      << error.substr(0, 200);
  EXPECT_TRUE(vzplat::LoadDefaultNetwork(&error)) << error;
}

// However a description nests, the refusal shows a short place: lists of
// lists and long member names are cut as the members' steps are.
TEST(SimSections, RefusalsOfDeepNestingStayShort) {
  const std::string lists = std::string(100000, '[') + std::string(100000, ']');
  const std::string longName(5000, 'k');
  std::string accented = "k", shownAccented = "k";  // two bytes a letter after the first
  for (int i = 0; i < 3000; ++i) accented += "\u00e9";
  for (int i = 0; i < 19; ++i) shownAccented += "\u00e9";
  struct Case {
    std::string json;
    std::string place;  // how the refusal begins
  };
  const Case cases[] = {
      {lists, "[0][0][0][0][0][0][0][0] ... (1990 more) ... [0][0]: nests"},
      {R"({"network": )" + lists + "}",
       "network[0][0][0][0][0][0][0][0] ... (1989 more) ... [0][0]"},
      {"{\"" + longName + "\": " + lists + "}", std::string(40, 'k') + "...[0][0][0][0][0][0][0]"},
      {"{\"" + accented + "\": " + lists + "}", shownAccented + "...[0][0][0][0][0][0][0]"},
      {R"({"directory": {")" + longName + R"(": 1, ")" + longName + R"(": 2}})",
       "directory: the member \"" + std::string(40, 'k') + "...\" is given twice"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.place);
    std::string error;
    EXPECT_FALSE(vzplat::LoadNetworkJson(c.json, &error));
    EXPECT_EQ(error.rfind(c.place, 0), 0u) << error.substr(0, 300);
    EXPECT_LT(error.size(), 200u) << error.substr(0, 300);
  }
  std::string error;
  EXPECT_TRUE(vzplat::LoadDefaultNetwork(&error)) << error;
}

}  // namespace
