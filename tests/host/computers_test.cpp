// GetAllComputersForObject and DeleteComputerList over the simulated
// directory and resolver.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "eventlog.h"
#include "support/list_export.h"
#include "support/recs.h"
#include "support/sim.h"
#include "vereroz.h"

using vztest::Rec;
using vztest::Recs;
using vztest::U8;
using vztest::W;
using namespace vztest::levels;

namespace {

// The function names that stand first in the expected records. Records are compared as exact text,
// so these and the message strings below must match the library letter for letter, odd spellings
// included.
const char* const kExport = "GetAllComputersForObject";
const char* const kWalk = "GetAllComputers";
const char* const kResolve = "GetIPAddressOfComputer";

// An OU "Small" of the given children in corp.example, and hosts.
std::string Net(const std::string& children, const std::string& hosts = "",
                const std::string& extra = "") {
  return R"({"directory": {)" + extra +
         R"("answers": {"down.example": 8250, "partner.example": 8235},
     "domains": [{"dns": "corp.example", "children": [
       {"class": "organizationalUnit", "name": "Small", "children": [)" +
         children + R"(]}]}]},
     "hosts": {"search": ["corp.example"], "hosts": [)" +
         hosts + "]}}";
}

const char* const kSmall = "LDAP://OU=Small,DC=corp,DC=example";

// Fixture for the exported call. Run makes the call and returns a Result, Names turns its list
// into comparable text, and Release frees it. A test that gets a list has to pass it to Release
// once.
class Computers : public vztest::ListExportTest<COMPUTERINFO_LIST> {
 protected:
  Result Run(const std::string& domain) {
    auto d = W(domain);
    // The lambda captures d by reference, so it is valid only while Run is active.
    return Call([&](COMPUTERINFO_LIST** list, VEREROZ_STATUS* status) {
      return GetAllComputersForObject(d.c_str(), list, status);
    });
  }

  // Takes the pointer by value, so DeleteComputerList clears this copy and not the caller's. After
  // Release, r.list still holds the old address and must not be read.
  void Release(COMPUTERINFO_LIST* list) {
    EXPECT_TRUE(DeleteComputerList(&list));
    EXPECT_EQ(list, nullptr);
    ExpectBalanced(true);
  }

  // "NAME=a.b.c.d" per node, from the node's bytes at rising addresses.
  static std::vector<std::string> Names(const COMPUTERINFO_LIST* list) {
    std::vector<std::string> out;
    for (const COMPUTERINFO_LIST* n = list; n != nullptr; n = n->pNext) {
      unsigned char b[4];
      std::memcpy(b, &n->dwIPAddress, 4);
      char addr[20];
      std::snprintf(addr, sizeof addr, "%u.%u.%u.%u", b[0], b[1], b[2], b[3]);
      out.push_back(U8(n->wszComputerName) + "=" + addr);
    }
    return out;
  }

  // The full run of records for one listed computer, in the order written. In the last one the
  // "%s" stands literally in the first field, and the computer's name is the message.
  static Recs Resolved(const std::string& name, const std::string& addr) {
    return {{I, kWalk, "Before calling GetIPAddressOfComputer"},
            {I, kResolve, "Entry."},
            {I, kResolve, "Retrieve IP Address of \"" + name + "\""},
            {I, kResolve, "IP Address of \"" + name + "\" = " + addr},
            {I, kResolve, "Exit."},
            {I, kWalk, "After calling GetIPAddressOfComputer"},
            {I, "GetAllComputersComputer Name (%s)", name}};
  }
};

// 130 characters of two bytes each in the narrow form: one byte too many.
std::string Accented(int n) {
  // n counts characters, not bytes: 130 of them are 130 wide units, well within a wide limit of
  // 260, but 260 bytes in UTF-8. The case built from this therefore fails on the narrow length
  // alone.
  std::string s;
  for (int i = 0; i < n; ++i) s += "\xC3\xA9";
  return s;
}

// The records of a resolved computer for which no node could be made.
Recs Unlisted(Recs resolved) {
  // The lookup has succeeded by then, so only the final record differs: the warning takes the
  // place of the one that names the computer. The argument is a copy, so the caller's list stays
  // as it was.
  resolved.back() = {vz::LOG_WARNING, "GetAllComputers", "AddNewNode Failed"};
  return resolved;
}

TEST_F(Computers, ListsDirectChildComputersWithTheirFirstAddress) {
  LoadNetwork(Net(R"({"class": "computer", "name": "WS01"}, {"class": "user", "name": "Bob"},
                     {"class": "computer", "name": "NOADDR"},
                     {"class": "organizationalUnit", "name": "Nested", "children": [{"class": "computer", "name": "DEEP"}]},
                     {"class": "Computer", "name": "WS03"})",
                  R"({"name": "ws01.corp.example", "addresses": ["10.1.2.3", "10.9.9.9"]},
                     {"name": "deep.corp.example", "addresses": ["10.1.2.4"]},
                     {"name": "ws03.corp.example", "addresses": ["192.168.7.250"]})"));
  vztest::RecordCapture cap;
  Result r = Run(kSmall);
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.status, VEREROZ_SUCCESS);
  EXPECT_EQ(Names(r.list), (std::vector<std::string>{"WS01=10.1.2.3", "WS03=192.168.7.250"}));
  Recs expected =
      Recs{{I, kExport, "Start"},        {I, "IsLDAPPresent", "Start"},
           {I, "IsLDAPPresent", "Exit"}, {I, "GetAllComputersForObject Domain name => ", kSmall},
           {I, kWalk, "Start"},          {I, kWalk, "Getting List of Objects"}} +
      Resolved("WS01", "10.1.2.3") +
      Recs{{I, kWalk, "Before calling GetIPAddressOfComputer"},
           {I, kResolve, "Entry."},
           {I, kResolve, "Retrieve IP Address of \"NOADDR\""},
           {E, kResolve, "pfnGetHostByName Failed Error Code: 11001"},
           {Wn, kWalk, "GetIPAddressOfComputer Failed"}} +
      Resolved("WS03", "192.168.7.250") + Recs{{I, kWalk, "Exit"}, {I, kExport, "Exit"}};
  EXPECT_EQ(cap.Records(), expected);
  Release(r.list);
}

TEST_F(Computers, BindFailuresMapToStatus) {
  struct Case {
    const char* domain;
    std::string extra;
    VEREROZ_STATUS status;
    uint32_t hr;
  } cases[] = {
      {"elsewhere.example", "", VEREROZ_SERVER_UNREACHABLE, 0x8007054B},
      {"down.example", "", VEREROZ_SERVER_UNREACHABLE, 0x8007203A},
      {"partner.example", "", VEREROZ_REFERRAL, 0x8007202B},
      {"corp.example", R"("thread_bind_error": 1326,)", VEREROZ_FAILURE, 0x8007052E},
      {"LDAP://OU=None,DC=corp,DC=example", "", VEREROZ_FAILURE, 0x80072030},
      {"", "", VEREROZ_FAILURE, 0x80005000},  // "LDAP://": ADSI's own facility
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.domain);
    LoadNetwork(Net("", "", c.extra));
    vztest::RecordCapture cap;
    Result r = Run(c.domain);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.status, c.status);
    EXPECT_TRUE(Untouched(r));
    char failure[80];
    std::snprintf(failure, sizeof failure, "ADsGetObject Failed Error Code: %u, hr: 0x%X",
                  c.hr & 0xFFFF, c.hr);
    Recs recs = cap.Records();
    ASSERT_GE(recs.size(), 2u);
    if (((c.hr >> 16) & 0x1FFF) == 7) {
      EXPECT_EQ(recs[recs.size() - 2], (Rec{E, kExport, failure}));
      EXPECT_EQ(recs.back().message.rfind(vztest::ExtendedErrorHead(c.hr & 0xFFFF), 0), 0u);
    } else {
      EXPECT_EQ(recs.back(), (Rec{E, kExport, failure}));
    }
    EXPECT_EQ(vzplat::CallCount("WSAStartup"), 0);
  }
}

TEST_F(Computers, WalkOutcomes) {
  const std::string two =
      R"({"class": "computer", "name": "WS01"}, {"class": "computer", "name": "WS02"})";
  const std::string hosts = R"({"name": "ws01.corp.example", "addresses": ["10.0.0.1"]},
                               {"name": "ws02.corp.example", "addresses": ["10.0.0.2"]})";
  struct Case {
    const char* what;
    std::string children;
    std::string extra;  // members of the Small unit
    std::function<void()> plan;
    bool ok;
    VEREROZ_STATUS status;
    std::vector<std::string> names;
    Recs records;  // written in this order (others may stand between)
  } cases[] = {
      {"no children",
       "",
       "",
       [] {},
       true,
       VEREROZ_SUCCESS,
       {},
       {{E, kWalk, "ADsEnumerateNext Retrives 0"}}},
      {"sockets fail",
       two,
       "",
       [] { vzplat::PlanFault("WSAStartup", 1, 10091); },
       false,
       VEREROZ_FAILURE,
       {},
       {{E, kExport, "WSAStartup Failed Error Code: 10091"}}},
      {"enumerator fails",
       two,
       R"("fail": {"get__NewEnum": 8250},)",
       [] {},
       false,
       VEREROZ_ENUMERATION_FAILED,
       {},
       {{E, kWalk, "ADsGetObject Failed Error Code: 0x8007203a"},
        {I, kExport, "GetAllComputers Failed Error Code: 0"}}},
      {"first step fails",
       two,
       R"("fail": {"Next": {"at": 1, "hr": 8240}},)",
       [] {},
       false,
       VEREROZ_ENUMERATION_FAILED,
       {},
       {{E, kWalk, "ADsEnumerateNext Failed"},
        {E, kWalk, "ADsEnumerateNext Failed Error Code: 8240"},
        {I, kExport, "GetAllComputers Failed Error Code: 8240"}}},
      {"first step fails with code 0",
       two,
       R"("fail": {"Next": {"at": 1, "hr": "0x80004005", "error": 0}},)",
       [] {},
       true,
       VEREROZ_SUCCESS,
       {},
       {{E, kWalk, "ADsEnumerateNext Failed"},
        {E, kWalk, "ADsEnumerateNext Failed Error Code: 0"},
        {I, kWalk, " ADsEnumerateNext Error code 0 return TRUE"}}},
      {"first step fails, no extended error",
       two,
       R"("fail": {"Next": {"at": 1, "hr": 8240}},)",
       [] { vzplat::PlanFault("ADsGetLastError", 1, E_FAIL); },
       true,
       VEREROZ_SUCCESS,
       {},
       {{E, kWalk, "ADsEnumerateNext Failed"},
        {I, kWalk, " ADsEnumerateNext Error code 0 return TRUE"}}},
      {"later step fails",
       two,
       R"("fail": {"Next": {"at": 2, "hr": 8240}},)",
       [] {},
       true,
       VEREROZ_SUCCESS,
       {"WS01=10.0.0.1"},
       {{I, kWalk, "Exit"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    LoadNetwork(R"({"directory": {"domains": [{"dns": "corp.example", "children": [
       {"class": "organizationalUnit", "name": "Small", )" +
                c.extra + R"( "children": [)" + c.children +
                R"(]}]}]}, "hosts": {"search": ["corp.example"], "hosts": [)" + hosts + "]}}");
    c.plan();
    vztest::RecordCapture cap;
    Result r = Run(kSmall);
    EXPECT_EQ(r.ok, c.ok);
    EXPECT_EQ(r.status, c.status);
    if (r.ok) {
      EXPECT_EQ(Names(r.list), c.names);
      Release(r.list);
    } else {
      EXPECT_TRUE(Untouched(r));
    }
    Recs recs = cap.Records();
    auto at = recs.begin();
    for (const Rec& want : c.records) {
      at = std::find(at, recs.end(), want);
      EXPECT_NE(at, recs.end()) << want.message;
    }
    bool socketsFailed = std::string(c.what) == "sockets fail";
    EXPECT_EQ(vzplat::CallCount("WSACleanup"), socketsFailed ? 0 : 1);
  }
}

TEST_F(Computers, ChildrenThatAreSkipped) {
  struct Case {
    const char* what;
    std::string child;
    std::function<void()> plan;
    Recs records;  // the child's own records
  } cases[] = {
      {"no IADs view",
       R"({"class": "computer", "name": "X", "fail": {"IADs": "0x80004002"}})",
       [] {},
       {{Wn, kWalk, "QueryInterface Failed"}}},
      {"class unreadable",
       R"({"class": "computer", "name": "X", "fail": {"get_Class": "0x80004005"}})",
       [] {},
       {{Wn, kWalk, "get_Class Failed"}}},
      {"name unreadable",
       R"({"class": "computer", "name": "X", "fail": {"Get:name": "0x8000500D"}})",
       [] {},
       {}},
      {"name not a string",
       R"({"class": "computer", "name": "X", "values": {"name": 42}})",
       [] {},
       {}},
      {"name of 260",
       R"({"class": "computer", "name": ")" + std::string(260, 'n') + R"("})",
       [] {},
       {}},
      {"narrow name too long",
       R"({"class": "computer", "name": ")" + Accented(130) + R"("})",
       [] {},
       {{Wn, kWalk, "GetIPAddressOfComputer Failed"}}},
      {"narrow conversion fails",
       R"({"class": "computer", "name": "X"})",
       [] { vzplat::PlanFault("WideCharToMultiByte", 1, 87); },
       {{Wn, kWalk, "GetIPAddressOfComputer Failed"}}},
      {"no node", R"({"class": "computer", "name": "X"})", [] { vzplat::PlanAllocationFailure(1); },
       Unlisted(Resolved("X", "10.0.0.9"))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    LoadNetwork(Net(c.child + R"(, {"class": "computer", "name": "WS01"})",
                    R"({"name": "x.corp.example", "addresses": ["10.0.0.9"]},
                       {"name": "ws01.corp.example", "addresses": ["10.0.0.1"]})"));
    c.plan();
    vztest::RecordCapture cap;
    Result r = Run(kSmall);
    vzplat::PlanAllocationFailure(0);
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(Names(r.list), (std::vector<std::string>{"WS01=10.0.0.1"}));
    Recs recs = cap.Records();
    Recs head{{I, kExport, "Start"},        {I, "IsLDAPPresent", "Start"},
              {I, "IsLDAPPresent", "Exit"}, {I, "GetAllComputersForObject Domain name => ", kSmall},
              {I, kWalk, "Start"},          {I, kWalk, "Getting List of Objects"}};
    Recs expected = head + c.records + Resolved("WS01", "10.0.0.1") +
                    Recs{{I, kWalk, "Exit"}, {I, kExport, "Exit"}};
    EXPECT_EQ(recs, expected);
    Release(r.list);
  }
}

TEST_F(Computers, PathLimits) {
  LoadNetwork(Net(R"({"class": "computer", "name": "WS01"})",
                  R"({"name": "ws01.corp.example", "addresses": ["10.0.0.1"]})"));
  struct Case {
    std::string domain;
    bool refused;
  } cases[] = {
      {std::string(252, 'a'), false},
      {std::string(253, 'a'), true},
      {"LDAP://" + std::string(252, 'a'), false},
      {"LDAP://" + std::string(253, 'a'), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.domain.size());
    vztest::RecordCapture cap;
    // The network is loaded once for all rows, so the count keeps growing and only the difference
    // belongs to this call.
    long binds = vzplat::CallCount("ADsGetObject");
    Result r = Run(c.domain);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(vzplat::CallCount("ADsGetObject") - binds, c.refused ? 0 : 1);
    // A path that fits is really bound, and since no such domain exists the answer is an
    // unreachable server. A refused path never gets as far as the bind.
    EXPECT_EQ(r.status, c.refused ? VEREROZ_FAILURE : VEREROZ_SERVER_UNREACHABLE);
    EXPECT_EQ(cap.Mentions("Insufficient buffer to copy domain name"), c.refused);
    // Only the rows that begin with 'a' come without a prefix. The record about adding one is
    // expected even in the row that is then refused for its length.
    EXPECT_EQ(cap.Mentions("prefix LDAP"), c.domain[0] == 'a');
  }
  // A lower-case prefix is bound unchanged.
  vztest::RecordCapture cap;
  Result r = Run("ldap://ou=small,DC=corp,DC=example");
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(Names(r.list), (std::vector<std::string>{"WS01=10.0.0.1"}));
  EXPECT_FALSE(cap.Mentions("prefix LDAP"));
  Release(r.list);
}

TEST_F(Computers, ArgumentsAndRelease) {
  LoadNetwork(Net(""));
  auto d = W(kSmall);
  COMPUTERINFO_LIST* list = Sentinel();
  VEREROZ_STATUS status = 77;
  struct Case {
    const VZ_WCHAR* d;
    COMPUTERINFO_LIST** l;
    VEREROZ_STATUS* s;
  } cases[] = {
      {nullptr, &list, &status}, {d.c_str(), nullptr, &status}, {d.c_str(), &list, nullptr}};
  for (const Case& c : cases) {
    vztest::RecordCapture cap;
    EXPECT_FALSE(GetAllComputersForObject(c.d, c.l, c.s));
    EXPECT_EQ(cap.Records(),
              (Recs{{I, kExport, "Start"}, {E, kExport, "Input Parameter is NULL"}}));
  }
  EXPECT_EQ(status, 77u);
  EXPECT_EQ(list, Sentinel());

  Recs released{{I, "DeleteComputerList", "Start"}, {I, "DeleteComputerList", "Exit"}};
  vztest::RecordCapture cap;
  EXPECT_TRUE(DeleteComputerList(nullptr));
  COMPUTERINFO_LIST* none = nullptr;
  EXPECT_TRUE(DeleteComputerList(&none));
  EXPECT_EQ(cap.Records(), released + released);
}

TEST_F(Computers, EveryAllocationFailureEndsNormally) {
  LoadNetwork(Net(R"({"class": "computer", "name": "A"}, {"class": "computer", "name": "B"},
                     {"class": "computer", "name": "C"})",
                  R"({"name": "a.corp.example", "addresses": ["10.0.0.1"]},
                     {"name": "b.corp.example", "addresses": ["10.0.0.2"]},
                     {"name": "c.corp.example", "addresses": ["10.0.0.3"]})"));
  // The sweep makes the nth allocation fail, with n rising until a run meets no failure. Three
  // computers need three node allocations, so runs 1 to 3 each lose one node and the fourth lists
  // all three.
  int failed = vztest::SweepAllocations([&](int n) {
    vztest::RecordCapture cap;
    Result r = Run(kSmall);
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(Names(r.list).size(), n <= 3 ? 2u : 3u);
    EXPECT_EQ(cap.Mentions("AddNewNode Failed"), n <= 3);
    Release(r.list);
  });
  EXPECT_EQ(failed, 3);
  // Strings: a string that cannot be made costs its computer only.
  std::vector<size_t> listed;
  // The number of strings made is left open: met is how many runs hit a failure. Each of those
  // must list 2 of the 3 computers, and the last run, which hits none, lists 3. If met were 4, the
  // sizes would be 2, 2, 2, 2, 3.
  int met = vztest::SweepFaults("SysAllocString", 0, [&](int) {
    Result r = Run(kSmall);
    ASSERT_TRUE(r.ok);
    listed.push_back(Names(r.list).size());
    Release(r.list);
  });
  std::vector<size_t> expected(static_cast<size_t>(met), 2u);
  expected.push_back(3u);
  EXPECT_EQ(listed, expected);
}

// COM wants one CoUninitialize for each successful CoInitialize. When the thread already belongs
// to another kind of apartment, initialising fails but COM is usable, so the listing must work and
// the function must not undo what its caller set up.
TEST_F(Computers, ForeignApartmentIsNotUninitialised) {
  LoadNetwork(Net(R"({"class": "computer", "name": "WS01"})",
                  R"({"name": "ws01.corp.example", "addresses": ["10.0.0.1"]})"));
  vzplat::SetForeignApartment(true);
  Result r = Run(kSmall);
  // Reset before the first ASSERT, which would leave the test at once and keep the setting on.
  vzplat::SetForeignApartment(false);
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(Names(r.list), (std::vector<std::string>{"WS01=10.0.0.1"}));
  EXPECT_EQ(vzplat::CallCount("CoUninitialize"), 0);
  Release(r.list);
}

}  // namespace
