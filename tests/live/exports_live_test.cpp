// The directory exports against the lab's domain controller, and the same
// questions asked of the simulation loaded with the same seed.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "lab_seed.h"
#include "live/live.h"
#include "nlohmann/json.hpp"
#include "support/records.h"
#include "support/sim.h"
#include "vereroz.h"
#include "vzplatform/control.h"

using nlohmann::json;
using vztest::U8;
using vztest::W;

namespace {

// The flag is needed because the status alone can't tell the cases apart: an ordinary user, a
// wrong password and a refused interactive log-on all come back as VEREROZ_VALIDATION_FAILED. Only
// the records show the last one.
struct Validation {
  bool result;
  VEREROZ_STATUS status;
  bool logonRefused;
};

Validation Validate(const std::string& domain, const std::string& user,
                    const std::string& password) {
  vztest::RecordCapture records;
  VEREROZ_STATUS status = 99;
  bool r =
      ValidateDomainUser(W(domain).c_str(), W(user).c_str(), W(password).c_str(), &status) != 0;
  return {r, status, records.Mentions("Imporsonate failed.")};
}

std::string Dotted(uint32_t a) {
  auto* b = reinterpret_cast<const unsigned char*>(&a);
  return std::to_string(b[0]) + "." + std::to_string(b[1]) + "." + std::to_string(b[2]) + "." +
         std::to_string(b[3]);
}

// name -> address of every listed computer (or the status on failure).
json Computers(const std::string& path) {
  COMPUTERINFO_LIST* list = nullptr;
  VEREROZ_STATUS status = 99;
  if (!GetAllComputersForObject(W(path).c_str(), &list, &status)) return {{"status", status}};
  json out = json::object();
  for (auto* n = list; n != nullptr; n = n->pNext)
    out[U8(n->wszComputerName)] = Dotted(n->dwIPAddress);
  DeleteComputerList(&list);
  return out;
}

// The tree as names, classes, paths and children, siblings sorted by name
// (each directory enumerates in an order of its own).
json Tree(const OBJECTINFO_LIST* n, const OBJECTINFO_LIST* parent) {
  json out = json::array();
  for (; n != nullptr; n = n->pNext) {
    const OBJECTINFO_LIST* up = n->pParent;  // a packed field: read by value
    EXPECT_EQ(up, parent) << U8(n->wszADsPath);
    out.push_back({{"name", U8(n->wszCommonName)},
                   {"class", U8(n->wszObjectType)},
                   {"path", U8(n->wszADsPath)},
                   {"children", Tree(n->pChildList, n)}});
  }
  std::sort(out.begin(), out.end(),
            [](const json& a, const json& b) { return a["name"] < b["name"]; });
  return out;
}

// Success gives an array, even an empty one, and failure gives an object with the status. Callers
// tell the two apart with is_array or by comparing with the expected status object.
json Containers(const std::string& path, const std::string& user, const std::string& password) {
  OBJECTINFO_LIST* list = nullptr;
  VEREROZ_STATUS status = 99;
  if (!GetAllContainerObjectsForDomain(W(path).c_str(), W(user).c_str(), W(password).c_str(), &list,
                                       &status))
    return {{"status", status}};
  json t = Tree(list, nullptr);
  // A successful call may leave the list null, which Tree turns into an empty array. The tree is
  // copied into JSON first because the nodes are gone after this.
  if (list != nullptr) DeletObjectInfoList(list);
  return t;
}

// Filters the top level only: a node that is kept brings its whole subtree, and the sorted order
// stays. It lets a live domain, which has provisioned containers besides the seeded ones, be
// compared with the simulation.
json Only(const json& tree, const std::set<std::string>& names) {
  json out = json::array();
  for (const auto& n : tree)
    if (names.count(n["name"])) out.push_back(n);
  return out;
}

std::set<std::string> SeededTopNames() {
  std::set<std::string> names;
  for (const auto& t : lab::Seed().doc["tree"]) names.insert(t["name"].get<std::string>());
  return names;
}

// Looks at one level, not at the children. The pointer refers into the tree passed in, so that
// tree must be a variable that outlives the result, not a temporary.
const json* Find(const json& tree, const std::string& name) {
  for (const auto& n : tree)
    if (n["name"] == name) return &n;
  return nullptr;
}

class LiveExports : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!lab::Seed().ok) GTEST_SKIP() << "no lab seed (run through lab/check)";
    if (std::string(vzplat::BackendName()) != "live")
      GTEST_SKIP() << "the simulation serves by now";
  }
  void TearDown() override {
    EXPECT_EQ(vzplat::OutstandingSummary(), "");
    vzplat::live::CloseIdleConnections();
    EXPECT_EQ(vzplat::live::Connections().open, 0) << "a connection was not closed";
  }
  const lab::SeedFacts& s = lab::Seed();
};

TEST_F(LiveExports, ValidateDomainUserAnswersPerAccount) {
  // The rows vary the form of the domain (DNS name, LDAP path, short name) and the kind of
  // account. Only the unreachable server has a status of its own among the failures, and only the
  // account refused interactive log-on sets logonRefused.
  struct Case {
    std::string domain, user, password;
    bool result;
    VEREROZ_STATUS status;
    bool logonRefused;
  } cases[] = {
      {s.dns, s.adminUpn, s.adminPassword, true, VEREROZ_SUCCESS, false},
      {"LDAP://" + s.dns, s.nestedAdminUpn, s.nestedAdminPassword, true, VEREROZ_SUCCESS, false},
      {s.netbios, s.adminUpn, s.adminPassword, true, VEREROZ_SUCCESS, false},
      {s.dns, s.userUpn, s.userPassword, false, VEREROZ_VALIDATION_FAILED, false},
      {s.dns, s.adminUpn, "not-the-password", false, VEREROZ_VALIDATION_FAILED, false},
      {s.dns, s.disabledUpn, s.disabledPassword, false, VEREROZ_VALIDATION_FAILED, false},
      {"LDAP://" + s.peerAddress + "/" + s.baseDn, s.adminUpn, s.adminPassword, false,
       VEREROZ_SERVER_UNREACHABLE, false},
      // Refused interactive log-on: nothing confirms which account the bind accepted.
      {s.dns, s.noInteractiveUpn, s.noInteractivePassword, false, VEREROZ_VALIDATION_FAILED, true},
      // A principal name with an alternative suffix of the domain.
      {s.dns, s.altAdminUpn, s.altAdminPassword, true, VEREROZ_SUCCESS, false},
      {s.netbios, s.altAdminUpn, s.altAdminPassword, true, VEREROZ_SUCCESS, false},
      // A principal name whose first part is an administrator's account name.
      {s.dns, s.impostorUpn, s.impostorPassword, false, VEREROZ_VALIDATION_FAILED, false},
  };
  for (const auto& c : cases) {
    // Names the row in a failure message by domain and user. Rows that differ only in the
    // password, such as the administrator with the right and the wrong one, look the same here and
    // are told apart by the expected values.
    SCOPED_TRACE(c.domain + " " + c.user);
    Validation v = Validate(c.domain, c.user, c.password);
    EXPECT_EQ(v.result, c.result);
    EXPECT_EQ(v.status, c.status);
    EXPECT_EQ(v.logonRefused, c.logonRefused);
  }
}

// An administrator of another forest whose name matches one of this domain's
// administrators: its log-on runs as the other forest's account.
TEST_F(LiveExports, AccountOfAnotherForestIsNotConfirmed) {
  ASSERT_FALSE(s.otherAdminUpn.empty()) << "the seed has no second forest";
  const std::string& user = s.otherAdminUpn;
  std::string account = user.substr(0, user.find('@'));
  vztest::RecordCapture records;
  VEREROZ_STATUS status = 99;
  EXPECT_FALSE(ValidateDomainUser(W(s.dns).c_str(), W(user).c_str(),
                                  W(s.otherAdminPassword).c_str(), &status));
  EXPECT_EQ(status, VEREROZ_VALIDATION_FAILED);
  // The other domain by its short name, or its DNS name when that is all the
  // platform could read.
  EXPECT_TRUE(
      records.Mentions(user + " logged on as " + s.otherNetbios + "\\" + account + ", not as") ||
      records.Mentions(user + " logged on as " + s.otherDns + "\\" + account + ", not as"));
  EXPECT_TRUE(records.Mentions(", not as the account " + account + " of " + s.dns));
}

TEST_F(LiveExports, GetADSPathOfObjectAnswersTheDirectorysOwnName) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {s.dns, "LDAP://" + s.baseDn},
      {"LDAP://" + s.dcFqdn + "/OU=Sales,OU=Lab," + s.baseDn, "LDAP://OU=Sales,OU=Lab," + s.baseDn},
      {"ldap://" + s.dns + "/ou=east,ou=sales,ou=lab," + s.baseDn,
       "LDAP://OU=East,OU=Sales,OU=Lab," + s.baseDn},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    VZ_WCHAR buf[300] = {0};
    VEREROZ_STATUS status = 99;
    ASSERT_TRUE(GetADSPathOfObject(W(c.in).c_str(), W(s.adminUpn).c_str(),
                                   W(s.adminPassword).c_str(), buf, 300, &status));
    EXPECT_EQ(status, VEREROZ_SUCCESS);
    EXPECT_EQ(U8(buf), c.out);
  }
  VZ_WCHAR buf[300] = {0};
  VEREROZ_STATUS status = 99;
  EXPECT_FALSE(GetADSPathOfObject(W(s.dns).c_str(), W(s.adminUpn).c_str(), W("wrong").c_str(), buf,
                                  300, &status));
  EXPECT_EQ(status, VEREROZ_SERVER_UNREACHABLE);
}

TEST_F(LiveExports, ComputersCarryTheAddressesOfTheirRecords) {
  std::string sales = "LDAP://" + s.dns + "/OU=Sales,OU=Lab," + s.baseDn;
  // SALES-PC2 has no record; EAST-PC1 lies one level further down.
  EXPECT_EQ(Computers(sales), json({{"SALES-PC1", "10.213.1.1"}, {"SALES-PC3", "10.213.1.3"}}));
  EXPECT_EQ(Computers("LDAP://" + s.dns + "/CN=Workshop,OU=Lab," + s.baseDn),
            json({{"SHOP-PC1", "10.213.2.1"}}));
  EXPECT_EQ(Computers("LDAP://" + s.dns + "/CN=Empty,OU=Lab," + s.baseDn), json::object());
  EXPECT_EQ(Computers("LDAP://" + s.dns + "/OU=Missing," + s.baseDn),
            json({{"status", VEREROZ_FAILURE}}));
  EXPECT_EQ(Computers("nowhere." + s.dns), json({{"status", VEREROZ_SERVER_UNREACHABLE}}));
}

TEST_F(LiveExports, ContainerTreeOfTheDomainIsCompleteAndSkipsWhatHoldsNothing) {
  json all = Containers(s.dns, s.adminUpn, s.adminPassword);
  ASSERT_TRUE(all.is_array()) << all.dump();
  // Provisioned containers are listed; Builtin holds only groups and is not.
  for (const char* name : {"Users", "Computers", "System", "Domain Controllers", "Lab", "Partners"})
    EXPECT_NE(Find(all, name), nullptr) << name;
  EXPECT_EQ(Find(all, "Builtin"), nullptr);
  const json* lab = Find(all, "Lab");
  ASSERT_NE(lab, nullptr);
  EXPECT_EQ((*lab)["path"], "LDAP://" + s.dns + "/OU=Lab," + s.baseDn);
  std::vector<std::string> names;
  for (const auto& n : (*lab)["children"]) names.push_back(n["name"]);
  // Archive holds only localities without children, the group holds nothing.
  EXPECT_EQ(names,
            (std::vector<std::string>{"A/B", "Bulk", "C\\D/E", "Empty", "Sales", "Workshop"}));
  const json* bulk = Find((*lab)["children"], "Bulk");
  ASSERT_NE(bulk, nullptr);
  EXPECT_EQ((*bulk)["children"].size(), static_cast<size_t>(s.bulkCount));
  const json* partners = Find(all, "Partners");
  ASSERT_NE(partners, nullptr);
  EXPECT_EQ((*partners)["class"], "organization");
  ASSERT_EQ((*partners)["children"].size(), 1u);
  EXPECT_EQ((*partners)["children"][0]["name"], "Resellers");

  EXPECT_EQ(Containers(s.dns, s.adminUpn, "wrong"), json({{"status", VEREROZ_VALIDATION_FAILED}}));
  EXPECT_EQ(Containers("LDAP://" + s.peerAddress + "/" + s.baseDn, s.adminUpn, s.adminPassword),
            json({{"status", VEREROZ_SERVER_UNREACHABLE}}));
}

// Appends each node's path before those of its children, without clearing what the vector already
// holds.
void Collect(const json& tree, std::vector<std::string>* paths) {
  for (const auto& n : tree) {
    paths->push_back(n["path"]);
    Collect(n["children"], paths);
  }
}

std::string PathOf(const std::string& in, const lab::SeedFacts& s) {
  VZ_WCHAR buf[300] = {0};
  VEREROZ_STATUS status = 99;
  if (!GetADSPathOfObject(W(in).c_str(), W(s.adminUpn).c_str(), W(s.adminPassword).c_str(), buf,
                          300, &status))
    return "status " + std::to_string(status);
  return U8(buf);
}

TEST_F(LiveExports, EveryContainerPathOfTheWalkBindsAgain) {
  json all = Containers(s.dns, s.adminUpn, s.adminPassword);
  ASSERT_TRUE(all.is_array()) << all.dump();
  std::vector<std::string> paths;
  Collect(all, &paths);
  const std::string slash = "OU=A\\/B,OU=Lab," + s.baseDn;
  const std::map<std::string, json> known = {
      {"LDAP://" + s.dns + "/" + slash, json({{"SLASH-PC1", "10.213.4.1"}})},
      {"LDAP://" + s.dns + "/OU=Inner," + slash, json({{"INNER-PC1", "10.213.4.2"}})},
      // "\\" stays the DN's own escape, "/" is the path's.
      {"LDAP://" + s.dns + "/OU=C\\\\D\\/E,OU=Lab," + s.baseDn, json({{"BACK-PC1", "10.213.4.3"}})},
  };
  size_t seen = 0, bulk = 0;
  for (const auto& p : paths) {
    // One of the generated units stands for all of them.
    if (p.find("OU=Bulk,") != std::string::npos && p.find("OU=Unit") != std::string::npos &&
        bulk++ > 0)
      continue;
    SCOPED_TRACE(p);
    json computers = Computers(p);
    EXPECT_FALSE(computers.contains("status")) << computers.dump();
    auto it = known.find(p);
    if (it != known.end()) {
      EXPECT_EQ(computers, it->second);
      ++seen;
    }
    // The export's own (serverless) answer binds again and lists the same.
    std::string own = PathOf(p, s);
    EXPECT_EQ(own.rfind("LDAP://", 0), 0u) << own;
    EXPECT_EQ(PathOf(own, s), own);
    EXPECT_EQ(Computers(own), computers);
  }
  EXPECT_EQ(seen, known.size());
}

TEST_F(LiveExports, KeptConnectionsGiveTheSameAnswersAndRecordsAsFreshOnes) {
  const std::vector<std::string> paths = {
      "LDAP://" + s.dns + "/OU=Sales,OU=Lab," + s.baseDn,
      "LDAP://" + s.dns + "/CN=Workshop,OU=Lab," + s.baseDn,
      "LDAP://" + s.dns + "/OU=Inner,OU=A\\/B,OU=Lab," + s.baseDn,
      "LDAP://" + s.dns + "/OU=Missing," + s.baseDn,
      "LDAP://" + s.dns + "/OU=Sales,OU=Lab," + s.baseDn};
  auto sweep = [&](const char* keep, long* reused) {
    setenv("VZ_PLATFORM_LDAP_KEEP", keep, 1);
    long before = vzplat::live::Connections().reused;
    vztest::RecordCapture records;
    json answers = json::array();
    for (const auto& p : paths) answers.push_back(Computers(p));
    *reused = vzplat::live::Connections().reused - before;
    unsetenv("VZ_PLATFORM_LDAP_KEEP");
    vzplat::live::CloseIdleConnections();
    return std::make_pair(answers, records.Records());
  };
  long freshReused = 0, keptReused = 0;
  auto fresh = sweep("0", &freshReused);
  auto kept = sweep("30", &keptReused);
  EXPECT_EQ(freshReused, 0);
  // Each call after the first takes the kept one, but for the call after the
  // missing object (whose failure dropped its connection).
  EXPECT_EQ(keptReused, static_cast<long>(paths.size()) - 2);
  EXPECT_EQ(kept.first, fresh.first);
  EXPECT_TRUE(kept.second == fresh.second) << "records differ";
}

TEST_F(LiveExports, EightThreadsAtOnceGiveTheAnswersOfOne) {
  std::vector<std::string> paths;
  for (const char* where :
       {"OU=Sales,OU=Lab,", "CN=Workshop,OU=Lab,", "OU=East,OU=Sales,OU=Lab,",
        "OU=Resellers,O=Partners,", "OU=Inner,OU=A\\/B,OU=Lab,", "OU=A\\/B,OU=Lab,"})
    paths.push_back("LDAP://" + s.dns + "/" + where + s.baseDn);
  auto sweep = [&] {
    json out = json::array();
    for (int round = 0; round < 5; ++round)
      for (const auto& p : paths) out.push_back(Computers(p));
    return out;
  };
  json one = sweep();
  std::vector<json> many(8);
  std::vector<std::thread> threads;
  for (auto& m : many) threads.emplace_back([&] { m = sweep(); });
  for (auto& t : threads) t.join();
  for (const auto& m : many) EXPECT_EQ(m, one);
}

TEST_F(LiveExports, WalkFromOneSubtreeReadWritesTheSameRecordsAsOneLevelAtATime) {
  auto walk = [&](const char* prefetch, long* trips) {
    setenv("VZ_PLATFORM_LDAP_PREFETCH", prefetch, 1);
    // The round trip counter is cumulative too, so the walk's share is the difference taken after
    // the list is freed.
    long before = vzplat::live::RoundTrips();
    vztest::RecordCapture records;
    OBJECTINFO_LIST* list = nullptr;
    VEREROZ_STATUS status = 99;
    EXPECT_TRUE(GetAllContainerObjectsForDomain(W(s.dns).c_str(), W(s.adminUpn).c_str(),
                                                W(s.adminPassword).c_str(), &list, &status));
    if (list != nullptr) DeletObjectInfoList(list);
    *trips = vzplat::live::RoundTrips() - before;
    unsetenv("VZ_PLATFORM_LDAP_PREFETCH");
    return records.Records();
  };
  long slow = 0, fast = 0;
  auto oneLevel = walk("0", &slow);
  auto subtree = walk("1", &fast);
  // Guards the comparison below: two empty or cut-off sets of records would also be equal.
  ASSERT_GT(oneLevel.size(), 1000u);
  EXPECT_TRUE(oneLevel == subtree) << "records differ";
  // The subtree read must need less than a twentieth of the round trips: with 10 of them, the walk
  // by levels has to take more than 200.
  EXPECT_LT(fast * 20, slow) << fast << " round trips against " << slow;
}

// Last: it hands the process over to the simulation.
TEST_F(LiveExports, SimulationOfTheSameSeedGivesTheSameAnswers) {
  const char* simPath = std::getenv("VZ_LAB_SIM");
  if (simPath == nullptr) GTEST_SKIP() << "no simulated description of the seed";
  auto ask = [&]() {
    json out;
    out["validate"] = json::array();
    for (const auto& u : s.doc["users"]) {
      std::vector<std::string> upns = {u["name"].get<std::string>() + "@" + s.dns};
      if (u.contains("upn")) upns.push_back(u["upn"]);
      for (const auto& upn : upns) {
        for (const std::string& pw :
             {u["password"].get<std::string>(), std::string("wrong-password")}) {
          Validation v = Validate(s.dns, upn, pw);
          out["validate"].push_back({upn, v.result, v.status, v.logonRefused});
        }
      }
    }
    for (const char* where :
         {"OU=Sales,OU=Lab,", "CN=Workshop,OU=Lab,", "OU=East,OU=Sales,OU=Lab,",
          "OU=Resellers,O=Partners,", "OU=Lab,", "OU=Inner,OU=A\\/B,OU=Lab,", ""})
      out["computers"][where] = Computers("LDAP://" + s.dns + "/" + where + s.baseDn);
    out["domain"] = Only(Containers(s.dns, s.adminUpn, s.adminPassword), SeededTopNames());
    out["netbios"] = Only(Containers(s.netbios, s.adminUpn, s.adminPassword), SeededTopNames());
    out["lab"] = Containers("LDAP://" + s.dns + "/OU=Lab," + s.baseDn, s.adminUpn, s.adminPassword);
    return out;
  };
  json live = ask();
  std::string error;
  ASSERT_TRUE(vzplat::LoadNetworkFile(simPath, &error)) << error;
  json sim = ask();
  EXPECT_EQ(json::diff(live["validate"], sim["validate"]), json::array()) << "validate";
  EXPECT_EQ(json::diff(live["computers"], sim["computers"]), json::array()) << "computers";
  EXPECT_EQ(json::diff(live["domain"], sim["domain"]), json::array()) << "domain";
  EXPECT_EQ(json::diff(live["lab"], sim["lab"]), json::array()) << "lab";
  EXPECT_EQ(json::diff(live["netbios"], sim["netbios"]), json::array()) << "netbios";
  EXPECT_EQ(live["domain"].size(), SeededTopNames().size());
}

}  // namespace
