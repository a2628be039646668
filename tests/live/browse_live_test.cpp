// The browse service against the lab's workgroup: its master browser's lists,
// each server's type from its own server service, and prompt answers where
// no browser or server answers.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "lab_net.h"
#include "lab_seed.h"
#include "live/neighbourhood.h"
#include "support/sim.h"
#include "vzplatform/control.h"

using vzplat::live::BrowseDomains;
using vzplat::live::BrowseServers;
using vzplat::live::ServerEntry;

namespace {

// Widens byte by byte, which is right only for ASCII; U8 below likewise keeps just the low byte of
// each unit.
std::u16string U16(const std::string& s) { return std::u16string(s.begin(), s.end()); }
std::string U8(const std::u16string& s) { return std::string(s.begin(), s.end()); }

double Since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The map sorts by name, and a name listed twice keeps only its last entry.
std::map<std::string, ServerEntry> ByName(const std::vector<ServerEntry>& servers) {
  std::map<std::string, ServerEntry> out;
  for (const auto& s : servers) out[U8(s.name)] = s;
  return out;
}

class LiveBrowse : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!lab::Seed().ok || !lab::Seed().doc.contains("workgroup"))
      GTEST_SKIP() << "no lab seed (run through lab/check)";
    if (std::string(vzplat::BackendName()) != "live")
      GTEST_SKIP() << "the simulation serves by now";
    const auto& w = lab::Seed().doc["workgroup"];
    workgroup = w["name"];
    master = w["master"];
    comment = w["comment"];
    for (const auto& n : w["aliases"]) answering.push_back(n);
    answering.push_back(master);
    for (const auto& n : w["unanswering"]) unanswering.push_back(n);
  }
  void TearDown() override {
    EXPECT_EQ(lab::EstablishedTo445(), 0) << "an SMB connection was left open";
    EXPECT_EQ(vzplat::OutstandingSummary(), "");
  }
  std::string workgroup, master, comment;
  std::vector<std::string> answering, unanswering;
};

TEST_F(LiveBrowse, DomainsAreTheMasterBrowsersList) {
  // Starting with an entry shows that BrowseDomains appends to the list rather than replacing it.
  std::vector<std::u16string> names{u"kept"};
  ASSERT_TRUE(BrowseDomains(names));
  // Only the workgroup's host speaks the old browsing protocol; what was in
  // the list stays.
  EXPECT_EQ(names, (std::vector<std::u16string>{u"kept", U16(workgroup)}));
}

TEST_F(LiveBrowse, ServersCarryTheTypesTheirServerServiceGives) {
  std::vector<ServerEntry> servers;
  ASSERT_TRUE(BrowseServers(U16(workgroup), servers));
  auto byName = ByName(servers);
  std::vector<std::string> names;
  for (const auto& [name, entry] : byName) names.push_back(name);
  std::vector<std::string> expected = answering;
  expected.insert(expected.end(), unanswering.begin(), unanswering.end());
  // The names taken from the map come out sorted, so the expected ones must be sorted too before
  // the two are compared.
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(names, expected);
  for (const auto& name : answering) {
    SCOPED_TRACE(name);
    const ServerEntry& e = byName[name];
    EXPECT_TRUE(e.typeKnown);
    const DWORD must = SV_TYPE_WORKSTATION | SV_TYPE_SERVER | SV_TYPE_NT;
    // Masking checks that all three bits are set while leaving other type bits free; the next
    // check rules out the domain controller bit.
    EXPECT_EQ(e.type & must, must) << std::hex << e.type;
    EXPECT_EQ(e.type & SV_TYPE_DOMAIN_CTRL, 0u) << "a standalone server";
    EXPECT_EQ(e.platformId, PLATFORM_ID_NT);
    EXPECT_EQ(U8(e.comment), comment);
  }
  // Listed by the browser, but its host does not answer: no type is claimed.
  for (const auto& name : unanswering) {
    SCOPED_TRACE(name);
    // Indexing the map would create an entry for an absent name, so it is the list comparison
    // above that proves these servers were listed.
    EXPECT_FALSE(byName[name].typeKnown);
    EXPECT_EQ(byName[name].type, 0u);
  }
}

TEST_F(LiveBrowse, ServerThatStopsAnsweringIsLeftUntypedWithinItsTime) {
  // Two seconds per silent server keeps the test short and gives the time bounds below their
  // factor.
  setenv("VZ_PLATFORM_BROWSE_TIMEOUT", "2", 1);
  // The unanswering names lead to a relay that takes the connection and then
  // says nothing.
  lab::StallingRelay relay(lab::Seed().dcAddress, 0);
  ASSERT_TRUE(relay.ok());
  auto start = std::chrono::steady_clock::now();
  std::vector<ServerEntry> servers;
  ASSERT_TRUE(BrowseServers(U16(workgroup), servers));
  double took = Since(start);
  // Removed before the checks, so that later tests run with the default wait again.
  unsetenv("VZ_PLATFORM_BROWSE_TIMEOUT");
  auto byName = ByName(servers);
  for (const auto& name : unanswering) EXPECT_FALSE(byName[name].typeKnown) << name;
  for (const auto& name : answering) EXPECT_TRUE(byName[name].typeKnown) << name;
  // Silent servers are expected to cost their full wait one after another. With two of them the
  // call must take at least 3.5 and less than 7 seconds.
  EXPECT_GE(took, 2.0 * unanswering.size() - 0.5);
  EXPECT_LT(took, 2.0 * unanswering.size() + 3.0);
  // Checked while the relay is still in scope, since its end could close the connection and hide
  // one that the probe had kept.
  EXPECT_EQ(lab::EstablishedTo445("127.0.0.1"), 0) << "the probe kept its connection";
}

TEST_F(LiveBrowse, FalsePromptlyWhereNoBrowserAnswers) {
  std::vector<ServerEntry> servers;
  auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(BrowseServers(u"NO-SUCH-GROUP", servers));
  EXPECT_LT(Since(start), 5.0);
  EXPECT_TRUE(servers.empty());

  const char* link = std::getenv("VZ_LAB_WG_LINK");
  if (link == nullptr) GTEST_SKIP() << "no link to the workgroup named";
  {
    lab::ScopedIp down(std::string("link set ") + link + " down",
                       std::string("link set ") + link + " up");
    ASSERT_TRUE(down.ok());
    std::vector<std::u16string> names;
    start = std::chrono::steady_clock::now();
    // A silence, not a refusal.
    vzplat::live::Browsed how = vzplat::live::Browsed::Refused;
    EXPECT_FALSE(BrowseDomains(names, &how));
    EXPECT_EQ(how, vzplat::live::Browsed::NoAnswer);
    how = vzplat::live::Browsed::Refused;
    EXPECT_FALSE(BrowseServers(U16(workgroup), servers, &how));
    EXPECT_EQ(how, vzplat::live::Browsed::NoAnswer);
    EXPECT_LT(Since(start), 5.0);
    EXPECT_TRUE(names.empty());
    EXPECT_TRUE(servers.empty());
  }
  // The browser answers again once the link is back.
  std::vector<std::u16string> names;
  for (int i = 0; i < 40 && !BrowseDomains(names); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
  EXPECT_EQ(names, std::vector<std::u16string>{U16(workgroup)});
}

}  // namespace
