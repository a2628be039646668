// GetADSPathOfObject: the bound object's distinguished name behind "LDAP://",
// written only when it fits, with status 2 kept for every failure.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/recs.h"
#include "support/sim.h"

using vzplat::Outstanding;
using vzplat::Resource;
using vztest::ExtendedError;
using vztest::Rec;
using vztest::Recs;
using vztest::W;
using namespace vztest::levels;

namespace {

// The function name the export's own records carry.
const char* const L = "GetADSPathOfObject";
const char* const kAdmin = "Administrator@corp.example";
const char* const kPassword = "Adm1n!";
const char* const kWrongPassword = "n0tThis!";
// Fills buffers before a call, so a unit that still holds it was not written.
constexpr WCHAR kUntouched = 0x2A2A;

// Each odd entry serves a failure case below: down.example answers the bind with 8250, Odd has a
// number as its distinguished name, and Gone can be bound but fails with 8240 when that name is
// read.
const char* const kNet = R"({"directory": {
  "answers": {"down.example": 8250},
  "domains": [{"dns": "corp.example", "netbios": "CORP", "servers": ["dc01.corp.example"], "children": [
    {"class": "organizationalUnit", "name": "Sales"},
    {"class": "container", "name": "Odd", "values": {"distinguishedName": 7}},
    {"class": "container", "name": "Gone", "fail": {"Get:distinguishedName": 8240}},
    {"class": "container", "name": "Users", "children": [
      {"class": "user", "name": "Administrator"}]}]}]},
  "accounts": {"domains": [{"name": "CORP", "dns": "corp.example"}],
               "users": [{"name": "Administrator", "domain": "CORP", "password": "Adm1n!"}]}})";

struct Outcome {
  bool ok;
  VEREROZ_STATUS status;
  std::string path;  // the caller's buffer; "<untouched>" when never written
  Recs recs;
};

// "Start" to the bind.
Recs PathRecords(const std::string& domain, const std::string& adsPath,
                 const std::string& user = kAdmin) {
  bool ldap = domain.size() >= 7 &&
              (domain.compare(0, 7, "LDAP://") == 0 || domain.compare(0, 7, "ldap://") == 0);
  return {
      {I, L, "Start"},
      {I, L,
       "Before IsLDAPPresent check, pcwszDomainName (" + domain + "), pcwszUsername (" + user +
           "), pcwszPassword (***********)."},
      {I, "IsLDAPPresent", "Start"},
      ldap ? Rec{I, "IsLDAPPresent", "Exit"} : Rec{E, "IsLDAPPresent", "LDAP:// is not present"},
      {I, L, "After IsLDAPPresent check, wszDomainName (" + adsPath + ")"}};
}

class AdsPath : public vztest::SimTest {
 protected:
  void SetUp() override { LoadNetwork(kNet); }

  Outcome Run(const std::string& domain, uint32_t size = 260, const char* password = kPassword) {
    vztest::RecordCapture capture;
    std::vector<WCHAR> buffer(size + 1, kUntouched);
    VEREROZ_STATUS status = 77;
    auto d = W(domain), u = W(kAdmin), p = W(password);
    bool ok =
        GetADSPathOfObject(d.c_str(), u.c_str(), p.c_str(), buffer.data(), size, &status) != 0;
    ExpectBalanced();
    EXPECT_EQ(buffer[size], kUntouched) << "written past the buffer";
    EXPECT_FALSE(capture.Mentions(kPassword));
    EXPECT_FALSE(capture.Mentions(kWrongPassword));
    bool untouched = true;
    for (uint32_t i = 0; i < size; ++i) untouched = untouched && buffer[i] == kUntouched;
    return {ok, status, untouched ? "<untouched>" : vztest::U8(buffer.data()), capture.Records()};
  }
};

TEST_F(AdsPath, MissingStatusPointerWritesNothing) {
  vztest::RecordCapture capture;
  WCHAR buffer[8] = {kUntouched, kUntouched};
  auto d = W("corp.example"), u = W(kAdmin), p = W(kPassword);
  EXPECT_EQ(GetADSPathOfObject(d.c_str(), u.c_str(), p.c_str(), buffer, 8, nullptr), 0);
  EXPECT_EQ(buffer[0], kUntouched);
  // Nothing follows the error record, so the call ended before the prefix check and the bind.
  EXPECT_EQ(capture.Records(), (Recs{{I, L, "Start"}, {E, L, "NULL == pdwError"}}));
}

TEST_F(AdsPath, InvalidArgumentsStillWriteStatusTwo) {
  auto d = W("corp.example"), u = W(kAdmin), p = W(kPassword);
  WCHAR buffer[64];
  struct Case {
    const WCHAR* domain;
    const WCHAR* user;
    const WCHAR* password;
    WCHAR* out;
    uint32_t size;
  } cases[] = {
      {nullptr, u.c_str(), p.c_str(), buffer, 64},  {d.c_str(), nullptr, p.c_str(), buffer, 64},
      {d.c_str(), u.c_str(), nullptr, buffer, 64},  {d.c_str(), u.c_str(), p.c_str(), nullptr, 64},
      {d.c_str(), u.c_str(), p.c_str(), buffer, 0},
  };
  for (const auto& c : cases) {
    vztest::RecordCapture capture;
    buffer[0] = kUntouched;
    VEREROZ_STATUS status = 77;
    EXPECT_EQ(GetADSPathOfObject(c.domain, c.user, c.password, c.out, c.size, &status), 0);
    EXPECT_EQ(status, VEREROZ_SERVER_UNREACHABLE);
    EXPECT_EQ(buffer[0], kUntouched);
    EXPECT_EQ(capture.Records(), (Recs{{I, L, "Start"}, {E, L, "Invalid Input parameters"}}));
  }
  EXPECT_EQ(vzplat::CallCount("CoInitialize"), 0);
}

TEST_F(AdsPath, PathOfTheBoundObject) {
  struct Case {
    const char* domain;
    const char* result;
  } cases[] = {
      {"corp.example", "LDAP://DC=corp,DC=example"},
      {"CORP", "LDAP://DC=corp,DC=example"},
      {"ldap://corp.example", "LDAP://DC=corp,DC=example"},
      // The server part does not come back.
      {"LDAP://dc01.corp.example/OU=Sales,DC=corp,DC=example",
       "LDAP://OU=Sales,DC=corp,DC=example"},
      {"LDAP://ou=sales,dc=corp,dc=example", "LDAP://OU=Sales,DC=corp,DC=example"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.domain);
    Outcome o = Run(c.domain);
    EXPECT_TRUE(o.ok);
    EXPECT_EQ(o.status, VEREROZ_SUCCESS);
    EXPECT_EQ(o.path, c.result);
    std::string adsPath = std::string(c.domain).find("://") == std::string::npos
                              ? std::string("LDAP://") + c.domain
                              : c.domain;
    EXPECT_EQ(o.recs, (PathRecords(c.domain, adsPath) + Recs{{I, L, "Exit"}}));
  }
}

TEST_F(AdsPath, FailuresKeepStatusTwoAndTheBufferUntouched) {
  const std::string sales = "LDAP://dc01.corp.example/OU=Sales,DC=corp,DC=example";
  struct Case {
    std::string domain;
    const char* password;
    Recs tail;
  } cases[] = {
      {"corp.example",
       kWrongPassword,
       {{E, L, "ADsOpenObject Failed Error Code: 0X8007052e"},
        {E, L, ExtendedError(1326, "Logon failure: unknown user name or bad password.")}}},
      {"down.example",
       kPassword,
       {{E, L, "ADsOpenObject Failed Error Code: 0X8007203a"},
        {E, L, ExtendedError(8250, "The server is not operational.")}}},
      {"nowhere.example",
       kPassword,
       {{E, L, "ADsOpenObject Failed Error Code: 0X8007054b"},
        {E, L,
         ExtendedError(1355,
                       "The specified domain either does not exist or could not be contacted.")}}},
      // Outside facility 7: no extended record.
      {"", kPassword, {{E, L, "ADsOpenObject Failed Error Code: 0X80005000"}}},
      {"LDAP://CN=Gone,DC=corp,DC=example",
       kPassword,
       {{E, L, "pObject->Get Failed Error Code: 0X80072030"},
        {E, L, ExtendedError(8240, "There is no such object on the server.")}}},
      // A value that is no string is refused as a mismatch, with nothing more to report.
      {"LDAP://CN=Odd,DC=corp,DC=example",
       kPassword,
       {{E, L, "pObject->Get Failed Error Code: 0X80020005"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.domain);
    Outcome o = Run(c.domain, 260, c.password);
    EXPECT_FALSE(o.ok);
    EXPECT_EQ(o.status, VEREROZ_SERVER_UNREACHABLE);
    EXPECT_EQ(o.path, "<untouched>");
    std::string adsPath = c.domain.rfind("LDAP://", 0) == 0 ? c.domain : "LDAP://" + c.domain;
    EXPECT_EQ(o.recs, PathRecords(c.domain, adsPath) + c.tail);
  }
}

TEST_F(AdsPath, TooLongDomainFailsBeforeCom) {
  struct Case {
    std::string domain;
    bool ldap;
  } cases[] = {{std::string(253, 'd'), false}, {"LDAP://" + std::string(253, 'd'), true}};
  for (const auto& c : cases) {
    Outcome o = Run(c.domain);
    EXPECT_FALSE(o.ok);
    EXPECT_EQ(o.status, VEREROZ_SERVER_UNREACHABLE);
    Recs expected = PathRecords(c.domain, "");
    expected.pop_back();
    expected.push_back({E, L, "Insufficient buffer to copy domain name"});
    EXPECT_EQ(o.recs, expected);
  }
  // The longest texts that fit are bound.
  EXPECT_EQ(
      Run(std::string(252, 'd')).recs.back(),
      (Rec{E, L,
           ExtendedError(
               1355, "The specified domain either does not exist or could not be contacted.")}));
  EXPECT_EQ(vzplat::CallCount("CoInitialize"), 1);
}

TEST_F(AdsPath, ResultFitsExactly) {
  const std::string dn = "OU=Sales,DC=corp,DC=example";
  const uint32_t n = static_cast<uint32_t>(dn.size());
  const std::string domain = "LDAP://" + dn;

  Outcome fits = Run(domain, n + 8);
  EXPECT_TRUE(fits.ok);
  EXPECT_EQ(fits.status, VEREROZ_SUCCESS);
  EXPECT_EQ(fits.path, "LDAP://" + dn);

  Outcome tight = Run(domain, n + 7);
  EXPECT_FALSE(tight.ok);
  EXPECT_EQ(tight.status, VEREROZ_SERVER_UNREACHABLE);
  EXPECT_EQ(tight.path, "<untouched>");
  EXPECT_EQ(
      tight.recs,
      (PathRecords(domain, domain) +
       Recs{{E, L,
             "Insufficient buffer to copy DistinguishedName Length : " + std::to_string(n + 7)}}));
  EXPECT_FALSE(Run(domain, 1).ok);
}

TEST_F(AdsPath, LongFirstRecordIsCutAtItsBuffer) {
  // A pair split by the end of the 4096-unit buffer is dropped whole.
  const std::string head = "Before IsLDAPPresent check, pcwszDomainName (";
  // The head has 45 units, so 4049 letters bring the text to 4094. Of the 4095 units that fit
  // before the terminator one is left, and the character added next needs two.
  std::string domain(4095 - head.size() - 1, 'd');
  domain += "\xF0\x9F\x98\x80";  // its high half would be the last unit kept
  domain += std::string(3000, 'e');
  Outcome o = Run(domain);
  EXPECT_FALSE(o.ok);
  // Stops the test here if the count is off, as the lines below index into the records.
  ASSERT_EQ(o.recs.size(), 5u);
  EXPECT_EQ(o.recs[1].message, head + std::string(4095 - head.size() - 1, 'd'));
  EXPECT_EQ(o.recs[4], (Rec{E, L, "Insufficient buffer to copy domain name"}));
}

TEST_F(AdsPath, NoMemoryForThePropertyName) {
  // The library's own string is the first one made after the bind.
  vzplat::PlanFault("SysAllocString", 1, 0);
  Outcome o = Run("corp.example");
  EXPECT_FALSE(o.ok);
  EXPECT_EQ(o.status, VEREROZ_SERVER_UNREACHABLE);
  EXPECT_EQ(o.path, "<untouched>");
  // The code is in facility 7, yet no extended record is expected after it, unlike the failed
  // reads of Gone.
  EXPECT_EQ(o.recs, (PathRecords("corp.example", "LDAP://corp.example") +
                     Recs{{E, L, "pObject->Get Failed Error Code: 0X8007000e"}}));
  // COM was started before the failure, so it has to be shut down on this path as well.
  EXPECT_EQ(vzplat::CallCount("CoUninitialize"), 1);
}

TEST_F(AdsPath, EveryAllocationFailureEndsSoundly) {
  // The export allocates no library heap: what it does allocate are strings,
  // its own property name and the one in the variant the directory answers.
  std::vector<bool> answered;
  int met = vztest::SweepFaults("SysAllocString", 0, [&](int n) {
    Outcome o = Run("corp.example");
    // Result, status and buffer must agree in every run: a failure may not leave a path behind,
    // nor a success leave the buffer untouched.
    EXPECT_EQ(o.ok, o.status == VEREROZ_SUCCESS) << n;
    EXPECT_EQ(o.ok, o.path != "<untouched>") << n;
    answered.push_back(o.ok);
    ExpectBalanced(true);
  });
  // Each fault met must fail its run, so two faults give false, false, true. An allocation failure
  // that is swallowed would show as an early true.
  std::vector<bool> expected(static_cast<size_t>(met), false);
  expected.push_back(true);  // the run that met no fault
  EXPECT_EQ(answered, expected);
  // Keeps the test from passing on a sweep that met no allocation at all.
  EXPECT_GE(met, 2);
}

TEST_F(AdsPath, CallerApartmentIsLeftAlone) {
  vzplat::SetForeignApartment(true);
  Outcome o = Run("corp.example");
  // Switched back before the checks, so the setting does not outlast the run it is meant for.
  vzplat::SetForeignApartment(false);
  EXPECT_TRUE(o.ok);
  // The thread's apartment belongs to the caller here, and an extra CoUninitialize would take it
  // down, so the path must be delivered without one.
  EXPECT_EQ(vzplat::CallCount("CoUninitialize"), 0);
}

}  // namespace
