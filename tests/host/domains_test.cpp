// Domain and workgroup lists: EnumDomains, NewEnumDomains, FreeNetResources.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "support/sim.h"

using vztest::Rec;
using vztest::U8;
using vztest::W;

namespace {

constexpr uint32_t kError = VANTREL_LEVEL_ERROR, kInfo = VANTREL_LEVEL_INFO,
                   kWarning = VANTREL_LEVEL_WARNING;
// Must equal the provider name written inside Network(), because a Container built from it is
// looked up by that name.
const char* const kLanMan = "Microsoft Windows Network";

// The LanMan network with the given entries (and further members of the
// provider, or of the section before its providers); the web client's network
// holds a domain of its own that must never be listed.
std::string Network(const std::string& lanmanEntries, const std::string& lanmanExtra = "",
                    const std::string& sectionExtra = "") {
  // The two extras are spliced in as raw text, so they carry their own commas: sectionExtra ends
  // with one, as in "failures": {"enumerate": 53}, while lanmanExtra begins with one because it
  // follows the closing bracket of the entries.
  return std::string(R"({"network": {)") + sectionExtra + R"("providers": [
    {"name": "Microsoft Windows Network", "netType": "0x00020000", "entries": [)" +
         lanmanEntries + "]" + lanmanExtra + R"(},
    {"name": "Web Client Network", "netType": "0x002E0000", "entries": [{"name": "DAVZONE"}]}]}})";
}

// Three domains and a server.
const char* const kEntries =
    R"({"name": "CORP"}, {"name": "LAB"}, {"name": "\\\\PRINTGW", "displayType": "server"}, {"name": "WORKGROUP"})";

const Rec kCalled{kInfo, "Enum Domains", "Called..."};
const Rec kSuccessful{kInfo, "Enum Domains", "Successful."};
const Rec kStart{kInfo, "Enum Domains", "Start."};
// Logged once for each node added, so counting these counts the nodes. Texts are compared as whole
// strings, so this must stay letter for letter what the library logs.
const Rec kNode{kInfo, "Enum Domains:", "Doamins..."};
// Expected when the very first node of an empty list cannot be allocated. A node that would follow
// others gives kLaterNoMemory, which differs in both source and text.
const Rec kFirstNoMemory{kError, "Enum Domains", "Not Enough Memory"};
const Rec kLaterNoMemory{kError, "EnumDomains", "Error: Not Enough Memory"};

std::vector<Rec> Seq(std::initializer_list<Rec> head, int nodes = 0,
                     std::initializer_list<Rec> tail = {}) {
  std::vector<Rec> out(head);
  out.insert(out.end(), static_cast<size_t>(nodes), kNode);
  out.insert(out.end(), tail);
  return out;
}

// The names of a list, checking every node is a domain.
std::vector<std::string> Names(const NETNAME_LIST* p) {
  std::vector<std::string> out;
  for (; p != nullptr; p = p->pNext) {
    uint16_t kind = p->wNameType;  // a copy: the field is packed
    // EXPECT rather than ASSERT, because ASSERT returns without a value and cannot be used in a
    // function that returns one. The walk goes on, so the caller still gets all the names to
    // compare.
    EXPECT_EQ(kind, NETNAME_DOMAIN);
    out.push_back(U8(p->wszName));
  }
  return out;
}

// The NETRESOURCEW of a provider's network, with storage for its name.
struct Container {
  explicit Container(const char* provider) : provider_(W(provider)) {
    nr.lpProvider = &provider_[0];
  }
  vztest::WString provider_;
  NETRESOURCEW nr{};
};

class Domains : public vztest::SimTest {
 protected:
  // Every test starts with the three domains and the server. A test that needs another network
  // calls LoadNetwork again, which replaces this one.
  void SetUp() override { LoadNetwork(Network(kEntries)); }

  // Releases what a call left in the head variable.
  void Release(NETNAME_LIST** head) {
    // An empty list is skipped because FreeNetResources answers false for null, which would fail
    // the expectation. Tests can therefore call Release after a failed call as well.
    if (*head != nullptr) {
      EXPECT_TRUE(FreeNetResources(*head));
    }
    *head = nullptr;
  }

  // A member of the fixture, so each test gets a new capture. Tests that make several calls use
  // Clear() between them to compare only the latest records.
  vztest::RecordCapture records;
};

TEST_F(Domains, EnumDomainsListsEveryEntryOfTheLanManNetworkInOrder) {
  NETNAME_LIST* stale = nullptr;
  ASSERT_TRUE(EnumDomains(&stale));
  NETNAME_LIST* head = stale;  // cleared on entry, not released: the test still owns it
  ASSERT_TRUE(EnumDomains(&head));
  // The first list is still allocated, so the second cannot lie at the same address; equal
  // pointers would mean the old list was handed back.
  EXPECT_NE(head, stale);
  // The server is expected too: EnumDomains does not filter by display type, whereas
  // NewEnumDomains leaves \\PRINTGW out.
  EXPECT_EQ(Names(head), (std::vector<std::string>{"CORP", "LAB", "\\\\PRINTGW", "WORKGROUP"}));
  std::vector<Rec> once = Seq({kCalled}, 4, {kSuccessful});
  std::vector<Rec> twice = once;
  // Inserts from the separate vector once, since inserting a vector's own range into itself is
  // undefined.
  twice.insert(twice.end(), once.begin(), once.end());
  EXPECT_EQ(records.Records(), twice);
  auto full = records.Full();
  EXPECT_EQ(full[0].module, "vereroz");
  EXPECT_EQ(full[0].file, "vereroz.cpp");
  EXPECT_FALSE(full[0].wide);
  // Both lists are still held at this point. The tests pass false whenever a list may be
  // outstanding and use the plain call where nothing should be.
  ExpectBalanced(false);
  Release(&head);
  Release(&stale);
}

TEST_F(Domains, MissingHeadVariableIsRefused) {
  EXPECT_FALSE(EnumDomains(nullptr));
  EXPECT_TRUE(records.Records().empty());
  EXPECT_FALSE(NewEnumDomains(nullptr, nullptr, 0));
  // EnumDomains refuses a null head before it logs anything, while NewEnumDomains logs Start
  // first, so exactly one record is expected. The call count below shows that neither got as far
  // as opening an enumeration.
  EXPECT_EQ(records.Records(), std::vector<Rec>{kStart});
  EXPECT_EQ(vzplat::CallCount("WNetOpenEnumW"), 0);
  EXPECT_FALSE(FreeNetResources(nullptr));
  // Still the single Start from above: freeing null is refused without a record.
  EXPECT_EQ(records.Records().size(), 1u);
}

TEST_F(Domains, EnumDomainsFailuresLeaveNoList) {
  const std::string extendedOpen =
      R"(, "failures": {"open": {"code": 1208, "extended": {"code": 1311, "text": "No logon servers.", "provider": "LanMan"}}})";
  const std::string extendedRead =
      R"(, "failures": {"enumerate": {"code": 1208, "extended": {"code": 64, "text": "Gone.", "provider": "LanMan"}}})";
  struct Case {
    const char* what;
    std::string network;
    const char* faultOp;
    DWORD faultCode;
    bool ok;
    std::vector<Rec> recs;
  };
  const Case cases[] = {
      {"no provider name",
       Network(kEntries),
       "WNetGetProviderNameW",
       ERROR_NO_NETWORK,
       false,
       {kCalled, {kError, "Enum Domains", "WNetGetProviderNameW Failed."}}},
      {"open refused",
       Network(kEntries, extendedOpen),
       nullptr,
       0,
       false,
       {kCalled,
        {kError, "Enum Domains",
         "Enum Domains:WNetOpenEnumW Failed (Err -> No logon servers.) (Des -> LanMan)"}}},
      {"read refused",
       Network(kEntries, R"(, "failures": {"enumerate": 5})"),
       nullptr,
       0,
       false,
       {kCalled, {kError, "Enum Domains", "WNetEnumResourceW Failed (Err -> 5)"}}},
      {"read refused, extended",
       Network(kEntries, extendedRead),
       nullptr,
       0,
       false,
       {kCalled,
        {kError, "Enum Domains", "WNetEnumResourceW Failed (Err -> 1208)"},
        {kError, "Enum Domains:", "Extended error (64), ErrorBuf (Gone.), MsgBuff (LanMan)"}}},
      {"nothing to read", Network(""), nullptr, 0, true, {kCalled, kSuccessful}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    LoadNetwork(c.network);
    if (c.faultOp != nullptr) vzplat::PlanFault(c.faultOp, 1, c.faultCode);
    records.Clear();
    NETNAME_LIST* head = reinterpret_cast<NETNAME_LIST*>(&head);  // any old value
    EXPECT_EQ(EnumDomains(&head), c.ok);
    EXPECT_EQ(head, nullptr);
    EXPECT_EQ(records.Records(), c.recs);
    ExpectBalanced();
  }
}

TEST_F(Domains, EnumDomainsOutOfMemoryAtEveryAllocation) {
  int failed = vztest::SweepAllocations([&](int n) {
    SCOPED_TRACE(n);
    records.Clear();
    NETNAME_LIST* head = nullptr;
    bool ok = EnumDomains(&head);
    if (n > 5) {
      EXPECT_TRUE(ok);
      Release(&head);
      return;
    }
    EXPECT_FALSE(ok);
    EXPECT_EQ(head, nullptr);
    // One branch each: the temporaries of a chain of ?: read as maybe
    // uninitialised to an optimising GCC.
    std::vector<Rec> want;
    if (n == 1)
      want = Seq({kCalled, {kError, "Enum Domains", "NETRESOURCEW Not enough memory."}});
    else if (n == 2)
      want = Seq({kCalled, kFirstNoMemory});
    else
      want = Seq({kCalled}, n - 2, {kLaterNoMemory});
    EXPECT_EQ(records.Records(), want);
    ExpectBalanced();
  });
  EXPECT_EQ(failed, 5);  // the buffer, then each of the four nodes
}

// Names the node cannot hold whole, and entries without a name, are skipped
// with a warning; a name of 259 characters fills the node exactly.
TEST_F(Domains, NamesAtAndBeyondTheNodesCapacity) {
  const std::string fits(259, 'F'), over(260, 'O');
  LoadNetwork(Network(R"({"name": ")" + fits + R"("}, {"name": ")" + over +
                      R"("}, {"name": null}, {"name": "AFTER"})"));
  const std::vector<Rec> middle = {
      kNode,
      {kWarning, "Enum Domains:", "Name longer than 259 characters skipped: " + over},
      {kWarning, "Enum Domains:", "Entry without a name skipped."},
      kNode};
  Container lanman(kLanMan);
  struct Case {
    const char* what;
    std::function<bool(NETNAME_LIST**)> call;
    std::vector<Rec> before, after;
  };
  const Case cases[] = {
      {"EnumDomains",
       [](NETNAME_LIST** h) { return EnumDomains(h) != 0; },
       {kCalled},
       {kSuccessful}},
      {"NewEnumDomains",
       [&](NETNAME_LIST** h) { return NewEnumDomains(&lanman.nr, h, 1) != 0; },
       {kStart},
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    records.Clear();
    NETNAME_LIST* head = nullptr;
    ASSERT_TRUE(c.call(&head));
    EXPECT_EQ(Names(head), (std::vector<std::string>{fits, "AFTER"}));
    WCHAR last = head->wszName[258], terminator = head->wszName[259];
    EXPECT_EQ(last, static_cast<WCHAR>('F'));
    EXPECT_EQ(terminator, static_cast<WCHAR>(0));
    std::vector<Rec> want = c.before;
    want.insert(want.end(), middle.begin(), middle.end());
    want.insert(want.end(), c.after.begin(), c.after.end());
    EXPECT_EQ(records.Records(), want);
    Release(&head);
  }
}

// ---- NewEnumDomains ----

TEST_F(Domains, FromTheTopListsTheDomainsOfTheLanManNetworkOnly) {
  NETNAME_LIST* head = nullptr;
  // A null container starts at the top of the network and the flag 0 takes no domains there. The
  // names come from a nested call that enters the LanMan network with the flag at 1.
  ASSERT_TRUE(NewEnumDomains(nullptr, &head, 0));
  EXPECT_EQ(Names(head), (std::vector<std::string>{"CORP", "LAB", "WORKGROUP"}));
  // One Start for the top and one for the LanMan network. The web client's network is not entered,
  // so it adds neither a Start nor DAVZONE, and the server adds no node.
  EXPECT_EQ(records.Records(), Seq({kStart, kStart}, 3));
  ExpectBalanced(false);
  Release(&head);
}

TEST_F(Domains, DomainsAreTakenOnlyWhenAskedWithOne) {
  Container lanman(kLanMan);
  struct Case {
    uint32_t add;
    std::vector<std::string> names;
  };
  // The flag is compared with exactly 1, not tested for being non-zero: 2 and 0xFFFFFFFF take
  // nothing. Taking nothing is still a success, and the head stays null.
  const Case cases[] = {{0, {}}, {1, {"CORP", "LAB", "WORKGROUP"}}, {2, {}}, {0xFFFFFFFF, {}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.add);
    NETNAME_LIST* head = nullptr;
    EXPECT_TRUE(NewEnumDomains(&lanman.nr, &head, c.add));
    EXPECT_EQ(Names(head), c.names);
    Release(&head);
  }
}

TEST_F(Domains, LaterCallsAppendAfterTheNamesHeld) {
  Container web("Web Client Network");
  NETNAME_LIST* head = nullptr;
  ASSERT_TRUE(NewEnumDomains(nullptr, &head, 0));
  NETNAME_LIST* first = head;
  ASSERT_TRUE(NewEnumDomains(&web.nr, &head, 1));
  ASSERT_TRUE(NewEnumDomains(nullptr, &head, 0));
  EXPECT_EQ(head, first);
  EXPECT_EQ(Names(head), (std::vector<std::string>{"CORP", "LAB", "WORKGROUP", "DAVZONE", "CORP",
                                                   "LAB", "WORKGROUP"}));
  Release(&head);
}

TEST_F(Domains, TheLanManNetworkIsFoundWithoutRegardToCase) {
  // The name has to match whole but in either case: "Networks", one letter longer, is not entered,
  // and the mixed-case entry is. The LanMan provider itself has no entries, so INNER can only come
  // from the network nested in Gateway. OUTER is not taken because the flag is 0.
  LoadNetwork(R"({"network": {"providers": [
    {"name": "Microsoft Windows Network", "netType": "0x00020000"},
    {"name": "Gateway", "netType": "0x00440000", "entries": [
      {"name": "Microsoft Windows Networks", "displayType": "network", "entries": [{"name": "NOT"}]},
      {"name": "MICROSOFT windows NETWORK", "displayType": "network", "entries": [{"name": "INNER"}]},
      {"name": "OUTER"}]}]}})");
  Container gateway("Gateway");
  NETNAME_LIST* head = nullptr;
  ASSERT_TRUE(NewEnumDomains(&gateway.nr, &head, 0));
  EXPECT_EQ(Names(head), std::vector<std::string>{"INNER"});
  EXPECT_EQ(records.Records(), Seq({kStart, kStart}, 1));
  Release(&head);
}

TEST_F(Domains, ANetworkThatListsItselfIsSkipped) {
  LoadNetwork(
      Network(R"({"name": "CORP"}, {"name": "Microsoft Windows Network", "displayType": "network"},
                         {"name": "LAB"})"));
  const Rec skipped{kWarning, "Enum Domains:",
                    "Network already on the way down skipped: Microsoft Windows Network"};
  Container byProvider(kLanMan);
  vztest::WString name = W("MICROSOFT WINDOWS NETWORK");
  Container byName("");
  byName.nr.lpProvider = nullptr;
  byName.nr.lpRemoteName = &name[0];
  struct Case {
    const char* what;
    NETRESOURCEW* start;
    uint32_t add;
    std::vector<Rec> records;
  } cases[] = {
      {"from the top", nullptr, 0, {kStart, kStart, kNode, skipped, kNode}},
      {"from the network named by its provider",
       &byProvider.nr,
       1,
       {kStart, kNode, skipped, kNode}},
      {"from the network named by its name", &byName.nr, 1, {kStart, kNode, skipped, kNode}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    records.Clear();
    NETNAME_LIST* head = nullptr;
    ASSERT_TRUE(NewEnumDomains(c.start, &head, c.add));
    EXPECT_EQ(Names(head), (std::vector<std::string>{"CORP", "LAB"}));
    EXPECT_EQ(records.Records(), c.records);
    ExpectBalanced(false);
    Release(&head);
  }
}

TEST_F(Domains, NewEnumDomainsFailuresEndTheWalk) {
  const Rec failed53{kError, "Enum Domains:", "WNetOpenEnumW failed (Err -> 53)"};
  const Rec failed1208{kError, "Enum Domains:", "WNetOpenEnumW failed (Err -> 1208)"};
  const Rec extended{kError, "Enum Domains:",
                     "Extended error (1311), ErrorBuf (No logon servers.), MsgBuff (LanMan)"};
  const std::string ext =
      R"({"code": 1208, "extended": {"code": 1311, "text": "No logon servers.", "provider": "LanMan"}})";
  const std::vector<std::string> all = {"CORP", "LAB", "WORKGROUP"};
  struct Case {
    const char* what;
    std::string network;
    const char* container;  // provider whose network is enumerated; none: the top
    const char* faultOp;
    int faultNth;
    bool ok;
    std::vector<std::string> names;
    std::vector<Rec> recs;
  };
  const Case cases[] = {
      {"top refuses to open",
       Network(kEntries, "", R"("failures": {"open": )" + ext + "}, "),
       nullptr,
       nullptr,
       0,
       false,
       {},
       {kStart, failed1208, extended}},
      {"top refuses to be read",
       Network(kEntries, "", R"("failures": {"enumerate": 53}, )"),
       nullptr,
       nullptr,
       0,
       false,
       {},
       {kStart, failed53}},
      {"LanMan network refuses to open",
       Network(kEntries, R"(, "failures": {"open": 53})"),
       nullptr,
       nullptr,
       0,
       false,
       {},
       {kStart, kStart, failed53}},
      {"LanMan network refuses to be read",
       Network(kEntries, R"(, "failures": {"enumerate": )" + ext + "}"),
       nullptr,
       nullptr,
       0,
       false,
       {},
       {kStart, kStart, failed1208, extended}},
      {"inner close fails", Network(kEntries), nullptr, "WNetCloseEnum", 1, false, all,
       Seq({kStart, kStart}, 3)},
      {"outer close fails", Network(kEntries), nullptr, "WNetCloseEnum", 2, false, all,
       Seq({kStart, kStart}, 3)},
      {"close fails on an empty network",
       Network(""),
       kLanMan,
       "WNetCloseEnum",
       1,
       false,
       {},
       {kStart}},
      {"nothing to read", Network(""), kLanMan, nullptr, 0, true, {}, {kStart}},
      {"entries after a failed descent are not looked at",
       R"({"network": {"providers": [{"name": "Microsoft Windows Network", "netType": "0x00020000"},
          {"name": "Gateway", "netType": "0x00440000", "entries": [
            {"name": "Microsoft Windows Network", "displayType": "network", "failures": {"open": 53}},
            {"name": "LATER"}]}]}})",
       "Gateway",
       nullptr,
       0,
       false,
       {},
       {kStart, kStart, failed53}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    LoadNetwork(c.network);
    if (c.faultOp != nullptr) vzplat::PlanFault(c.faultOp, c.faultNth, ERROR_INVALID_HANDLE);
    records.Clear();
    Container container(c.container == nullptr ? "" : c.container);
    NETNAME_LIST* head = nullptr;
    EXPECT_EQ(NewEnumDomains(c.container == nullptr ? nullptr : &container.nr, &head,
                             c.container == nullptr ? 0 : 1),
              c.ok);
    EXPECT_EQ(Names(head), c.names);
    EXPECT_EQ(records.Records(), c.recs);
    ExpectBalanced(false);
    Release(&head);
  }
}

// Every allocation of a walk from the top fails in turn, once into an empty
// head variable and once into one that already holds names: a node after the
// first takes the whole list, earlier names included.
TEST_F(Domains, NewEnumDomainsOutOfMemoryAtEveryAllocation) {
  Container lanman(kLanMan);
  for (bool held : {false, true}) {
    SCOPED_TRACE(held ? "names held" : "empty head");
    int failed = vztest::SweepAllocations([&](int n) {
      SCOPED_TRACE(n);
      NETNAME_LIST* head = nullptr;
      if (held) {
        // The sweep has already armed failure n. It is switched off while the list to be held is
        // built and armed again afterwards, so that n counts only the allocations of the call
        // under test.
        vzplat::PlanAllocationFailure(0);
        ASSERT_TRUE(NewEnumDomains(&lanman.nr, &head, 1));
        vzplat::PlanAllocationFailure(n);
      }
      records.Clear();
      bool ok = NewEnumDomains(nullptr, &head, 0);
      ExpectBalanced(false);
      if (n > 5) {
        EXPECT_TRUE(ok);
        // Three names from this walk, plus the three held before it.
        EXPECT_EQ(Names(head).size(), held ? 6u : 3u);
        Release(&head);
        return;
      }
      EXPECT_FALSE(ok);
      std::vector<Rec> want;
      // Allocation 1 is the buffer for the top and 2 the one for the LanMan network, hence one or
      // two Starts. No node has been touched yet, so names held earlier survive.
      if (n <= 2) {  // a buffer at either depth: no record of its own
        want = n == 1 ? Seq({kStart}) : Seq({kStart, kStart});
        const std::vector<std::string> kept = {"CORP", "LAB", "WORKGROUP"};
        EXPECT_EQ(Names(head), held ? kept : std::vector<std::string>());
      } else {
        // Allocations 3 to 5 are the nodes. The first-node text applies only when the list was
        // empty; with names held, even n = 3 is a later node. At n = 5 two kNode records come
        // before the failure.
        want = (n == 3 && !held) ? Seq({kStart, kStart, kFirstNoMemory})
                                 : Seq({kStart, kStart}, n - 3, {kLaterNoMemory});
        EXPECT_EQ(head, nullptr);
      }
      EXPECT_EQ(records.Records(), want);
      Release(&head);
      // With the list released nothing may remain, so this is the full check rather than the one
      // made while names were held.
      ExpectBalanced();
    });
    EXPECT_EQ(failed, 5);  // two buffers, three nodes
  }
}

// The built-in network is the console's demo: both exports must find its
// LanMan domains and workgroups there.
TEST_F(Domains, TheBuiltInNetworkShowsItsDomains) {
  std::string error;
  ASSERT_TRUE(vzplat::LoadDefaultNetwork(&error)) << error;
  NETNAME_LIST* listed = nullptr;
  NETNAME_LIST* walked = nullptr;
  ASSERT_TRUE(EnumDomains(&listed));
  ASSERT_TRUE(NewEnumDomains(nullptr, &walked, 0));
  // Keeps the comparison below from passing with two empty lists, and lets the example network
  // grow.
  EXPECT_GE(Names(listed).size(), 5u);
  // EnumDomains lists every entry and NewEnumDomains only domains, so this holds only while the
  // built-in LanMan network has nothing but domains directly under it.
  EXPECT_EQ(Names(walked), Names(listed));
  Release(&listed);
  Release(&walked);
}

TEST_F(Domains, FreeNetResourcesReleasesEveryNode) {
  NETNAME_LIST* head = nullptr;
  ASSERT_TRUE(NewEnumDomains(nullptr, &head, 0));
  ASSERT_TRUE(NewEnumDomains(nullptr, &head, 0));
  // Two walks of three names each, one library heap block per node.
  EXPECT_EQ(vzplat::Outstanding(vzplat::Resource::LibraryHeap), 6);
  records.Clear();
  EXPECT_TRUE(FreeNetResources(head));
  EXPECT_EQ(vzplat::Outstanding(vzplat::Resource::LibraryHeap), 0);
  EXPECT_TRUE(records.Records().empty());
}

}  // namespace
