// GetAllContainerObjectsForDomain and DeletObjectInfoList over the simulated
// directory.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "eventlog.h"
#include "heap.h"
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

// Records are compared as level, label and message, and these four constants are the function
// names the export writes as labels. Some records of the walk put the text in the label and the
// value in the message instead, which is why the class, name and path records below spell their
// labels out.
const char* const kExport = "GetAllContainerObjectsForDomain";
const char* const kWalk = "GetAllObjects";
const char* const kTest = "DoesItContainContainer";
const char* const kDelete = "DeletObjectInfoList";

// The accounts binds name: Admin, and Dora, whose account is disabled.
const char* const kAccounts =
    R"("accounts": {"domains": [{"name": "CORP", "dns": "corp.example"}], "users": [
    {"name": "Admin", "domain": "CORP", "password": "pw"},
    {"name": "Dora", "domain": "CORP", "password": "pw", "state": "disabled"}]})";

// A domain of the given children, bound as Admin.
std::string Domain(const std::string& children, const std::string& extra = "") {
  // Admin is placed ahead of the given children, so a walk of the domain meets a user object
  // before anything a test adds, and its records and enumeration steps have to be counted in. The
  // extra text lands before the "domains" member and must therefore end with a comma; children may
  // be empty, in which case no comma is written after Admin.
  return R"({"directory": {)" + extra + R"("domains": [{"dns": "corp.example", "children": [
    {"class": "user", "name": "Admin"})" +
         (children.empty() ? "" : ",") + children + "]}]}, " + kAccounts + "}";
}

std::string Chars(size_t n, char c = 'a') { return std::string(n, c); }

class Containers : public vztest::ListExportTest<OBJECTINFO_LIST> {
 protected:
  // The wide strings are held in locals because the lambda passes their raw pointers, which must
  // stay valid until the export returns.
  Result Run(const std::string& domain, const char* user = "Admin", const char* password = "pw") {
    auto d = W(domain), u = W(user), p = W(password);
    return Call([&](OBJECTINFO_LIST** list, VEREROZ_STATUS* status) {
      return GetAllContainerObjectsForDomain(d.c_str(), u.c_str(), p.c_str(), list, status);
    });
  }

  // Releases a tree the test holds; then no allocation may be left.
  void Release(OBJECTINFO_LIST* list) {
    // An export that finds nothing succeeds with a null list, and DeletObjectInfoList returns
    // false for null, so the release is skipped then. The balance check still runs, which lets
    // callers pass nullptr after a failed call.
    if (list != nullptr) {
      EXPECT_TRUE(DeletObjectInfoList(list));
    }
    ExpectBalanced(true);
  }

  // "name/child,child" outline of a tree, checking parent links on the way.
  static std::string Outline(const OBJECTINFO_LIST* list, const OBJECTINFO_LIST* parent = nullptr) {
    // Siblings are joined by commas and children follow their parent in parentheses, so A holding
    // B and A2, with C1 inside B, gives "A(B(C1),A2)". An empty list gives an empty string.
    // Siblings are handled by the loop and children by recursion, one call per level.
    std::string out;
    for (const OBJECTINFO_LIST* n = list; n != nullptr; n = n->pNext) {
      const OBJECTINFO_LIST* up = n->pParent;
      // The expected parent is handed down by the recursion: null for the top level, otherwise the
      // node whose pChildList is being read. A wrong link is reported with the node's name and the
      // outline goes on.
      EXPECT_EQ(up, parent) << U8(n->wszCommonName);
      if (!out.empty()) out += ",";
      out += U8(n->wszCommonName);
      if (n->pChildList != nullptr) out += "(" + Outline(n->pChildList, n) + ")";
    }
    return out;
  }

  static Recs Head(const std::string& domain, const std::string& path) {
    return {{I, kExport, "Start"},
            {I, kExport,
             "Before IsLDAPPresent check, pcwszDomainName (" + domain +
                 "), pcwszUsername (Admin), pcwszPassword (***********)."},
            {I, "IsLDAPPresent", "Start"},
            {E, "IsLDAPPresent", "LDAP:// is not present"},
            {I, kExport, "prefix LDAP"},
            {I, kExport, "Domain name => " + path}};
  }
  static Recs WalkStart() { return {{I, kWalk, "Start"}, {I, kWalk, "Before ADsBuildEnumerator"}}; }
  static Recs Class(const std::string& cls) {
    return {{E, "GetAllObjects pADs->get_Class ->", cls}};
  }
  static Recs Listed(const std::string& name, const std::string& cls, const std::string& dn) {
    std::string path = "LDAP://corp.example/" + dn;
    return {{E, "GetAllObjects pADs->get_Class ->", cls},
            {E, "GetAllObjects vValue.bstrVal:", name},
            {I, "GetAllObjects get_ADsPath:", path},
            {I, "GetAllObjects ADS Path vValue.bstrVal:", dn},
            {I, "GetAllObjects Common Name:", name},
            {I, "GetAllObjects Object Type:", cls},
            {I, "GetAllObjects ADS Path:", path}};
  }
  static Recs EmptyTest() {
    return {{I, kTest, "Function Start."}, {E, kTest, "ADsEnumerateNext Retrives 0"}};
  }
};

TEST_F(Containers, WorkedExampleListsUnitsAndContainersOnly) {
  LoadNetwork(Domain(R"(
    {"class": "organizationalUnit", "name": "Sales", "children": [{"class": "computer", "name": "PC1"}]},
    {"class": "container", "name": "Empty"},
    {"class": "builtinDomain", "name": "Builtin", "children": [
      {"class": "group", "name": "G1"}, {"class": "group", "name": "G2"}]})"));
  vztest::RecordCapture cap;
  Result r = Run("corp.example");
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.status, VEREROZ_SUCCESS);
  EXPECT_EQ(Outline(r.list), "Sales,Empty");
  EXPECT_EQ(U8(r.list->wszObjectType), "organizationalUnit");
  EXPECT_EQ(U8(r.list->wszADsPath), "LDAP://corp.example/OU=Sales,DC=corp,DC=example");
  Recs admin = Class("user") + Recs{{I, kWalk, "Before DoesItContainContainer"}} + EmptyTest() +
               Recs{{I, kWalk, "After DoesItContainContainer"}};
  Recs expected = Head("corp.example", "LDAP://corp.example") + WalkStart() + admin +
                  Listed("Sales", "organizationalUnit", "OU=Sales,DC=corp,DC=example") +
                  WalkStart() + Class("computer") + Recs{{I, kWalk, "Exit"}} +
                  Listed("Empty", "container", "CN=Empty,DC=corp,DC=example") + WalkStart() +
                  Recs{{I, kWalk, "ADsEnumerateNext Retrives 0"}} + Class("builtinDomain") +
                  Recs{{I, kWalk, "Before DoesItContainContainer"}, {I, kTest, "Function Start."}} +
                  EmptyTest() + EmptyTest() +
                  Recs{{I, kTest, "Return."},
                       {I, kWalk, "After DoesItContainContainer"},
                       {I, kWalk, "Exit"},
                       {I, kExport, "Exit"}};
  EXPECT_EQ(cap.Records(), expected);
  Release(r.list);
}

TEST_F(Containers, OtherClassesAreListedWhenSomethingLiesBeneath) {
  struct Case {
    const char* what;
    const char* children;
    const char* outline;
    const char* found;  // the test's record that decided
  } cases[] = {
      {"container directly beneath",
       R"({"class": "builtinDomain", "name": "B", "children": [{"class": "group", "name": "G"},
                                                              {"class": "CONTAINER", "name": "C"}]})",
       "B(C)", "Container or computer or OU found."},
      {"container as a grandchild",
       R"({"class": "builtinDomain", "name": "B", "children": [{"class": "group", "name": "G", "children": [
            {"class": "container", "name": "C"}]}]})",
       "B(G(C))", "Container / computer / OU found."},
      {"computers only",
       R"({"class": "group", "name": "G", "children": [{"class": "Computer", "name": "PC"}]})", "G",
       "Container or computer or OU found."},
      {"no container view",
       R"({"class": "group", "name": "G", "container": false, "children": [{"class": "container", "name": "C"}]})",
       "", nullptr},
      {"computer holding a unit",
       R"({"class": "computer", "name": "PC", "children": [{"class": "organizationalUnit", "name": "U"}]})",
       "", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    LoadNetwork(Domain(c.children));
    vztest::RecordCapture cap;
    Result r = Run("corp.example");
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(Outline(r.list), c.outline);
    EXPECT_EQ(c.found != nullptr && cap.Mentions(c.found), c.found != nullptr);
    Release(r.list);
  }
}

TEST_F(Containers, BindFailuresMapToStatus) {
  LoadNetwork(Domain(R"({"class": "user", "name": "Dora"})",
                     R"("answers": {"down.example": 8250, "partner.example": 8235},)"));
  struct Case {
    const char* domain;
    const char* user;
    VEREROZ_STATUS status;
    uint32_t hr;
  } cases[] = {
      {"corp.example", "Nobody", VEREROZ_VALIDATION_FAILED, 0x8007052E},
      {"corp.example", "Dora", VEREROZ_VALIDATION_FAILED, 0x80070533},
      {"elsewhere.example", "Admin", VEREROZ_SERVER_UNREACHABLE, 0x8007054B},
      {"down.example", "Admin", VEREROZ_SERVER_UNREACHABLE, 0x8007203A},
      {"partner.example", "Admin", VEREROZ_FAILURE, 0x8007202B},
      {"LDAP://OU=None,DC=corp,DC=example", "Admin", VEREROZ_FAILURE, 0x80072030},
      {"", "Admin", VEREROZ_FAILURE, 0x80005000},  // "LDAP://": ADSI's own facility
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.domain);
    vztest::RecordCapture cap;
    Result r = Run(c.domain, c.user);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.status, c.status);
    EXPECT_TRUE(Untouched(r));
    Recs recs = cap.Records();
    ASSERT_GE(recs.size(), 2u);
    char failure[80];
    std::snprintf(failure, sizeof failure, "ADsOpenObject Failed Error Code: %u, hr: 0x%X",
                  c.hr & 0xFFFF, c.hr);
    bool win32 = ((c.hr >> 16) & 0x1FFF) == 7;
    Rec last = recs.back();
    Rec beforeLast = recs[recs.size() - 2];
    if (win32) {
      EXPECT_EQ(beforeLast, (Rec{E, kExport, failure}));
      EXPECT_EQ(last.label, kExport);
      EXPECT_EQ(last.message.rfind(vztest::ExtendedErrorHead(c.hr & 0xFFFF), 0), 0u);
      EXPECT_NE(last.message.find("\r\n\t\t\t\t\t\t\t\tProvider: LDAP Provider"),
                std::string::npos);
    } else {
      EXPECT_EQ(last, (Rec{E, kExport, failure}));
    }
    EXPECT_EQ(vzplat::CallCount("CoUninitialize"), vzplat::CallCount("CoInitialize"));
  }
}

TEST_F(Containers, ExtendedErrorThatCannotBeReadLeavesTheFailureRecordOnly) {
  LoadNetwork(Domain(""));
  vzplat::PlanFault("ADsGetLastError", 1, E_FAIL);
  vztest::RecordCapture cap;
  Result r = Run("corp.example", "Admin", "wrong");
  EXPECT_EQ(r.status, VEREROZ_VALIDATION_FAILED);
  EXPECT_EQ(cap.Records().back(),
            (Rec{E, kExport, "ADsOpenObject Failed Error Code: 1326, hr: 0x8007052E"}));
}

TEST_F(Containers, MissingArgumentsWriteNothingThrough) {
  LoadNetwork(Domain(""));
  auto d = W("corp.example"), u = W("Admin"), p = W("pw");
  OBJECTINFO_LIST* list = Sentinel();
  VEREROZ_STATUS status = 77;
  {
    vztest::RecordCapture cap;
    EXPECT_FALSE(GetAllContainerObjectsForDomain(d.c_str(), u.c_str(), p.c_str(), &list, nullptr));
    EXPECT_EQ(cap.Records(), (Recs{{I, kExport, "Start"}, {E, kExport, "NULL == pdwError"}}));
  }
  const VZ_WCHAR* none = nullptr;
  struct Case {
    const VZ_WCHAR* d;
    const VZ_WCHAR* u;
    const VZ_WCHAR* p;
    OBJECTINFO_LIST** l;
  } cases[] = {{none, u.c_str(), p.c_str(), &list},
               {d.c_str(), none, p.c_str(), &list},
               {d.c_str(), u.c_str(), none, &list},
               {d.c_str(), u.c_str(), p.c_str(), nullptr}};
  for (const Case& c : cases) {
    vztest::RecordCapture cap;
    EXPECT_FALSE(GetAllContainerObjectsForDomain(c.d, c.u, c.p, c.l, &status));
    EXPECT_EQ(cap.Records(),
              (Recs{{I, kExport, "Start"}, {E, kExport, "Invalid Input parameters"}}));
  }
  EXPECT_EQ(status, 77u);
  EXPECT_EQ(list, Sentinel());
  EXPECT_EQ(vzplat::CallCount("CoInitialize"), 0);
}

TEST_F(Containers, PathLimits) {
  LoadNetwork(Domain(""));
  struct Case {
    std::string domain;
    bool refused;
  } cases[] = {
      {Chars(252), false},
      {Chars(253), true},
      {"LDAP://" + Chars(252), false},
      {"LDAP://" + Chars(253), true},
      {"ldap://Corp.Example", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.domain.size());
    vztest::RecordCapture cap;
    // The call count runs on across the cases, so the earlier value is taken away to see this
    // case's binds alone.
    long binds = vzplat::CallCount("ADsOpenObject");
    Result r = Run(c.domain);
    EXPECT_EQ(vzplat::CallCount("ADsOpenObject") - binds, c.refused ? 0 : 1);
    bool prefixed = c.domain.rfind("LDAP://", 0) == 0 || c.domain.rfind("ldap://", 0) == 0;
    if (c.refused) {
      EXPECT_FALSE(r.ok);
      EXPECT_EQ(r.status, VEREROZ_FAILURE);
      Recs recs = cap.Records();
      EXPECT_EQ(recs.back(), (Rec{E, kExport, "Insufficient buffer to copy domain name"}));
      // The record just before the refusal shows which way the name came: a caller's own prefix
      // ends in the Exit of IsLDAPPresent, while a bare name has just been announced as getting
      // the prefix.
      Rec announced = prefixed ? Rec{I, "IsLDAPPresent", "Exit"} : Rec{I, kExport, "prefix LDAP"};
      EXPECT_EQ(recs[recs.size() - 2], announced);
    } else {
      // Bound exactly as normalised: the prefix keeps the caller's case.
      EXPECT_TRUE(cap.Mentions("Domain name => " + (prefixed ? c.domain : "LDAP://" + c.domain)));
    }
    Release(r.ok ? r.list : nullptr);
  }
  // Three of the five cases are accepted, so a count of 3 means the two refused ones returned
  // before COM was initialised.
  EXPECT_EQ(vzplat::CallCount("CoInitialize"), 3);
}

// The text before the domain name is 45 characters, and 45 plus 2001 letters make 2046. One more
// unit would fit, but that is the first half of the surrogate pair, so the whole pair is left out
// and the message ends in 'a' at 2046. The full name is far past the path limit, which is why the
// call then fails.
TEST_F(Containers, LongCallerStringsAreCutInTheFirstRecord) {
  LoadNetwork(Domain(""));
  vztest::RecordCapture cap;
  // The cut falls inside a surrogate pair, which goes whole.
  auto d = W(Chars(2001) + "\xF0\x9F\x98\x80" + Chars(3000)), u = W("Admin"), p = W("pw");
  OBJECTINFO_LIST* list = nullptr;
  VEREROZ_STATUS status = 0;
  EXPECT_FALSE(GetAllContainerObjectsForDomain(d.c_str(), u.c_str(), p.c_str(), &list, &status));
  const std::string first = cap.Records()[1].message;
  EXPECT_EQ(first.rfind("Before IsLDAPPresent check, pcwszDomainName (aaa", 0), 0u);
  EXPECT_EQ(first.size(), 2046u);
  EXPECT_EQ(first.back(), 'a');
  EXPECT_EQ(status, VEREROZ_FAILURE);
}

TEST_F(Containers, LengthLimitsOfListedObjects) {
  struct Case {
    const char* what;
    std::string children;
    bool ok;
    const char* outline;
    Rec record;  // written for the failure, or absent on success
  } cases[] = {
      {"name of 64",
       R"({"class": "container", "name": ")" + Chars(64, 'n') + R"("})",
       true,
       nullptr,
       {}},
      {"name of 65",
       R"({"class": "container", "name": ")" + Chars(65, 'n') + R"("})",
       false,
       nullptr,
       {E, kWalk, "Length of retrived name is greater (65) than (MAX_CNNAME_LENGTH) available."}},
      {"class of 65",
       R"({"class": ")" + Chars(65, 'k') + R"(", "name": "K", "children": [
          {"class": "container", "name": "C"}]})",
       false,
       nullptr,
       {E, kWalk, "Object Type length is insufficient"}},
      {"dn of 1016",
       R"({"class": "container", "name": "D", "dn": "CN=)" + Chars(1013, 'd') + R"("})",
       true,
       "D",
       {}},
      {"dn of 1017",
       R"({"class": "container", "name": "D", "dn": "CN=)" + Chars(1014, 'd') + R"("})",
       false,
       nullptr,
       {I, kWalk, "Insufficient buffer to copy DistinguishedName Length : 1024"}},
      {"path of 1024",
       R"({"class": "container", "name": "P", "adspath": "LDAP://)" + Chars(1017, 's') +
           R"(/CN=P,DC=corp,DC=example"})",
       false,
       nullptr,
       {I, kWalk, "Insufficient buffer to copy DistinguishedName Length : 1048"}},
      {"name of 65 two levels down",
       R"({"class": "organizationalUnit", "name": "A", "children": [
          {"class": "organizationalUnit", "name": "B", "children": [
            {"class": "container", "name": "C1"},
            {"class": "container", "name": ")" +
           Chars(65, 'n') + R"("},
            {"class": "container", "name": "C3"}]},
          {"class": "container", "name": "A2"}]})",
       true,
       "A(B(C1),A2)",
       {E, kWalk, "Length of retrived name is greater (65) than (MAX_CNNAME_LENGTH) available."}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    LoadNetwork(Domain(c.children));
    vztest::RecordCapture cap;
    // Serverless, so that an object's path is "LDAP://" and its DN.
    Result r = Run("LDAP://DC=corp,DC=example");
    EXPECT_EQ(r.ok, c.ok);
    if (!c.record.label.empty()) {
      EXPECT_TRUE(cap.Mentions(c.record.message));
    }
    if (c.ok) {
      EXPECT_EQ(r.status, VEREROZ_SUCCESS);
      EXPECT_EQ(Outline(r.list), c.outline != nullptr ? c.outline : Chars(64, 'n'));
      Release(r.list);
    } else {
      EXPECT_EQ(r.status, VEREROZ_ENUMERATION_FAILED);
      EXPECT_EQ(r.list, nullptr);
      Recs recs = cap.Records();
      EXPECT_EQ(recs.back(), (Rec{E, kExport, "GetAllObjects Failed Error Code: 0"}));
      ExpectBalanced(true);
    }
  }
}

TEST_F(Containers, ValuesThatAreNotStringsFailTheWalk) {
  struct Case {
    const char* object;
    const char* record;
  } cases[] = {
      {R"({"class": "container", "name": "C", "values": {"name": 12}})",
       "Get for name property failed."},
      {R"({"class": "container", "name": "C", "values": {"name": null}})",
       "Get for name property failed."},
      {R"({"class": "container", "name": "C", "values": {"distinguishedName": 12}})",
       "pObject->Get Failed Error Code: -2147352571"},
      {R"({"class": "container", "name": "C", "fail": {"get_ADsPath": "0x80004005"}})",
       "get_ADsPath Failed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.object);
    LoadNetwork(Domain(c.object));
    vztest::RecordCapture cap;
    Result r = Run("corp.example");
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.status, VEREROZ_ENUMERATION_FAILED);
    EXPECT_TRUE(cap.Mentions(c.record));
    ExpectBalanced(true);
  }
}

TEST_F(Containers, ElementFailuresAndEnumerationSteps) {
  struct Case {
    const char* what;
    std::string domainExtra;  // members of the domain object
    std::string adminExtra;   // members of its first child
    std::function<void()> plan;
    bool ok;
    VEREROZ_STATUS status;
    const char* outline;
    Rec record;
  } cases[] = {
      {"element without an IADs view",
       "",
       R"(, "fail": {"IADs": "0x80004002"})",
       [] {},
       false,
       VEREROZ_ENUMERATION_FAILED,
       "",
       {E, kWalk, "QueryInterface Failed"}},
      {"class cannot be read",
       "",
       R"(, "fail": {"get_Class": "0x80004005"})",
       [] {},
       false,
       VEREROZ_ENUMERATION_FAILED,
       "",
       {E, kWalk, "get_Class Failed"}},
      {"later step fails",
       "",
       "",
       [] { vzplat::PlanFault("ADsEnumerateNext", 5, E_FAIL); },
       true,
       VEREROZ_SUCCESS,
       "U1",
       {I, kWalk, "Exit"}},
      {"first step fails with code 8240",
       R"("fail": {"Next": {"at": 1, "hr": 8240}},)",
       "",
       [] {},
       false,
       VEREROZ_ENUMERATION_FAILED,
       "",
       {E, kWalk,
        "ADsEnumerateNext Failed Error Code: 2030 Description: There is no such object on the "
        "server."}},
      {"first step fails with code 0",
       R"("fail": {"Next": {"at": 1, "hr": "0x80004005", "error": 0}},)",
       "",
       [] {},
       true,
       VEREROZ_SUCCESS,
       "",
       {E, kWalk, "ADsEnumerateNext Failed Error Code: 0 Description: "}},
      {"first step fails, no extended error",
       R"("fail": {"Next": {"at": 1, "hr": 8240}},)",
       "",
       [] { vzplat::PlanFault("ADsGetLastError", 1, E_FAIL); },
       false,
       VEREROZ_ENUMERATION_FAILED,
       "",
       {E, kExport, "GetAllObjects Failed Error Code: 0"}},
      {"enumerator cannot be built",
       R"("fail": {"get__NewEnum": 8250},)",
       "",
       [] {},
       false,
       VEREROZ_ENUMERATION_FAILED,
       "",
       {E, kWalk, "ADsBuildEnumerator Failed Error Code: 0X8007203a"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    LoadNetwork(R"({"directory": {"domains": [{"dns": "corp.example", )" + c.domainExtra +
                R"( "children": [
      {"class": "user", "name": "Admin")" +
                c.adminExtra + R"(},
      {"class": "organizationalUnit", "name": "U1"}, {"class": "organizationalUnit", "name": "U2"}]}]}, )" +
                kAccounts + "}");
    c.plan();
    vztest::RecordCapture cap;
    Result r = Run("corp.example");
    EXPECT_EQ(r.ok, c.ok);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.ok ? Outline(r.list) : "", c.outline);
    if (!r.ok) {
      EXPECT_EQ(r.list, nullptr);
    }
    Recs recs = cap.Records();
    EXPECT_NE(std::find(recs.begin(), recs.end(), c.record), recs.end()) << c.record.message;
    Release(r.ok ? r.list : nullptr);
  }
}

TEST_F(Containers, DeepDirectoriesDoNotExhaustTheStack) {
  constexpr int kDepth = 500;
  struct Case {
    const char* what;
    const char* cls;
  } cases[] = {{"units", "organizationalUnit"}, {"other classes", "group"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string nested;
    for (int i = 0; i < kDepth; ++i)
      nested += R"({"class": ")" + std::string(c.cls) + R"(", "name": "L)" + std::to_string(i) +
                R"(", "dn": "CN=L)" + std::to_string(i) + R"(", "children": [)";
    nested += R"({"class": "container", "name": "Bottom"})";
    for (int i = 0; i < kDepth; ++i) nested += "]}";
    LoadNetwork(Domain(nested));
    Result r = Run("corp.example");
    ASSERT_TRUE(r.ok);
    int depth = 0;
    for (const OBJECTINFO_LIST* n = r.list; n != nullptr; n = n->pChildList) ++depth;
    EXPECT_EQ(depth, kDepth + 1);
    Release(r.list);
  }
}

TEST_F(Containers, ObjectsListedBeneathThemselvesAreSkipped) {
  struct Case {
    const char* what;
    std::string children;
    const char* outline;
    std::vector<Rec> skips;  // the warnings, in order
  } cases[] = {
      {"unit lists itself",
       R"({"class": "organizationalUnit", "name": "loop", "children": [
           {"ref": "OU=loop,DC=corp,DC=example"}, {"class": "container", "name": "C"}]})",
       "loop(C)",
       {{Wn, kWalk,
         "Skipped, already on the way down: LDAP://corp.example/OU=loop,DC=corp,DC=example"}}},
      {"group lists itself",
       R"({"class": "group", "name": "G", "children": [{"ref": "CN=G,DC=corp,DC=example"}]})",
       "",
       {{Wn, kTest,
         "Skipped, already on the way down: LDAP://corp.example/CN=G,DC=corp,DC=example"}}},
      {"group lists itself and a container",
       R"({"class": "group", "name": "G", "children": [
           {"ref": "CN=G,DC=corp,DC=example"}, {"class": "container", "name": "C"}]})",
       "G(C)",
       {{Wn, kTest,
         "Skipped, already on the way down: LDAP://corp.example/CN=G,DC=corp,DC=example"},
        {Wn, kWalk,
         "Skipped, already on the way down: LDAP://corp.example/CN=G,DC=corp,DC=example"}}},
      {"two units list each other",
       R"({"class": "organizationalUnit", "name": "A", "children": [
           {"class": "organizationalUnit", "name": "B", "children": [{"ref": "OU=A,DC=corp,DC=example"}]}]})",
       "A(B)",
       {{Wn, kWalk,
         "Skipped, already on the way down: LDAP://corp.example/OU=A,DC=corp,DC=example"}}},
      {"a group beneath a unit lists the unit, which the test counts as found",
       R"({"class": "organizationalUnit", "name": "U", "children": [
           {"class": "group", "name": "G", "children": [{"ref": "OU=U,DC=corp,DC=example"}]}]})",
       "U(G)",
       {{Wn, kWalk,
         "Skipped, already on the way down: LDAP://corp.example/OU=U,DC=corp,DC=example"}}},
      {"the domain lists itself",
       R"({"ref": "DC=corp,DC=example"}, {"class": "container", "name": "C"})",
       "C",
       {{Wn, kWalk, "Skipped, already on the way down: LDAP://corp.example/DC=corp,DC=example"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    LoadNetwork(Domain(c.children));
    vztest::RecordCapture cap;
    Result r = Run("corp.example");
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.status, VEREROZ_SUCCESS);
    EXPECT_EQ(Outline(r.list), c.outline);
    Recs skips;
    for (const Rec& rec : cap.Records())
      if (rec.level == Wn) skips.push_back(rec);
    EXPECT_EQ(skips, c.skips);
    Release(r.list);
  }
}

TEST_F(Containers, SkippedObjectWritesItsWarningInPlaceOfItsListing) {
  LoadNetwork(Domain(R"({"class": "organizationalUnit", "name": "loop", "children": [
    {"ref": "OU=loop,DC=corp,DC=example"}]})"));
  vztest::RecordCapture cap;
  Result r = Run("corp.example");
  ASSERT_TRUE(r.ok);
  Recs admin = Class("user") + Recs{{I, kWalk, "Before DoesItContainContainer"}} + EmptyTest() +
               Recs{{I, kWalk, "After DoesItContainContainer"}};
  const std::string path = "LDAP://corp.example/OU=loop,DC=corp,DC=example";
  Recs expected = Head("corp.example", "LDAP://corp.example") + WalkStart() + admin +
                  Listed("loop", "organizationalUnit", "OU=loop,DC=corp,DC=example") + WalkStart() +
                  Class("organizationalUnit") +
                  Recs{{Wn, kWalk, "Skipped, already on the way down: " + path},
                       {I, kWalk, "Exit"},
                       {I, kWalk, "Exit"},
                       {I, kExport, "Exit"}};
  EXPECT_EQ(cap.Records(), expected);
  Release(r.list);
}

TEST_F(Containers, WideDirectoriesAreWalkedWhole) {
  constexpr int kSiblings = 100000;
  std::string wide;
  for (int i = 0; i < kSiblings; ++i)
    wide += std::string(i == 0 ? "" : ",") + R"({"class": "container", "name": "C)" +
            std::to_string(i) + R"("})";
  LoadNetwork(Domain(wide));
  vztest::RecordCapture cap;
  Result r = Run("corp.example");
  ASSERT_TRUE(r.ok);
  int listed = 0;
  for (const OBJECTINFO_LIST* n = r.list; n != nullptr; n = n->pNext) ++listed;
  EXPECT_EQ(listed, kSiblings);
  EXPECT_FALSE(cap.Mentions("already on the way down"));
  Release(r.list);
}

TEST_F(Containers, EveryAllocationFailureEndsNormally) {
  LoadNetwork(Domain(R"(
    {"class": "organizationalUnit", "name": "A", "children": [
      {"class": "container", "name": "A1"}, {"class": "container", "name": "A2"}]},
    {"class": "group", "name": "G", "children": [{"class": "container", "name": "G1"}]},
    {"class": "container", "name": "B"})"));
  // Fails the n-th allocation in turn. One allocation is made per listed node, in walk order: A,
  // A1, A2, G, G1, B are numbers 1 to 6. Failing number 3 leaves "A(A1),G(G1),B" and success;
  // failing number 4 loses G at the top level and the whole export with it. The full outline is
  // expected once n passes 6.
  int failed = vztest::SweepAllocations([&](int n) {
    Result r = Run("corp.example");
    // A top-level node that cannot be made fails the export; a nested one
    // stops its own walk only.
    bool topLevel = n == 1 || n == 4 || n == 6;
    EXPECT_EQ(r.ok, !topLevel) << n;
    if (r.ok) {
      EXPECT_EQ(Outline(r.list) == "A(A1,A2),G(G1),B", n > 6) << n;
      Release(r.list);
    } else {
      EXPECT_EQ(r.status, VEREROZ_ENUMERATION_FAILED);
      EXPECT_EQ(r.list, nullptr);
      ExpectBalanced(true);
    }
  });
  EXPECT_EQ(failed, 6);

  // Strings: the property names and every string the directory hands back.
  std::string last;
  // Which string fails decides whether a top-level or a nested walk stops, so a shortened tree and
  // a failed export are both accepted. What is required is the right status, a null list on
  // failure and nothing left allocated. The outline is kept from run to run so that the last one
  // can be checked.
  vztest::SweepFaults("SysAllocString", 0, [&](int n) {
    Result r = Run("corp.example");
    last = r.ok ? Outline(r.list) : "";
    if (r.ok) {
      Release(r.list);
    } else {
      EXPECT_TRUE(r.status == VEREROZ_ENUMERATION_FAILED) << n;
      EXPECT_EQ(r.list, nullptr);
      ExpectBalanced(true);
    }
  });
  EXPECT_EQ(last, "A(A1,A2),G(G1),B");  // the run that met no fault
}

// COM's rule is that a CoInitialize that did not succeed must not be matched by CoUninitialize, as
// happens on a thread already set up for another kind of apartment. An extra call would undo the
// host's own initialisation. The export must still do its work there.
TEST_F(Containers, ForeignApartmentIsNotUninitialised) {
  LoadNetwork(Domain(R"({"class": "container", "name": "C"})"));
  vzplat::SetForeignApartment(true);
  Result r = Run("corp.example");
  // Reset before the first assertion, because a failing ASSERT_TRUE leaves the test at once and
  // the setting would stay on.
  vzplat::SetForeignApartment(false);
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(Outline(r.list), "C");
  EXPECT_EQ(vzplat::CallCount("CoUninitialize"), 0);
  Release(r.list);
}

// The records of a release that calls itself on each node's children and then
// on its next sibling.
void ExpectedRelease(const OBJECTINFO_LIST* n, Recs* out) {
  // Each null link writes two records and each node adds its own Start and Exit, so a tree of n
  // nodes yields 4n + 2: a single leaf gives 6. A node's Exit comes after all records of its
  // children and of its later siblings, so the first node's Exit is the very last record.
  out->push_back({I, kDelete, "Start"});
  if (n == nullptr) {
    out->push_back({E, kDelete, "input parameter is NULL"});
    return;
  }
  ExpectedRelease(n->pChildList, out);
  ExpectedRelease(n->pNext, out);
  out->push_back({I, kDelete, "Exit"});
}

TEST_F(Containers, ReleaseWritesTheRecordsOfANodeByNodeRelease) {
  LoadNetwork("{}");
  {
    vztest::RecordCapture cap;
    EXPECT_FALSE(DeletObjectInfoList(nullptr));
    EXPECT_EQ(cap.Records(),
              (Recs{{I, kDelete, "Start"}, {E, kDelete, "input parameter is NULL"}}));
  }
  auto make = [](OBJECTINFO_LIST* parent) {
    auto* n = vz::NewZeroed<OBJECTINFO_LIST>();
    n->pParent = parent;
    return n;
  };
  // a(b(c, d(e)), f), g
  OBJECTINFO_LIST* a = make(nullptr);
  OBJECTINFO_LIST* g = make(nullptr);
  a->pNext = g;
  OBJECTINFO_LIST* b = make(a);
  a->pChildList = b;
  OBJECTINFO_LIST* f = make(a);
  b->pNext = f;
  OBJECTINFO_LIST* c = make(b);
  b->pChildList = c;
  OBJECTINFO_LIST* d = make(b);
  c->pNext = d;
  d->pChildList = make(d);
  Recs expected;
  ExpectedRelease(a, &expected);
  vztest::RecordCapture cap;
  EXPECT_TRUE(DeletObjectInfoList(a));
  EXPECT_EQ(cap.Records(), expected);
  ExpectBalanced(true);
}

// Chains 100001 nodes by pNext and then by pChildList. A release that really called itself per
// node would need a stack frame for each, so the records checked in the previous test must come
// from a method whose stack use does not grow with the tree. The pParent links stay null here,
// even in the child chain.
TEST_F(Containers, ReleaseOfLongSiblingListsAndDeepTrees) {
  LoadNetwork("{}");
  for (bool siblings : {true, false}) {
    OBJECTINFO_LIST* head = vz::NewZeroed<OBJECTINFO_LIST>();
    OBJECTINFO_LIST* last = head;
    for (int i = 0; i < 100000; ++i) {
      auto* n = vz::NewZeroed<OBJECTINFO_LIST>();
      if (siblings) {
        last->pNext = n;
      } else {
        last->pChildList = n;
      }
      last = n;
    }
    EXPECT_TRUE(DeletObjectInfoList(head));
    ExpectBalanced(true);
  }
}

}  // namespace

namespace {

// Separate from Containers because it uses two exports with different list types over one network
// and needs none of the list helpers.
class ExampleNetwork : public vztest::SimTest {};

TEST_F(ExampleNetwork, DirectoryAndHostsWorkTogether) {
  std::string error;
  ASSERT_TRUE(vzplat::LoadDefaultNetwork(&error)) << error;
  auto d = W("corp.example"), u = W("CORP\\Administrator"), p = W("Corp!Admin1");
  OBJECTINFO_LIST* tree = nullptr;
  VEREROZ_STATUS status = 9;
  ASSERT_TRUE(GetAllContainerObjectsForDomain(d.c_str(), u.c_str(), p.c_str(), &tree, &status));
  std::string outline;
  std::function<void(const OBJECTINFO_LIST*)> walk = [&](const OBJECTINFO_LIST* n) {
    for (bool first = true; n != nullptr; n = n->pNext, first = false) {
      outline += (first ? "" : ",") + U8(n->wszCommonName);
      if (n->pChildList != nullptr) {
        outline += "(";
        walk(n->pChildList);
        outline += ")";
      }
    }
  };
  walk(tree);
  EXPECT_EQ(
      outline,
      "Domain "
      "Controllers,Headquarters(Finance,Engineering(Build),Empty),Branches(Lyon,Oslo),Computers,"
      "Users,LostAndFound(Orphaned),System(Policies)");
  EXPECT_TRUE(DeletObjectInfoList(tree));

  auto oslo = W("LDAP://OU=Oslo,OU=Branches,DC=corp,DC=example");
  COMPUTERINFO_LIST* computers = nullptr;
  ASSERT_TRUE(GetAllComputersForObject(oslo.c_str(), &computers, &status));
  std::vector<std::string> names;
  for (const COMPUTERINFO_LIST* n = computers; n != nullptr; n = n->pNext)
    names.push_back(U8(n->wszComputerName));
  EXPECT_EQ(names, (std::vector<std::string>{"OSL-01", "OSL-02"}));  // OSL-03 has no address
  EXPECT_TRUE(DeleteComputerList(&computers));
}

}  // namespace
