// The trust forest, the network's domains and a domain's servers against the
// lab's two forests, with browsing off (the directories answer), and the same
// questions asked of the simulation loaded with the same seed.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>

#include "lab_seed.h"
#include "nlohmann/json.hpp"
#include "support/records.h"
#include "support/sim.h"
#include "vereroz.h"
#include "vzplatform/control.h"

using nlohmann::json;
using vztest::U8;
using vztest::W;

namespace {

// The six lowest flag bits. The next one, 0x40, is refused as invalid in the test of the forest.
constexpr ULONG kAllTrustFlags = 0x3F;

// The tree of the export, as names, flags and children.
json Forest(const DOMAINTRUSTINFO_LIST* n) {
  json out = json::array();
  for (; n != nullptr; n = n->pNext)
    out.push_back(
        {{"netbios", U8(n->NetbiosDomainName)},
         {"dns", n->DnsDomainName != nullptr ? json(U8(n->DnsDomainName)) : json(nullptr)},
         {"flags", n->Flags},
         {"children", Forest(n->pChildList)}});
  return out;
}

json ForestOfExport() {
  DOMAINTRUSTINFO_LIST* head = nullptr;
  DWORD reserved = 7;
  // Failure gives an object and success an array, so a comparison can't take a failed call for an
  // empty forest.
  if (!GetAllDomainControllerInForest(&head, &reserved)) return {{"result", false}};
  json out = Forest(head);
  DeleteDomainTrustInfoList(&head);
  return out;
}

// The platform's trust records for flags (or the error code).
json Trusts(ULONG flags) {
  PDS_DOMAIN_TRUSTSW records = nullptr;
  ULONG count = 0;
  DWORD r = DsEnumerateDomainTrustsW(nullptr, flags, &records, &count);
  if (r != ERROR_SUCCESS) return {{"error", r}};
  json out = json::array();
  for (ULONG i = 0; i < count; ++i) {
    const DS_DOMAIN_TRUSTSW& t = records[i];
    // Of the SID only its presence is noted. The names are copied to JSON here because the buffer
    // they lie in is freed after the loop.
    out.push_back({{"netbios", U8(t.NetbiosDomainName)},
                   {"dns", t.DnsDomainName != nullptr ? json(U8(t.DnsDomainName)) : json(nullptr)},
                   {"flags", t.Flags},
                   {"parentIndex", t.ParentIndex},
                   {"trustType", t.TrustType},
                   {"trustAttributes", t.TrustAttributes},
                   {"sid", t.DomainSid != nullptr}});
  }
  NetApiBufferFree(records);
  return out;
}

// Takes over the list and frees it, so the caller must not use the head afterwards. A null head
// gives an empty array.
json Names(NETNAME_LIST* head) {
  json out = json::array();
  for (NETNAME_LIST* n = head; n != nullptr; n = n->pNext) out.push_back(U8(n->wszName));
  if (head != nullptr) FreeNetResources(head);
  return out;
}

json Domains() {
  NETNAME_LIST* head = nullptr;
  bool ok = EnumDomains(&head) != 0;
  json names = Names(head);
  // Names has freed the first list, so the pointer is cleared before the second function gets it.
  head = nullptr;
  bool walked = NewEnumDomains(nullptr, &head, 0) != 0;
  return {{"enum", ok}, {"walk", walked}, {"names", names}, {"walked", Names(head)}};
}

json ServerNames(const std::string& domain) {
  NETNAME_LIST* head = nullptr;
  // The result is kept beside the names because a call can succeed with an empty list, as it does
  // when the controller is down.
  bool ok = EnumServers(W(domain).c_str(), &head) != 0;
  return {{"result", ok}, {"names", Names(head)}};
}

// Every server of a domain with its type, read a page of prefMaxLen bytes at a time.
json ServerTypes(const std::string& domain, DWORD prefMaxLen, int* calls) {
  json out = json::object();
  DWORD resume = 0;
  NET_API_STATUS r = 0;
  *calls = 0;
  do {
    LPBYTE buffer = nullptr;
    DWORD read = 0, total = 0;
    r = NetServerEnum(nullptr, 101, &buffer, prefMaxLen, &read, &total, 0xFFFFFFFFu,
                      W(domain).c_str(), &resume);
    ++*calls;
    if (r != NERR_Success && r != ERROR_MORE_DATA) return {{"error", r}};
    auto* info = reinterpret_cast<SERVER_INFO_101*>(buffer);
    for (DWORD i = 0; i < read; ++i) out[U8(info[i].sv101_name)] = info[i].sv101_type;
    if (buffer != nullptr) NetApiBufferFree(buffer);
  } while (r == ERROR_MORE_DATA && *calls < 100);
  return out;
}

class LiveNeighbourhood : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!lab::Seed().ok || !lab::Seed().doc.contains("otherForest"))
      GTEST_SKIP() << "no lab seed (run through lab/check)";
    if (std::string(vzplat::BackendName()) != "live")
      GTEST_SKIP() << "the simulation serves by now";
    setenv("VZ_PLATFORM_BROWSE", "0", 1);
  }
  void TearDown() override {
    unsetenv("VZ_PLATFORM_BROWSE");
    unsetenv("VZ_PLATFORM_DOMAIN");
    EXPECT_EQ(vzplat::OutstandingSummary(), "");
  }
  const lab::SeedFacts& s = lab::Seed();
  const json& other = lab::Seed().doc["otherForest"];
  std::string otherNetbios = other["netbios"];
  std::string otherDns = other["dns"];
  std::string otherDc = other["controller"];
};

TEST_F(LiveNeighbourhood, ForestHoldsBothForestsRootsWithTheirTrustFlags) {
  json tree = ForestOfExport();
  // The flags are sums of the DS_DOMAIN bits: 0x1D is in forest (1), tree root (4), primary (8)
  // and native mode (0x10), and 0x22 is direct outbound (2) and direct inbound (0x20).
  json expected = json::array({
      {{"netbios", s.netbios}, {"dns", s.dns}, {"flags", 0x1D}, {"children", json::array()}},
      {{"netbios", otherNetbios}, {"dns", otherDns}, {"flags", 0x22}, {"children", json::array()}},
  });
  EXPECT_EQ(tree, expected) << tree.dump(1);

  // The records behind it: a forest trust (transitive), the own domain up-level.
  json all = Trusts(kAllTrustFlags);
  ASSERT_TRUE(all.is_array()) << all.dump();
  ASSERT_EQ(all.size(), 2u) << all.dump(1);
  EXPECT_EQ(all[0]["trustType"], 2);
  EXPECT_EQ(all[0]["trustAttributes"], 0);
  EXPECT_EQ(all[1]["trustType"], 2);
  // Only the forest-transitive bit is checked, so other attributes of the trust may be set or not.
  EXPECT_EQ(all[1]["trustAttributes"].get<ULONG>() & 0x8, 0x8u);
  EXPECT_TRUE(all[0]["sid"]);
  EXPECT_TRUE(all[1]["sid"]);

  // The asked flags select.
  struct Case {
    ULONG flags;
    json netbios;
  } cases[] = {
      {DS_DOMAIN_PRIMARY, {s.netbios}},
      {DS_DOMAIN_DIRECT_OUTBOUND, {otherNetbios}},
      {DS_DOMAIN_IN_FOREST | DS_DOMAIN_DIRECT_INBOUND, {s.netbios, otherNetbios}},
  };
  // A record is selected if it has at least one of the asked bits. The last row shows it: the own
  // domain matches by in forest, the other one by direct inbound, and no record has both.
  for (const auto& c : cases) {
    json got = json::array();
    for (const auto& t : Trusts(c.flags)) got.push_back(t["netbios"]);
    EXPECT_EQ(got, c.netbios) << c.flags;
  }
  // Error 1004 is ERROR_INVALID_FLAGS. It comes for a bit outside the known six and also when no
  // flag is given at all.
  EXPECT_EQ(Trusts(0x40), json({{"error", 1004}}));
  EXPECT_EQ(Trusts(0), json({{"error", 1004}}));
}

TEST_F(LiveNeighbourhood, DomainsWithoutBrowsingAreTheDirectorysDomains) {
  json expected = {s.netbios, otherNetbios};
  json got = Domains();
  EXPECT_EQ(got, json({{"enum", true}, {"walk", true}, {"names", expected}, {"walked", expected}}))
      << got.dump();

  // The buffer contract: too small a buffer says what the first entry needs;
  // the end is 259.
  WCHAR provider[260] = {0};
  DWORD size = 260;
  ASSERT_EQ(WNetGetProviderNameW(0x00020000, provider, &size), 0u);
  NETRESOURCEW top{};
  top.lpProvider = provider;
  HANDLE h = nullptr;
  ASSERT_EQ(WNetOpenEnumW(RESOURCE_GLOBALNET, RESOURCETYPE_ANY, 0, &top, &h), 0u);
  alignas(8) unsigned char buffer[4096];
  DWORD count = 0xFFFFFFFFu, bytes = sizeof(NETRESOURCEW);
  EXPECT_EQ(WNetEnumResourceW(h, &count, buffer, &bytes), static_cast<DWORD>(ERROR_MORE_DATA));
  EXPECT_GT(bytes, sizeof(NETRESOURCEW));
  json names = json::array();
  for (;;) {
    count = 1;
    bytes = sizeof buffer;
    DWORD r = WNetEnumResourceW(h, &count, buffer, &bytes);
    if (r == ERROR_NO_MORE_ITEMS) break;
    ASSERT_EQ(r, 0u);
    ASSERT_EQ(count, 1u);
    const auto* nr = reinterpret_cast<const NETRESOURCEW*>(buffer);
    EXPECT_EQ(nr->dwDisplayType, static_cast<DWORD>(RESOURCEDISPLAYTYPE_DOMAIN));
    names.push_back(U8(nr->lpRemoteName));
  }
  EXPECT_EQ(names, expected);
  EXPECT_EQ(WNetCloseEnum(h), 0u);
}

TEST_F(LiveNeighbourhood, ServersOfADirectoryDomainCarryTheirTypes) {
  // Only the other forest's controller offers the file server; reached
  // across the forest trust with the process's own ticket.
  std::string dc = otherDc;
  for (char& c : dc) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_EQ(ServerNames(otherNetbios), json({{"result", true}, {"names", {dc}}}));
  EXPECT_EQ(ServerNames(otherDns), json({{"result", true}, {"names", {dc}}}));

  int calls = 0;
  json types = ServerTypes(otherNetbios, MAX_PREFERRED_LENGTH, &calls);
  EXPECT_EQ(calls, 1);
  ASSERT_TRUE(types.contains(dc)) << types.dump();
  DWORD dcType = types[dc];
  EXPECT_EQ(dcType & (SV_TYPE_SERVER | SV_TYPE_DOMAIN_CTRL), SV_TYPE_SERVER | SV_TYPE_DOMAIN_CTRL);
  for (const auto& c : other["computers"]) {
    std::string name = c["name"];
    ASSERT_TRUE(types.contains(name)) << name;
    DWORD t = types[name];
    EXPECT_EQ(t & (SV_TYPE_SERVER | SV_TYPE_DOMAIN_CTRL), 0u)
        << name << ": nothing answers at its address";
    EXPECT_EQ(t & SV_TYPE_NT, SV_TYPE_NT) << name;
  }
  // One entry a page: 234 and the resume handle give the same list.
  json paged = ServerTypes(otherNetbios, 1, &calls);
  EXPECT_EQ(paged, types);
  EXPECT_EQ(calls, static_cast<int>(types.size()));

  // The own domain: its controller by its account, every seeded computer.
  json own = ServerTypes(s.netbios, MAX_PREFERRED_LENGTH, &calls);
  std::string dc1 = s.doc["domain"]["controller"];
  for (char& c : dc1) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  ASSERT_TRUE(own.contains(dc1)) << own.dump();
  EXPECT_EQ(own[dc1].get<DWORD>() & SV_TYPE_DOMAIN_CTRL, SV_TYPE_DOMAIN_CTRL);
  for (const char* name : {"SALES-PC1", "SHOP-PC1", "RESELL-PC1"})
    EXPECT_TRUE(own.contains(name)) << name;
}

// Seconds a call takes.
template <class F>
double Timed(F&& f) {
  // The steady clock isn't moved by changes to the system time, which could otherwise spoil the
  // limit.
  auto start = std::chrono::steady_clock::now();
  f();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

TEST_F(LiveNeighbourhood, AControllerThatIsDownFailsClearlyWithinTheConnectTime) {
  // Each call tries the one address once: the 5 s connect limit and a little.
  constexpr double kMost = 6.0;
  // A refusing address, and one where nothing answers at all.
  for (const std::string& where : {s.peerAddress, std::string("10.213.0.99")}) {
    SCOPED_TRACE(where);
    setenv("VZ_PLATFORM_DOMAIN", where.c_str(), 1);
    EXPECT_LT(Timed([] {
                EXPECT_EQ(Trusts(kAllTrustFlags), json({{"error", ERROR_NO_LOGON_SERVERS}}));
              }),
              kMost);
    EXPECT_LT(Timed([] { EXPECT_EQ(ForestOfExport(), json({{"result", false}})); }), kMost);
    EXPECT_LT(Timed([] {
                vztest::RecordCapture records;
                NETNAME_LIST* head = nullptr;
                EXPECT_FALSE(EnumDomains(&head));
                EXPECT_TRUE(records.Mentions("No browse service answered"))
                    << "the reason reaches the record";
              }),
              kMost);
    EXPECT_LT(Timed([] {
                EXPECT_EQ(ServerNames(""), json({{"result", true}, {"names", json::array()}}));
              }),
              kMost);
  }
}

// Last: it hands the process over to the simulation.
TEST_F(LiveNeighbourhood, SameSeedInTheSimulationGivesTheSameForestDomainsAndServers) {
  const char* simPath = std::getenv("VZ_LAB_SIM");
  if (simPath == nullptr) GTEST_SKIP() << "no simulated description of the seed";
  auto ask = [&]() {
    json out;
    out["forest"] = ForestOfExport();
    json trusts = Trusts(kAllTrustFlags);
    for (auto& t : trusts) t.erase("sid");
    out["trusts"] = trusts;
    out["domains"] = Domains();
    int calls = 0;
    for (const std::string& d : {s.netbios, otherNetbios}) {
      out["servers"][d] = ServerNames(d);
      out["types"][d] = ServerTypes(d, MAX_PREFERRED_LENGTH, &calls);
    }
    return out;
  };
  json live = ask();
  std::string error;
  ASSERT_TRUE(vzplat::LoadNetworkFile(simPath, &error)) << error;
  json sim = ask();
  for (const char* part : {"forest", "trusts", "domains", "servers", "types"})
    EXPECT_EQ(json::diff(live[part], sim[part]), json::array())
        << part << "\nlive: " << live[part].dump();
}

}  // namespace
