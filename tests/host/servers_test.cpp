// Servers of a domain or workgroup as the browser reports them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "eventlog.h"
#include "heap.h"
#include "support/sim.h"

using vztest::Rec;
using vztest::W;

namespace {

// Tests EnumServers on top of the simulated browser, from a description with ordinary, paged,
// empty and unreachable domains. Most tests call the export, compare the names in list order,
// check that it recorded nothing, and free the list, which belongs to the caller. Planned answers
// of NetServerEnum and planned allocation failures drive the error paths. The last two tests leave
// the export aside and check the browser's paging and the refusal of malformed descriptions.
const char* const kNetwork = R"({"servers": {
  "domains": {
    "CORP": {"servers": [
      {"name": "CORP-DC01", "type": ["SV_TYPE_SERVER", "SV_TYPE_DOMAIN_CTRL", "SV_TYPE_NT"]},
      {"name": "CORP-WS07", "type": ["SV_TYPE_WORKSTATION", "SV_TYPE_NT"]},
      {"name": "KIOSK-95", "type": ["SV_TYPE_SERVER", "SV_TYPE_WINDOWS"]},
      {"name": "CORP-FS01", "type": ["SV_TYPE_SERVER", "SV_TYPE_NT"], "comment": "Files"}
    ]},
    "PAGED": {"pageSize": 2, "servers": [
      "P1", "P2", {"name": "P3-WIN", "type": ["SV_TYPE_SERVER", "SV_TYPE_WINDOWS"]}, "P4", "P5"
    ]},
    "HOME-WG": {"servers": [
      {"name": "DEN-PC", "type": ["SV_TYPE_SERVER", "SV_TYPE_WINDOWS"]},
      {"name": "ATTIC-PC", "type": ["SV_TYPE_SERVER", "SV_TYPE_WINDOWS", "SV_TYPE_WFW"]}
    ]},
    "EMPTY": {"servers": []},
    "DOWN": {"status": 53}
  }
}})";

// Copies the names and frees nothing, so the list can still be used afterwards. A null head gives
// an empty vector.
std::vector<std::string> Names(const NETNAME_LIST* p) {
  std::vector<std::string> out;
  for (; p != nullptr; p = p->pNext) out.push_back(vztest::U8(p->wszName));
  return out;
}

void Release(NETNAME_LIST* p) { FreeNetResources(p); }

class Servers : public vztest::SimTest {
 protected:
  void SetUp() override { LoadNetwork(kNetwork); }
};

TEST_F(Servers, ListsServersInBrowserOrderLeavingOutWindowsMachines) {
  vztest::RecordCapture cap;
  NETNAME_LIST* head = nullptr;
  ASSERT_EQ(EnumServers(W("CORP").c_str(), &head), 1);
  // CORP-WS07 is missing because it lacks SV_TYPE_SERVER, KIOSK-95 because it has SV_TYPE_WINDOWS.
  EXPECT_EQ(Names(head), (std::vector<std::string>{"CORP-DC01", "CORP-FS01"}));
  for (const NETNAME_LIST* p = head; p != nullptr; p = p->pNext) {
    EXPECT_EQ(p->wNameType, NETNAME_SERVER);
    size_t len = vz::WLen(p->wszName);
    // The rest of the buffer after the name must be zero, not just the terminator, so a node
    // carries no leftover memory.
    for (size_t i = len; i < VEREROZ_NAME_LENGTH; ++i) ASSERT_EQ(p->wszName[i], 0) << i;
  }
  EXPECT_EQ(cap.Records(), std::vector<Rec>{});
  // Runs while the list is still held, hence the false; the out-of-memory test passes true once
  // nothing may remain.
  ExpectBalanced(false);
  Release(head);
}

TEST_F(Servers, PagesJoinIntoOneListInOrder) {
  vztest::RecordCapture cap;
  NETNAME_LIST* head = nullptr;
  // The description spells the domain PAGED; lookup ignores case.
  ASSERT_EQ(EnumServers(W("paged").c_str(), &head), 1);
  EXPECT_EQ(Names(head), (std::vector<std::string>{"P1", "P2", "P4", "P5"}));
  // Five servers at two a page make three calls: P1 and P2, then P3-WIN and P4, then P5. The
  // Windows machine takes up a place in its page and is dropped afterwards.
  EXPECT_EQ(vzplat::CallCount("NetServerEnum"), 3);
  EXPECT_EQ(cap.Records(), std::vector<Rec>{});
  Release(head);
}

// A browser error is not passed on to the caller: the export answers 1 with what it has, so a
// failed second page of PAGED still yields P1 and P2.
TEST_F(Servers, BrowserFailuresEndInTrueWithTheNamesGathered) {
  struct Case {
    const char* what;
    const char* domain;
    int failingCall;  // 0: no planned fault
    std::vector<std::string> names;
  };
  const Case cases[] = {
      {"every server runs Windows", "HOME-WG", 0, {}},
      {"no servers at all", "EMPTY", 0, {}},
      {"the domain's browser is unreachable", "DOWN", 0, {}},
      {"a domain the browser does not know", "NOWHERE", 0, {}},
      {"the first call fails", "CORP", 1, {}},
      {"a later page fails", "PAGED", 2, {"P1", "P2"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    vztest::RecordCapture cap;
    if (c.failingCall != 0) vzplat::PlanFault("NetServerEnum", c.failingCall, ERROR_BAD_NETPATH);
    NETNAME_LIST* head = nullptr;
    EXPECT_EQ(EnumServers(W(c.domain).c_str(), &head), 1);
    EXPECT_EQ(Names(head), c.names);
    EXPECT_EQ(cap.Records(), std::vector<Rec>{});
    ExpectBalanced(false);
    Release(head);
    vzplat::ClearFaults();
  }
}

TEST_F(Servers, ABrowserThatKeepsAskingToCallAgainWithoutMovingOnIsLeft) {
  // Planned answers of 234 come without a buffer and leave the resume handle
  // where it was; the browser answers normally once they run out.
  auto from = [](int first) {
    std::vector<int> calls;
    for (int n = first; n < first + 200; ++n) calls.push_back(n);
    return calls;
  };
  struct Case {
    const char* what;
    const char* domain;
    std::vector<int> stalled;  // the calls that answer 234
    std::vector<std::string> names;
    long calls;
  };
  const Case cases[] = {
      {"one stalled answer is asked again", "CORP", {1}, {"CORP-DC01", "CORP-FS01"}, 2},
      {"stalled from the first call", "CORP", from(1), {}, 2},
      {"stalled after a first page", "PAGED", from(2), {"P1", "P2"}, 3},
      {"a page between stalled answers starts the count afresh",
       "PAGED",
       {2, 4},
       {"P1", "P2", "P4", "P5"},
       5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    vzplat::ClearFaults();
    long before = vzplat::CallCount("NetServerEnum");
    for (int n : c.stalled) vzplat::PlanFault("NetServerEnum", n, ERROR_MORE_DATA);
    vztest::RecordCapture cap;
    NETNAME_LIST* head = nullptr;
    EXPECT_EQ(EnumServers(W(c.domain).c_str(), &head), 1);
    EXPECT_EQ(Names(head), c.names);
    EXPECT_EQ(vzplat::CallCount("NetServerEnum") - before, c.calls);
    EXPECT_EQ(cap.Records(), std::vector<Rec>{});
    ExpectBalanced(false);
    Release(head);
  }
  vzplat::ClearFaults();
}

TEST_F(Servers, HeadVariableIsClearedFirstAndTheOldListLeftAlone) {
  NETNAME_LIST* old = nullptr;
  ASSERT_EQ(EnumServers(W("CORP").c_str(), &old), 1);
  // Two variables now point to one list. The export must null head without freeing what it pointed
  // to, or old would dangle.
  NETNAME_LIST* head = old;
  EXPECT_EQ(EnumServers(W("DOWN").c_str(), &head), 1);
  EXPECT_EQ(head, nullptr);
  // Still the caller's, and whole.
  EXPECT_EQ(Names(old), (std::vector<std::string>{"CORP-DC01", "CORP-FS01"}));
  Release(old);
}

TEST_F(Servers, MissingArgumentsAnswerFalseAndTouchNothing) {
  vztest::RecordCapture cap;
  NETNAME_LIST sentinel{};
  // The sentinel lives on the stack: an export that cleared the variable would fail the
  // comparison, and one that freed the list would corrupt memory.
  NETNAME_LIST* head = &sentinel;
  EXPECT_EQ(EnumServers(nullptr, &head), 0);
  EXPECT_EQ(head, &sentinel);
  EXPECT_EQ(EnumServers(W("CORP").c_str(), nullptr), 0);
  EXPECT_EQ(vzplat::CallCount("NetServerEnum"), 0);
  EXPECT_EQ(cap.Records(), std::vector<Rec>{});
}

TEST_F(Servers, NamesFillTheNodeWholeOrAreLeftOut) {
  // A node holds 260 characters including the terminator, so 259 letters just fit, while 260 are
  // left out whole rather than cut. The server after the long name must still be listed.
  std::string fits(259, 'F');
  std::string tooLong(260, 'L');
  LoadNetwork(R"({"servers": {"domains": {"LAB": {"servers": [")" + fits + R"(", ")" + tooLong +
              R"(", "LAB-SQL01"]}}}})");
  NETNAME_LIST* head = nullptr;
  ASSERT_EQ(EnumServers(W("LAB").c_str(), &head), 1);
  ASSERT_EQ(Names(head), (std::vector<std::string>{fits, "LAB-SQL01"}));
  EXPECT_EQ(head->wszName[258], u'F');
  EXPECT_EQ(head->wszName[259], 0);
  Release(head);
}

TEST_F(Servers, OutOfMemoryReleasesTheWholeListAndRecordsOnce) {
  // Four nodes over three pages: the first and every later node fail in turn.
  int failed = vztest::SweepAllocations([&](int n) {
    SCOPED_TRACE(n);
    vztest::RecordCapture cap;
    NETNAME_LIST* head = nullptr;
    VEREROZ_BOOL ok = EnumServers(W("PAGED").c_str(), &head);
    if (vzplat::AllocationsSincePlan() < n) {  // nothing failed this time
      EXPECT_EQ(ok, 1);
      EXPECT_EQ(Names(head).size(), 4u);
      Release(head);
      return;
    }
    EXPECT_EQ(ok, 0);
    EXPECT_EQ(head, nullptr);
    auto full = cap.Full();
    EXPECT_EQ(cap.Records(),
              (std::vector<Rec>{{vz::LOG_ERROR, "EnumDomains", "Error: Not Enough Memory"}}));
    if (!full.empty()) {
      EXPECT_EQ(full[0].module, "vereroz");
      EXPECT_EQ(full[0].file, "vereroz.cpp");
    }
    ExpectBalanced(true);
  });
  EXPECT_EQ(failed, 4);
}

TEST_F(Servers, BrowserPagesWithAResumeHandle) {
  LPBYTE buf = nullptr;
  // A resume handle of 0 starts from the first server. The browser updates it, and the following
  // calls pass it back unchanged.
  DWORD read = 0, total = 0, resume = 0;
  ASSERT_EQ(NetServerEnum(nullptr, 101, &buf, MAX_PREFERRED_LENGTH, &read, &total, SV_TYPE_SERVER,
                          W("Paged").c_str(), &resume),
            ERROR_MORE_DATA);
  ASSERT_EQ(read, 2u);
  EXPECT_EQ(total, 5u);
  auto* info = reinterpret_cast<SERVER_INFO_101*>(buf);
  EXPECT_EQ(vztest::U8(info[1].sv101_name), "P2");
  // The entry was given as a bare name, so the platform id is the default, 500, which is
  // PLATFORM_ID_NT.
  EXPECT_EQ(info[1].sv101_platform_id, 500u);
  NetApiBufferFree(buf);

  // A preferred length that holds one entry gets one.
  ASSERT_EQ(NetServerEnum(nullptr, 101, &buf, sizeof(SERVER_INFO_101) + 16, &read, &total,
                          SV_TYPE_SERVER, W("PAGED").c_str(), &resume),
            ERROR_MORE_DATA);
  ASSERT_EQ(read, 1u);
  // The browser does return the Windows machine; leaving it out is the export's work.
  EXPECT_EQ(vztest::U8(reinterpret_cast<SERVER_INFO_101*>(buf)->sv101_name), "P3-WIN");
  // Counts what remains from the resume point: 5 at first, 3 after the first page.
  EXPECT_EQ(total, 3u);
  NetApiBufferFree(buf);

  ASSERT_EQ(NetServerEnum(nullptr, 101, &buf, MAX_PREFERRED_LENGTH, &read, &total, SV_TYPE_SERVER,
                          W("PAGED").c_str(), &resume),
            NERR_Success);
  EXPECT_EQ(read, 2u);
  // Back to 0 once the last two entries are delivered, so the same variable could start a new
  // listing.
  EXPECT_EQ(resume, 0u);
  NetApiBufferFree(buf);

  EXPECT_EQ(NetServerEnum(nullptr, 100, &buf, MAX_PREFERRED_LENGTH, &read, &total, SV_TYPE_SERVER,
                          W("PAGED").c_str(), nullptr),
            ERROR_INVALID_LEVEL);
  // The pointer still held the freed third page before this call; a refused level must null it.
  EXPECT_EQ(buf, nullptr);
}

TEST_F(Servers, MalformedSectionsAreRefusedWithAReason) {
  // Among these, status 234 is ERROR_MORE_DATA, which promises another page and so is no fixed
  // failure, and "CORP" beside "corp" clashes because domain names ignore case.
  const char* const bad[] = {
      R"({"servers": []})",
      R"({"servers": {"domains": {"CORP": {"servers": [{"type": "SV_TYPE_SERVER"}]}}}})",
      R"({"servers": {"domains": {"CORP": {"servers": [{"name": "A", "type": "SV_TYPE_MAINFRAME"}]}}}})",
      R"({"servers": {"domains": {"CORP": {"status": 234}}}})",
      R"({"servers": {"domains": {"CORP": {}, "corp": {}}}})",
      R"({"servers": {"domain": {}}})",
  };
  for (const char* json : bad) {
    SCOPED_TRACE(json);
    std::string error;
    EXPECT_FALSE(vzplat::LoadNetworkJson(json, &error));
    // A prefix test: the reason has to open with the section it is about.
    EXPECT_EQ(error.rfind("servers: ", 0), 0u) << error;
  }
}

}  // namespace
