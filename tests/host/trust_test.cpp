// The trust forest: nodes, their removal and release, the forest walk, and
// the simulated trust enumeration under it.
#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "core/trusts.h"
#include "support/recs.h"
#include "support/sim.h"
#include "trusts.h"
#include "vantrel.h"

using vztest::Rec;
using vztest::RecordCapture;
using vztest::Recs;
using vztest::U8;
using vztest::W;

using namespace vztest::levels;

namespace {

DOMAINTRUSTINFO_LIST* const kUntouched =
    reinterpret_cast<DOMAINTRUSTINFO_LIST*>(uintptr_t{0x5A5A5A50});

// One reported domain; a null dns (or netbios) is a record without that name.
struct Dom {
  const char* netbios;
  const char* dns;
  // DS_DOMAIN_* bits: 1 in forest, 2 direct outbound, 4 tree root, 8 primary, 0x10 native mode,
  // 0x20 direct inbound. So 0x37 is an in-forest tree root with trusts both ways, 0x19 the primary
  // domain below a root, 0x11 a plain in-forest child and 0x22 a domain outside with trusts both
  // ways.
  unsigned flags;
  // Position of the parent in the list given to Network, counted from 0. It is written for roots
  // too, where the tree builder does not use it: a root is picked by its flags.
  unsigned parentIndex;
};

std::string Quoted(const char* s) { return s == nullptr ? "null" : "\"" + std::string(s) + "\""; }

std::string Network(std::initializer_list<Dom> domains) {
  std::string out = R"({"trusts": {"domains": [)";
  const char* sep = "";
  for (const Dom& d : domains) {
    out += sep;
    out += "{\"netbios\": " + Quoted(d.netbios) + ", \"dns\": " + Quoted(d.dns) +
           ", \"flags\": " + std::to_string(d.flags) +
           ", \"parentIndex\": " + std::to_string(d.parentIndex) + "}";
    sep = ", ";
  }
  return out + "]}}";
}

// "NAME#index{children} NEXT#index ..."
std::string Shape(const DOMAINTRUSTINFO_LIST* n) {
  std::string out;
  for (; n != nullptr; n = n->pNext) {
    if (!out.empty()) out += ' ';
    out += U8(n->NetbiosDomainName) + "#" + std::to_string(n->dwIndex);
    // Children go in braces right after their parent, so {EMEA#1 AMER#2} after CORP#0 reads as two
    // siblings one level down. The number is dwIndex, which need not follow the order of the list.
    if (n->pChildList != nullptr) out += "{" + Shape(n->pChildList) + "}";
  }
  return out;
}

// Every node of a tree carries only what the library copies.
void ExpectOnlyCopiedFields(const DOMAINTRUSTINFO_LIST* n) {
  for (; n != nullptr; n = n->pNext) {
    SCOPED_TRACE(U8(n->NetbiosDomainName));
    EXPECT_NE(n->NetbiosDomainName, nullptr);
    // The simulated enumeration answers a nonzero TrustType and a non-null SID (see TrustSim), so
    // a zero or null here shows that the field was left out of the copy and was not just empty at
    // the source.
    EXPECT_EQ(n->TrustType, 0u);
    EXPECT_EQ(n->TrustAttributes, 0u);
    EXPECT_EQ(n->DomainSid, nullptr);
    const VEREROZ_GUID zero{};
    EXPECT_EQ(std::memcmp(&n->DomainGuid, &zero, sizeof zero), 0);
    ExpectOnlyCopiedFields(n->pChildList);
  }
}

const DOMAINTRUSTINFO_LIST* Find(const DOMAINTRUSTINFO_LIST* n, const char* netbios) {
  for (; n != nullptr; n = n->pNext) {
    if (U8(n->NetbiosDomainName) == netbios) return n;
    if (const auto* c = Find(n->pChildList, netbios)) return c;
  }
  return nullptr;
}

bool Has(const std::vector<Rec>& recs, const Rec& r) {
  for (const Rec& x : recs)
    if (x == r) return true;
  return false;
}

// The last n records (all of them when there are fewer).
Recs Last(const Recs& recs, size_t n) {
  return n >= recs.size() ? recs : Recs(recs.end() - static_cast<long>(n), recs.end());
}

class TrustForest : public vztest::SimTest {
 protected:
  // A call that fails leaves the tree variable alone and clears the reserved
  // word; answers its records.
  Recs RunFailing() {
    DOMAINTRUSTINFO_LIST* tree = kUntouched;
    uint32_t reserved = 3;
    RecordCapture rc;
    EXPECT_EQ(GetAllDomainControllerInForest(&tree, &reserved), 0);
    EXPECT_EQ(tree, kUntouched);
    EXPECT_EQ(reserved, 0u);
    return rc.Records();
  }
};

// R the forest root, C1 the computer's domain and C2 children of R, X outside
// with a two-way trust.
const std::string kWorkedExample = Network({
    {"CORP", "corp.example", 0x37, 0},
    {"EMEA", "emea.corp.example", 0x19, 0},
    {"AMER", "amer.corp.example", 0x11, 0},
    {"PARTNER", "partner.example", 0x22, 0},
});

TEST_F(TrustForest, WorkedExampleBuildsTheTreeWithItsWholeRecordSequence) {
  LoadNetwork(kWorkedExample);
  DOMAINTRUSTINFO_LIST* tree = kUntouched;
  uint32_t reserved = 0xDEADBEEF;
  RecordCapture rc;
  ASSERT_EQ(GetAllDomainControllerInForest(&tree, &reserved), 1);
  EXPECT_EQ(reserved, 0u);
  EXPECT_EQ(Shape(tree), "CORP#0{EMEA#1 AMER#2} PARTNER#3");
  ExpectOnlyCopiedFields(tree);
  const auto* emea = Find(tree, "EMEA");
  ASSERT_NE(emea, nullptr);
  EXPECT_EQ(U8(emea->DnsDomainName), "emea.corp.example");
  EXPECT_EQ(emea->Flags, 0x19u);
  EXPECT_EQ(emea->ParentIndex, 0u);
  EXPECT_EQ(tree->pNext->Flags, 0x22u);

  const char* GA = "GetAllDomainControllerInForest";
  const char* GT = "GetTrustedDomains";
  const char* FI = "FillDomainTrustInfo";
  const char* GR = "GetTrusedRootDomains";
  const char* FR = "FillDomainTrustInfoRoot";
  const char* DN = "DeleteDomainTrustNode";
  const char* CT = "CreateTrustedDomainTree";
  const char* DL = "DeleteDomainTrustInfoList";
  std::vector<Rec> expected = {
      {I, GA, "Start"},
      {I, GT, "Start"},
      {I, GT, "Total Trusted Domain found: 4"},
      {I, GT, "Found TRUSTED DOMAIN: corp.example"},
      {I, FI, "Start"},
      {I, FI, "Exit"},
      {I, GT, "Found TRUSTED DOMAIN: emea.corp.example"},
      {I, FI, "Start"},
      {I, FI, "Exit"},
      {I, GT, "Found TRUSTED DOMAIN: amer.corp.example"},
      {I, FI, "Start"},
      {I, FI, "Exit"},
      {I, GT, "Found TRUSTED DOMAIN: partner.example"},
      {I, FI, "Start"},
      {I, FI, "Exit"},
      {I, GT, "Exit"},
      {I, GR, "Start"},
      {I, GR, "ROOT domain corp.example found"},
      {I, FR, "Start"},
      {I, FR, "Exit"},
      {I, DN, "Entry"},
      {I, DN, "Root node Is deleted"},
      {I, DN, "Exit"},
      {I, GR, "ROOT domain partner.example found"},
      {I, FR, "Start"},
      {I, FR, "Exit"},
      {I, DN, "Entry"},
      {I, DN, "next node is deleted"},
      {I, DN, "Exit"},
      {I, GR, "Exit"},
      {I, CT, "Start."},
      {I, CT, "Checking for Parent Domain: corp.example"},
      {I, CT, "Current Child Domain: emea.corp.example"},
      {I, CT, "Found Child: emea.corp.example for Parent Domain: corp.example"},
      {I, FR, "Start"},
      {I, FR, "Exit"},
      {I, CT, "Current Child Domain: amer.corp.example"},
      {I, CT, "Found Child: amer.corp.example for Parent Domain: corp.example"},
      {I, FR, "Start"},
      {I, FR, "Exit"},
      {I, CT, "Calling CreateTrustedDomainTree for Child: emea.corp.example"},
      {I, CT, "Start."},
      {I, CT, "Checking for Parent Domain: emea.corp.example"},
      {I, CT, "Current Child Domain: emea.corp.example"},
      {I, CT, "Current Child Domain: amer.corp.example"},
      {I, CT, "Checking for Parent Domain: amer.corp.example"},
      {I, CT, "Current Child Domain: emea.corp.example"},
      {I, CT, "Current Child Domain: amer.corp.example"},
      {I, CT, "Exit"},
      {I, CT, "Checking for Parent Domain: partner.example"},
      {I, CT, "Current Child Domain: emea.corp.example"},
      {I, CT, "Current Child Domain: amer.corp.example"},
      {I, CT, "Exit"},
      {I, DL, "Start"},
      {I, DL, "Exit."},
      {I, GA, "Exit"},
  };
  EXPECT_EQ(rc.Records(), expected);
  // Beside the library's records, only the platform's kind of each trust.
  size_t kinds = 0;
  for (const auto& f : rc.Full()) {
    if (f.module == "vzplatform" && f.rec.label == "TrustKind") {
      ++kinds;
      continue;
    }
    EXPECT_EQ(f.module, "vereroz");
    EXPECT_EQ(f.file, "instads.cpp");
    EXPECT_FALSE(f.wide);
  }
  EXPECT_EQ(kinds, 4u);
  EXPECT_EQ(vzplat::CallCount("DsEnumerateDomainTrustsW"), 1);
  EXPECT_EQ(vzplat::OutstandingSummary(), "");  // the array went back

  rc.Clear();
  DeleteDomainTrustInfoList(&tree);
  EXPECT_EQ(tree, nullptr);
  EXPECT_EQ(
      rc.Records(),
      (std::vector<Rec>{{I, DL, "Start"}, {I, DL, "Start"}, {I, DL, "Exit."}, {I, DL, "Exit."}}));
}

TEST_F(TrustForest, ShapesFollowFlagsAndParentIndexes) {
  struct Case {
    const char* what;
    std::string network;
    const char* shape;
  };
  const Case cases[] = {
      {"one-domain forest", Network({{"SOLO", "solo.example", 0x1D, 0}}), "SOLO#0"},
      {"second tree root with its own children",
       Network({{"CORP", "corp.example", 0x37, 0},
                {"LAB", "lab.example", 0x15, 0},
                {"EMEA", "emea.corp.example", 0x19, 0},
                {"TEST", "test.lab.example", 0x11, 1},
                {"DEV", "dev.lab.example", 0x11, 1}}),
       "CORP#0{EMEA#2} LAB#1{TEST#3 DEV#4}"},
      {"outside domains with one direction each",
       Network({{"CORP", "corp.example", 0x1D, 0},
                {"INBOUND", "in.example", 0x20, 0},
                {"OUTBOUND", "out.example", 0x02, 0}}),
       "CORP#0 INBOUND#1 OUTBOUND#2"},
      {"in-forest domain with direct trusts is no root",
       Network({{"CORP", "corp.example", 0x15, 0}, {"EMEA", "emea.corp.example", 0x3B, 0}}),
       "CORP#0{EMEA#1}"},
      {"grandchildren reported before their parent",
       Network({{"DE", "de.emea.corp.example", 0x11, 3},
                {"FR", "fr.emea.corp.example", 0x11, 3},
                {"CORP", "corp.example", 0x37, 0},
                {"EMEA", "emea.corp.example", 0x19, 2}}),
       "CORP#2{EMEA#3{DE#0 FR#1}}"},
      // GONE has none of the bits a call asks for: LOST's parent is past the answer.
      {"in-forest domain whose parent is not reported is left out",
       Network({{"CORP", "corp.example", 0x37, 0},
                {"LOST", "lost.corp.example", 0x11, 3},
                {"EMEA", "emea.corp.example", 0x19, 0},
                {"GONE", "gone.corp.example", 0, 0}}),
       "CORP#0{EMEA#2}"},
      {"record with none of the asked bits is not enumerated",
       Network({{"ODD", "odd.example", 0x18, 0}, {"CORP", "corp.example", 0x1D, 0}}), "CORP#0"},
      {"down-level domain without a DNS name",
       Network({{"CORP", "corp.example", 0x37, 0}, {"LEGACY", nullptr, 0x20, 0}}),
       "CORP#0 LEGACY#1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    LoadNetwork(c.network);
    DOMAINTRUSTINFO_LIST* tree = kUntouched;
    uint32_t reserved = 7;
    ASSERT_EQ(GetAllDomainControllerInForest(&tree, &reserved), 1);
    EXPECT_EQ(Shape(tree), c.shape);
    EXPECT_EQ(reserved, 0u);
    ExpectOnlyCopiedFields(tree);
    DeleteDomainTrustInfoList(&tree);
    EXPECT_EQ(tree, nullptr);
    ExpectBalanced();
  }
}

// Counts the records of the calling thread by label and the message's text
// before its first value.
class RecordCounts {
 public:
  // counts_ is declared before id_ and so exists by the time the sink is added; the other way
  // round a record could reach an unbuilt map.
  RecordCounts() : id_(VantrelAddSink(&Count, this)) {}
  ~RecordCounts() { VantrelRemoveSink(id_); }
  long operator()(const std::string& label, const std::string& head) const {
    auto it = counts_.find(label + "|" + head);
    return it == counts_.end() ? 0 : it->second;
  }

 private:
  static int VANTREL_CDECL Count(void* self, const VantrelRecord* r) {
    std::string message = r->message != nullptr ? r->message : "";
    size_t colon = message.find(": ");
    ++static_cast<RecordCounts*>(self)
          ->counts_[std::string(r->function) + "|" + message.substr(0, colon)];
    return 0;
  }
  std::map<std::string, long> counts_;
  int id_;
};

// A chain of in-forest domains, each the parent of the next, then domains
// outside the forest: every parent is still compared with every candidate,
// one record each, and the roots met after the chain are taken out of the
// flat list where its search would have found them.
TEST_F(TrustForest, GeneratedChainKeepsARecordPerCandidate) {
  constexpr long kChain = 400, kOutside = 400;
  std::string net = R"({"trusts": {"domains": [)";
  for (long i = 0; i < kChain + kOutside; ++i) {
    bool outside = i >= kChain;
    std::string n = std::to_string(i);
    net += std::string(i == 0 ? "" : ", ") + "{\"netbios\": \"D" + n + "\", \"dns\": \"d" + n +
           ".example\", " + "\"flags\": " +
           (i == 0    ? "55"
            : outside ? "34"
                      : "17") +
           ", \"parentIndex\": " + std::to_string(i == 0 || outside ? 0 : i - 1) + "}";
  }
  LoadNetwork(net + "]}}");
  DOMAINTRUSTINFO_LIST* tree = kUntouched;
  uint32_t reserved = 1;
  RecordCounts count;
  ASSERT_EQ(GetAllDomainControllerInForest(&tree, &reserved), 1);
  long depth = 0;
  for (const DOMAINTRUSTINFO_LIST* n = tree; n != nullptr; n = n->pChildList, ++depth)
    EXPECT_EQ(n->dwIndex, static_cast<DWORD>(depth));
  EXPECT_EQ(depth, kChain);
  long roots = 0;
  for (const DOMAINTRUSTINFO_LIST* n = tree; n != nullptr; n = n->pNext) ++roots;
  EXPECT_EQ(roots, 1 + kOutside);
  const char* CT = "CreateTrustedDomainTree";
  EXPECT_EQ(count(CT, "Checking for Parent Domain"), kChain + kOutside);
  EXPECT_EQ(count(CT, "Current Child Domain"), (kChain + kOutside) * (kChain - 1));
  EXPECT_EQ(count(CT, "Found Child"), kChain - 1);
  EXPECT_EQ(count(CT, "Calling CreateTrustedDomainTree for Child"), kChain - 1);
  EXPECT_EQ(count("DeleteDomainTrustNode", "Root node Is deleted"), 1);
  EXPECT_EQ(count("DeleteDomainTrustNode", "next node is deleted"), kOutside);
  EXPECT_EQ(count("DeleteDomainTrustNode", "Exit"), 1 + kOutside);
  DeleteDomainTrustInfoList(&tree);
  ExpectBalanced();
}

// A domain without a DNS name shows its NetBIOS name in the records; its node
// keeps a null DNS name.
TEST_F(TrustForest, DomainWithoutDnsNameShowsItsNetbiosName) {
  LoadNetwork(Network({{"CORP", "corp.example", 0x37, 0}, {"LEGACY", nullptr, 0x20, 0}}));
  DOMAINTRUSTINFO_LIST* tree = nullptr;
  uint32_t reserved = 1;
  RecordCapture rc;
  ASSERT_EQ(GetAllDomainControllerInForest(&tree, &reserved), 1);
  auto recs = rc.Records();
  EXPECT_TRUE(Has(recs, {I, "GetTrustedDomains", "Found TRUSTED DOMAIN: LEGACY"}));
  EXPECT_TRUE(Has(recs, {I, "GetTrusedRootDomains", "ROOT domain LEGACY found"}));
  EXPECT_TRUE(Has(recs, {I, "CreateTrustedDomainTree", "Checking for Parent Domain: LEGACY"}));
  // "(null)" is the text the formatter gives for a null string, so finding it would mean that some
  // record was handed the missing DNS name itself.
  EXPECT_FALSE(rc.Mentions("(null)"));
  const auto* legacy = Find(tree, "LEGACY");
  ASSERT_NE(legacy, nullptr);
  EXPECT_EQ(legacy->DnsDomainName, nullptr);
  DeleteDomainTrustInfoList(&tree);
}

TEST_F(TrustForest, DnsNamesBecomeNarrowTextWhole) {
  std::string longLabel(200, 'a');
  // The u umlaut takes one UTF-16 unit but two UTF-8 bytes, so 216 units become 217 bytes. A
  // narrow buffer that is too small, or a conversion that replaces the letter, would break the
  // comparison with the record below.
  std::string longName = longLabel + ".m\xC3\xBCnchen.example";
  LoadNetwork(R"({"trusts": {"domains": [{"netbios": "MUC", "dns": ")" + longName +
              R"(", "flags": 55}]}})");
  DOMAINTRUSTINFO_LIST* tree = nullptr;
  uint32_t reserved = 1;
  RecordCapture rc;
  ASSERT_EQ(GetAllDomainControllerInForest(&tree, &reserved), 1);
  EXPECT_TRUE(Has(rc.Records(), {I, "GetTrustedDomains", "Found TRUSTED DOMAIN: " + longName}));
  EXPECT_EQ(U8(tree->DnsDomainName), longName);
  DeleteDomainTrustInfoList(&tree);
}

TEST_F(TrustForest, NothingToRootFailsAtTheTreeStage) {
  struct Case {
    const char* what;
    std::string network;
    Recs tail;  // the records after the enumeration stage
  };
  const char* GA = "GetAllDomainControllerInForest";
  const char* DL = "DeleteDomainTrustInfoList";
  // Whatever the enumeration found, no root: both lists go back.
  const Recs rootless = {{I, "GetTrusedRootDomains", "Start"},
                         {I, "GetTrusedRootDomains", "Exit"},
                         {I, "CreateTrustedDomainTree", "Start."},
                         {E, "CreateTrustedDomainTree", "*TrustedRootDomains is NULL"},
                         {I, DL, "Start"},
                         {I, DL, "Exit."},
                         {I, DL, "Start"},
                         {I, DL, "Exit."},
                         {E, GA, "CreateTrustedDomainTree failed"}};
  const Case cases[] = {
      {"no domain reported", R"({"trusts": {}})",
       Recs{{I, "GetTrustedDomains", "No trust entries found"}} + rootless},
      {"only child domains reported",
       Network({{"EMEA", "emea.corp.example", 0x19, 1}, {"GONE", "gone.corp.example", 0, 0}}),
       Recs{{I, "GetTrustedDomains", "Exit"}} + rootless},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    LoadNetwork(c.network);
    EXPECT_EQ(Last(RunFailing(), c.tail.size()), c.tail);
    ExpectBalanced();
  }
}

TEST_F(TrustForest, MissingArgumentsEndTheCallBeforeAnyEnumeration) {
  LoadNetwork(kWorkedExample);
  const std::vector<Rec> refused = {
      {I, "GetAllDomainControllerInForest", "Start"},
      {E, "GetAllDomainControllerInForest", "Input paramter is NULL"}};
  {
    DOMAINTRUSTINFO_LIST* tree = kUntouched;
    RecordCapture rc;
    EXPECT_EQ(GetAllDomainControllerInForest(&tree, nullptr), 0);
    EXPECT_EQ(tree, kUntouched);
    EXPECT_EQ(rc.Records(), refused);
  }
  {
    uint32_t reserved = 0xABCD;
    RecordCapture rc;
    EXPECT_EQ(GetAllDomainControllerInForest(nullptr, &reserved), 0);
    EXPECT_EQ(reserved, 0xABCDu);
    EXPECT_EQ(rc.Records(), refused);
  }
  EXPECT_EQ(vzplat::CallCount("DsEnumerateDomainTrustsW"), 0);
}

TEST_F(TrustForest, EnumerationFailureIsRecordedWithItsCode) {
  struct Case {
    const char* what;
    std::string network;
    int64_t fault;  // planned answer, 0 for none
    const char* message;
  };
  const Case cases[] = {
      {"computer in no domain", "{}", 0, "DsEnumerateDomainTrusts failed (Error Code 1311)"},
      {"described failure", R"({"trusts": {"status": 1355}})", 0,
       "DsEnumerateDomainTrusts failed (Error Code 1355)"},
      {"planned failure above 2^31", kWorkedExample, int64_t{0x80070005},
       "DsEnumerateDomainTrusts failed (Error Code -2147024891)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    LoadNetwork(c.network);
    if (c.fault != 0) vzplat::PlanFault("DsEnumerateDomainTrustsW", 1, c.fault);
    EXPECT_EQ(RunFailing(),
              (Recs{{I, "GetAllDomainControllerInForest", "Start"},
                    {I, "GetTrustedDomains", "Start"},
                    {E, "GetTrustedDomains", c.message},
                    {E, "GetAllDomainControllerInForest", "GetTrustedDomains failed"}}));
    ExpectBalanced();
  }
}

// A record without a NetBIOS name cannot become a node: the nodes made before
// it go back with the array.
TEST_F(TrustForest, RecordWithoutNamesFailsTheEnumerationStage) {
  LoadNetwork(Network({{"CORP", "corp.example", 0x37, 0}, {nullptr, nullptr, 0x20, 0}}));
  // With both names null there is nothing to show, hence "(none)". The record is number 1, so one
  // node, CORP, already exists; the DeleteDomainTrustInfoList pair is its release. The final
  // message names the first stage, as the root search was not reached.
  const Recs tail = {{I, "GetTrustedDomains", "Found TRUSTED DOMAIN: (none)"},
                     {I, "FillDomainTrustInfo", "Start"},
                     {E, "FillDomainTrustInfo", "_tcsdup failed copying NetbiosDomainName"},
                     {E, "GetTrustedDomains", "FillDomainTrustInfo falied."},
                     {I, "DeleteDomainTrustInfoList", "Start"},
                     {I, "DeleteDomainTrustInfoList", "Exit."},
                     {E, "GetAllDomainControllerInForest", "GetTrustedDomains failed"}};
  EXPECT_EQ(Last(RunFailing(), tail.size()), tail);
}

// Every allocation of a run (nodes and both name copies, in all three stages,
// also one level down the tree) fails once; each failure leaves nothing behind.
TEST_F(TrustForest, EveryAllocationFailureLeavesNothingAllocated) {
  LoadNetwork(Network({{"CORP", "corp.example", 0x37, 0},
                       {"DE", "de.emea.corp.example", 0x11, 2},
                       {"EMEA", "emea.corp.example", 0x19, 0},
                       {"LEGACY", nullptr, 0x20, 0}}));
  const char* GA = "GetAllDomainControllerInForest";
  const std::vector<std::string> stageFailures = {
      "GetTrustedDomains failed", "GetTrusedRootDomains failed", "CreateTrustedDomainTree failed"};
  const std::vector<std::string> allocationFailures = {"malloc DOMAINTRUSTINFO_LIST failed",
                                                       "_tcsdup failed copying NetbiosDomainName",
                                                       "_tcsdup failed copying DnsDomainName"};
  std::set<std::string> seen;  // stage / allocation pairs met
  bool nestedFailureSeen = false;
  int failedRuns = vztest::SweepAllocations([&](int n) {
    SCOPED_TRACE("allocation " + std::to_string(n));
    DOMAINTRUSTINFO_LIST* tree = kUntouched;
    uint32_t reserved = 5;
    RecordCapture rc;
    VEREROZ_BOOL ok = GetAllDomainControllerInForest(&tree, &reserved);
    EXPECT_EQ(reserved, 0u);
    if (vzplat::AllocationsSincePlan() < n) {
      ASSERT_EQ(ok, 1);
      EXPECT_EQ(Shape(tree), "CORP#0{EMEA#2{DE#1}} LEGACY#3");
      DeleteDomainTrustInfoList(&tree);
      return;
    }
    EXPECT_EQ(ok, 0);
    EXPECT_EQ(tree, kUntouched);
    EXPECT_EQ(vzplat::Outstanding(vzplat::Resource::LibraryHeap), 0);
    EXPECT_EQ(vzplat::OutstandingSummary(), "");
    auto recs = rc.Records();
    ASSERT_FALSE(recs.empty());
    EXPECT_EQ(recs.back().label, GA);
    std::string alloc;
    for (const Rec& r : recs)
      for (const auto& a : allocationFailures)
        if (r.message == a) {
          EXPECT_TRUE(alloc.empty()) << "two allocation failures";
          alloc = a;
        }
    EXPECT_FALSE(alloc.empty());
    seen.insert(recs.back().message + " / " + alloc);
    if (Has(recs, {E, "CreateTrustedDomainTree", "CreateTrustedDomainTree failed"}))
      nestedFailureSeen = true;
  });
  EXPECT_GT(failedRuns, 0);
  for (const auto& s : stageFailures)
    for (const auto& a : allocationFailures)
      EXPECT_EQ(seen.count(s + " / " + a), 1u) << s << " / " << a;
  EXPECT_TRUE(nestedFailureSeen);
}

// ---- the node routines on their own ----

class TrustNodes : public vztest::SimTest {
 protected:
  void SetUp() override { LoadNetwork("{}"); }

  // Records whose names live in this fixture.
  vztest::WString names_[6] = {
      W("CORP"), W("corp.example"), W("EMEA"), W("emea.corp.example"), W("LEGACY"), W("")};
  DS_DOMAIN_TRUSTSW records_[3] = {};

  DOMAINTRUSTINFO_LIST* MakeFlatList() {
    records_[0] = DS_DOMAIN_TRUSTSW{};
    records_[0].NetbiosDomainName = names_[0].data();
    records_[0].DnsDomainName = names_[1].data();
    records_[0].Flags = 0x37;
    records_[1] = DS_DOMAIN_TRUSTSW{};
    records_[1].NetbiosDomainName = names_[2].data();
    records_[1].DnsDomainName = names_[3].data();
    records_[1].Flags = 0x19;
    records_[1].TrustType = 2;
    records_[1].TrustAttributes = 0x20;
    records_[2] = DS_DOMAIN_TRUSTSW{};
    records_[2].NetbiosDomainName = names_[4].data();
    records_[2].Flags = 0x20;
    records_[2].ParentIndex = 9;
    // Linked by value: on 64-bit builds the links are not pointer-aligned.
    DOMAINTRUSTINFO_LIST* head = nullptr;
    DOMAINTRUSTINFO_LIST* last = nullptr;
    for (ULONG i = 0; i < 3; ++i) {
      DOMAINTRUSTINFO_LIST* node = nullptr;
      EXPECT_TRUE(vz::FillDomainTrustInfo(records_, i, &node));
      if (node == nullptr) break;
      if (last == nullptr) {
        head = node;
      } else {
        last->pNext = node;
      }
      last = node;
    }
    return head;
  }
};

TEST_F(TrustNodes, RemovalByIndex) {
  struct Case {
    const char* what;
    bool empty;
    DWORD index;
    bool result;
    const char* left;
    std::vector<std::string> messages;
  };
  const Case cases[] = {
      {"first node", false, 0, true, "EMEA#1 LEGACY#2", {"Entry", "Root node Is deleted", "Exit"}},
      {"middle node", false, 1, true, "CORP#0 LEGACY#2", {"Entry", "next node is deleted", "Exit"}},
      {"last node", false, 2, true, "CORP#0 EMEA#1", {"Entry", "next node is deleted", "Exit"}},
      {"no such index",
       false,
       7,
       false,
       "CORP#0 EMEA#1 LEGACY#2",
       {"Entry", "next node is deleted", "DeleteDomainTrustNode failed or node not found"}},
      {"empty list", true, 0, true, "", {"Entry", "List Is Empty"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    DOMAINTRUSTINFO_LIST* list = c.empty ? nullptr : MakeFlatList();
    RecordCapture rc;
    EXPECT_EQ(vz::DeleteDomainTrustNode(&list, c.index), c.result);
    EXPECT_EQ(Shape(list), c.left);
    std::vector<std::string> messages;
    for (const Rec& r : rc.Records()) {
      EXPECT_EQ(r.label, "DeleteDomainTrustNode");
      messages.push_back(r.message);
    }
    EXPECT_EQ(messages, c.messages);
    DeleteDomainTrustInfoList(&list);
    ExpectBalanced();
  }
  RecordCapture rc;
  EXPECT_FALSE(vz::DeleteDomainTrustNode(nullptr, 0));
  EXPECT_EQ(rc.Records(), (std::vector<Rec>{{I, "DeleteDomainTrustNode", "Entry"},
                                            {E, "DeleteDomainTrustNode", "Invalid Parameters"}}));
}

TEST_F(TrustNodes, FillCopiesOnlyNamesFlagsAndIndexes) {
  DOMAINTRUSTINFO_LIST* list = MakeFlatList();
  const DOMAINTRUSTINFO_LIST* emea = list->pNext;
  EXPECT_EQ(emea->Flags, 0x19u);
  EXPECT_EQ(emea->dwIndex, 1u);
  EXPECT_NE(emea->NetbiosDomainName, names_[2].data());
  EXPECT_EQ(U8(emea->DnsDomainName), "emea.corp.example");
  EXPECT_EQ(emea->pNext->ParentIndex, 9u);
  EXPECT_EQ(emea->pNext->DnsDomainName, nullptr);
  ExpectOnlyCopiedFields(list);

  // A copy keeps index, flags and parent, owns its names and has no links.
  DOMAINTRUSTINFO_LIST* legacy = list->pNext->pNext;
  list->pChildList = legacy;  // a source with a next node and children
  DOMAINTRUSTINFO_LIST* copy = kUntouched;
  ASSERT_TRUE(vz::FillDomainTrustInfoRoot(list, &copy));
  EXPECT_EQ(Shape(copy), "CORP#0");
  EXPECT_NE(copy->NetbiosDomainName, list->NetbiosDomainName);
  EXPECT_NE(copy->DnsDomainName, list->DnsDomainName);
  EXPECT_EQ(U8(copy->DnsDomainName), "corp.example");
  EXPECT_EQ(copy->Flags, 0x37u);
  const DOMAINTRUSTINFO_LIST* children = list->pChildList;  // by value: the link is unaligned
  EXPECT_EQ(children, legacy);
  list->pChildList = nullptr;
  DOMAINTRUSTINFO_LIST* legacyCopy = nullptr;
  ASSERT_TRUE(vz::FillDomainTrustInfoRoot(legacy, &legacyCopy));
  EXPECT_EQ(legacyCopy->DnsDomainName, nullptr);
  EXPECT_EQ(legacyCopy->ParentIndex, 9u);
  EXPECT_EQ(legacyCopy->dwIndex, 2u);
  DeleteDomainTrustInfoList(&copy);
  DeleteDomainTrustInfoList(&legacyCopy);
  DeleteDomainTrustInfoList(&list);
}

TEST_F(TrustNodes, FillRefusesWhatItCannotCopy) {
  DS_DOMAIN_TRUSTSW nameless = {};
  DOMAINTRUSTINFO_LIST* node = kUntouched;
  {
    RecordCapture rc;
    EXPECT_FALSE(vz::FillDomainTrustInfo(&nameless, 0, &node));
    EXPECT_EQ(node, kUntouched);
    EXPECT_EQ(
        rc.Records(),
        (std::vector<Rec>{{I, "FillDomainTrustInfo", "Start"},
                          {E, "FillDomainTrustInfo", "_tcsdup failed copying NetbiosDomainName"}}));
  }
  {
    RecordCapture rc;
    EXPECT_FALSE(vz::FillDomainTrustInfo(nullptr, 0, &node));
    EXPECT_FALSE(vz::FillDomainTrustInfo(&nameless, 0, nullptr));
    EXPECT_FALSE(vz::FillDomainTrustInfoRoot(nullptr, &node));
    EXPECT_FALSE(vz::FillDomainTrustInfoRoot(node, nullptr));
    EXPECT_EQ(rc.Records(),
              (std::vector<Rec>{{I, "FillDomainTrustInfo", "Start"},
                                {E, "FillDomainTrustInfo", "Invalid input parameter"},
                                {I, "FillDomainTrustInfo", "Start"},
                                {E, "FillDomainTrustInfo", "Invalid input parameter"},
                                {I, "FillDomainTrustInfoRoot", "Start"},
                                {E, "FillDomainTrustInfoRoot", "Invalid input parameter"},
                                {I, "FillDomainTrustInfoRoot", "Start"},
                                {E, "FillDomainTrustInfoRoot", "Invalid input parameter"}}));
  }
  EXPECT_EQ(node, kUntouched);
}

// Depth first, one Start/Exit. pair per list: root, children, grandchildren.
TEST_F(TrustNodes, ReleaseGoesDownBeforeAlong) {
  LoadNetwork(Network({{"CORP", "corp.example", 0x37, 0},
                       {"EMEA", "emea.corp.example", 0x19, 0},
                       {"AMER", "amer.corp.example", 0x11, 0},
                       {"DE", "de.emea.corp.example", 0x11, 1}}));
  DOMAINTRUSTINFO_LIST* tree = nullptr;
  uint32_t reserved = 0;
  ASSERT_EQ(GetAllDomainControllerInForest(&tree, &reserved), 1);
  ASSERT_EQ(Shape(tree), "CORP#0{EMEA#1{DE#3} AMER#2}");
  RecordCapture rc;
  DeleteDomainTrustInfoList(&tree);
  EXPECT_EQ(tree, nullptr);
  const char* DL = "DeleteDomainTrustInfoList";
  EXPECT_EQ(rc.Records(), (std::vector<Rec>{{I, DL, "Start"},
                                            {I, DL, "Start"},
                                            {I, DL, "Start"},
                                            {I, DL, "Exit."},
                                            {I, DL, "Exit."},
                                            {I, DL, "Exit."}}));
  ExpectBalanced();

  rc.Clear();
  DeleteDomainTrustInfoList(&tree);  // already empty
  DeleteDomainTrustInfoList(nullptr);
  EXPECT_EQ(
      rc.Records(),
      (std::vector<Rec>{
          {I, DL, "Start"}, {I, DL, "Exit."}, {I, DL, "Start"}, {E, DL, "Invalid parameter"}}));
  EXPECT_EQ(tree, nullptr);
}

// ---- the simulated enumeration ----

class TrustSim : public vztest::SimTest {};

TEST_F(TrustSim, AnswersTheRecordsWithAnyAskedFlagInOneBuffer) {
  LoadNetwork(R"({"trusts": {"domains": [
    {"netbios": "PARTNER", "dns": "partner.example", "flags": "DS_DOMAIN_DIRECT_OUTBOUND"},
    {"netbios": "CORP", "dns": "corp.example", "flags": ["DS_DOMAIN_IN_FOREST", "DS_DOMAIN_TREE_ROOT"]},
    {"netbios": "EMEA", "dns": "emea.corp.example", "parent": "corp.EXAMPLE",
     "flags": ["DS_DOMAIN_IN_FOREST", "DS_DOMAIN_PRIMARY"]},
    {"netbios": "LEGACY", "dns": null, "flags": 32, "trustAttributes": 4,
     "guid": "01234567-89ab-cdef-0123-456789abcdef"}]}})");
  struct Case {
    ULONG flags;
    std::string names;  // NETBIOS:parent ...
  };
  // ParentIndex counts within the answer, not within the network. CORP is record 1 there, so EMEA
  // answers 1 for 0x23; for 0x01 PARTNER drops out, CORP moves to 0 and EMEA's index follows. For
  // 0x08 the index is 0 too, so 0 alone does not prove that the parent was reported. No record has
  // 0x10, so that answer is empty.
  const Case cases[] = {
      {0x23, "PARTNER:0 CORP:0 EMEA:1 LEGACY:0"},
      {0x01, "CORP:0 EMEA:0"},
      {0x02, "PARTNER:0"},
      {0x08, "EMEA:0"},  // parent not selected
      {0x10, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.flags);
    PDS_DOMAIN_TRUSTSW domains = nullptr;
    ULONG count = 99;
    ASSERT_EQ(DsEnumerateDomainTrustsW(nullptr, c.flags, &domains, &count), ERROR_SUCCESS);
    // Holds for the empty answer to 0x10 too: success gives a buffer even with a count of 0, and
    // that buffer has to be freed like the others.
    ASSERT_NE(domains, nullptr);
    std::string names;
    for (ULONG i = 0; i < count; ++i) {
      if (!names.empty()) names += ' ';
      names += U8(domains[i].NetbiosDomainName) + ":" + std::to_string(domains[i].ParentIndex);
      EXPECT_NE(domains[i].DomainSid, nullptr);
    }
    EXPECT_EQ(names, c.names);
    if (c.flags == 0x23) {
      EXPECT_EQ(U8(domains[2].DnsDomainName), "emea.corp.example");
      // The network gives no trust type: the simulation answers 2 for EMEA, which has a DNS name,
      // and 1 for LEGACY, which has none.
      EXPECT_EQ(domains[2].TrustType, 2u);
      EXPECT_EQ(domains[3].DnsDomainName, nullptr);
      EXPECT_EQ(domains[3].TrustType, 1u);
      EXPECT_EQ(domains[3].TrustAttributes, 4u);
      EXPECT_EQ(domains[3].DomainGuid.Data1, 0x01234567u);
      EXPECT_EQ(domains[3].DomainGuid.Data4[7], 0xEF);
    }
    EXPECT_EQ(NetApiBufferFree(domains), NERR_Success);
    ExpectBalanced();
  }
}

// The list the library makes leaves type and attributes 0: the platform
// states them, one record per answered domain, in the form the console reads.
TEST_F(TrustSim, StatesTheKindOfEachAnsweredTrust) {
  LoadNetwork(R"({"trusts": {"domains": [
    {"netbios": "CORP", "dns": "corp.example", "flags": ["DS_DOMAIN_IN_FOREST", "DS_DOMAIN_PRIMARY"]},
    {"netbios": "PARTNER", "dns": "partner.example", "flags": 2, "trustAttributes": 8},
    {"netbios": "OLD NT", "dns": null, "flags": 32}]}})");
  struct Case {
    ULONG flags;
    DWORD answer;
    size_t stated;
  } cases[] = {{0x23, ERROR_SUCCESS, 3},
               {0x20, ERROR_SUCCESS, 1},
               {0x10, ERROR_SUCCESS, 0},
               {0x40, 1004, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.flags);
    RecordCapture rc;
    PDS_DOMAIN_TRUSTSW domains = nullptr;
    ULONG count = 0;
    ASSERT_EQ(DsEnumerateDomainTrustsW(nullptr, c.flags, &domains, &count), c.answer);
    std::vector<std::string> stated;
    for (const auto& f : rc.Full())
      if (f.module == "vzplatform" && f.rec.label == "TrustKind") {
        EXPECT_EQ(f.rec.level, static_cast<uint32_t>(VANTREL_LEVEL_INFO));
        stated.push_back(f.rec.message);
      }
    ASSERT_EQ(stated.size(), c.stated);
    for (ULONG i = 0; i < count; ++i)
      EXPECT_EQ(stated[i], "trustType=" + std::to_string(domains[i].TrustType) +
                               " trustAttributes=" + std::to_string(domains[i].TrustAttributes) +
                               " dns=" + U8(domains[i].DnsDomainName) +
                               " netbios=" + U8(domains[i].NetbiosDomainName));
    if (c.flags == 0x23) {
      EXPECT_EQ(stated[1], "trustType=2 trustAttributes=8 dns=partner.example netbios=PARTNER");
      EXPECT_EQ(stated[2], "trustType=1 trustAttributes=0 dns= netbios=OLD NT");
    }
    EXPECT_TRUE(rc.Records().empty());  // none of them the library's
    if (domains != nullptr) {
      EXPECT_EQ(NetApiBufferFree(domains), NERR_Success);
    }
  }
}

TEST_F(TrustSim, RefusesBadCalls) {
  LoadNetwork(R"({"trusts": {"domains": []}})");
  PDS_DOMAIN_TRUSTSW domains = nullptr;
  ULONG count = 0;
  // 1004 is ERROR_INVALID_FLAGS. Asking for nothing is refused, and so is an unknown bit: 0x40
  // spoils the call although 0x01 beside it is valid.
  EXPECT_EQ(DsEnumerateDomainTrustsW(nullptr, 0, &domains, &count), 1004u);
  EXPECT_EQ(DsEnumerateDomainTrustsW(nullptr, 0x40 | 0x01, &domains, &count), 1004u);
  EXPECT_EQ(DsEnumerateDomainTrustsW(nullptr, 0x23, nullptr, &count), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(DsEnumerateDomainTrustsW(nullptr, 0x23, &domains, nullptr), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(domains, nullptr);
}

TEST_F(TrustSim, MalformedSectionsAreRefusedWithAReason) {
  const char* bad[] = {
      R"({"trusts": []})",
      R"({"trusts": {"domains": {}}})",
      R"({"trusts": {"domain": []}})",
      R"({"trusts": {"status": 0}})",
      R"({"trusts": {"domains": [{"dns": "corp.example"}]}})",
      R"({"trusts": {"domains": [{"netbios": "A", "flags": ["DS_DOMAIN_FOREST"]}]}})",
      R"({"trusts": {"domains": [{"netbios": "A", "flags": 64}]}})",
      R"({"trusts": {"domains": [{"netbios": "A", "parent": "B"}]}})",
      R"({"trusts": {"domains": [{"netbios": "A", "parent": "A", "parentIndex": 0}]}})",
      R"({"trusts": {"domains": [{"netbios": "A", "guid": "not-a-guid"}]}})",
      R"({"trusts": {"domains": [{"netbios": "A", "colour": "red"}]}})",
  };
  for (const char* json : bad) {
    SCOPED_TRACE(json);
    std::string error;
    EXPECT_FALSE(vzplat::LoadNetworkJson(json, &error));
    EXPECT_NE(error.find("trusts"), std::string::npos) << error;
  }
}

TEST_F(TrustSim, DefaultNetworkShowsTwoTreesAndOutsideDomains) {
  std::string error;
  ASSERT_TRUE(vzplat::LoadDefaultNetwork(&error)) << error;
  DOMAINTRUSTINFO_LIST* tree = nullptr;
  uint32_t reserved = 1;
  ASSERT_EQ(GetAllDomainControllerInForest(&tree, &reserved), 1);
  EXPECT_EQ(Shape(tree), "CORP#0{EMEA#1{DE#2} RESEARCH#3} LAB#4{TEST#5} PARTNER#6 LEGACY#7");
  DeleteDomainTrustInfoList(&tree);
}

}  // namespace

// The packing every backend shares: SIDs of any length, and none, each
// intact beside its record, the strings after them.
TEST_F(TrustSim, PackingKeepsSidsOfEveryLengthAndTheNamesAfterThem) {
  // Follows the SID layout: 8 bytes of header, with the revision in byte 0 and the sub-authority
  // count in byte 1, then 4 bytes for each sub-authority. sid(4) is 24 bytes and sid(1) is 12, so
  // the two differ in length as well as content.
  auto sid = [](int subs) {
    std::string s(8 + 4 * static_cast<size_t>(subs), '\x07');
    s[0] = 1;
    s[1] = static_cast<char>(subs);
    return s;
  };
  // The records go to AnswerTrusts directly, without a loaded network. KID has neither DNS name
  // nor SID and stands between two records that have both, so a packing that counted its space
  // wrongly would disturb FAR.
  std::vector<vzplat::TrustDomain> all(3);
  all[0].netbios = W("ROOT");
  all[0].dns = W("root.example");
  all[0].flags = DS_DOMAIN_IN_FOREST | DS_DOMAIN_TREE_ROOT;
  all[0].sid = sid(4);
  all[1].netbios = W("KID");
  all[1].flags = DS_DOMAIN_IN_FOREST;
  all[1].parent = 0;
  all[2].netbios = W("FAR");
  all[2].dns = W("far.example");
  all[2].flags = DS_DOMAIN_DIRECT_INBOUND;
  all[2].sid = sid(1);
  PDS_DOMAIN_TRUSTSW out = nullptr;
  ULONG count = 0;
  // 0x21 is DS_DOMAIN_IN_FOREST | DS_DOMAIN_DIRECT_INBOUND, so all three records are selected and
  // keep their indexes.
  ASSERT_EQ(vzplat::AnswerTrusts(all, 0x21, &out, &count), ERROR_SUCCESS);
  ASSERT_EQ(count, 3u);
  EXPECT_EQ(std::string(static_cast<const char*>(out[0].DomainSid), all[0].sid.size()), all[0].sid);
  EXPECT_EQ(out[1].DomainSid, nullptr);
  EXPECT_EQ(std::string(static_cast<const char*>(out[2].DomainSid), all[2].sid.size()), all[2].sid);
  EXPECT_EQ(U8(out[0].DnsDomainName), "root.example");
  EXPECT_EQ(U8(out[1].NetbiosDomainName), "KID");
  EXPECT_EQ(out[1].DnsDomainName, nullptr);
  EXPECT_EQ(out[1].ParentIndex, 0u);
  EXPECT_EQ(U8(out[2].DnsDomainName), "far.example");
  // The names follow byte data in the same buffer, and a WCHAR string must start at a multiple of
  // its size.
  EXPECT_EQ(reinterpret_cast<uintptr_t>(out[2].NetbiosDomainName) % sizeof(WCHAR), 0u);
  EXPECT_EQ(NetApiBufferFree(out), NERR_Success);
  ExpectBalanced();
}
