// ValidateDomainUser: the bind, the log-on and impersonation, the account
// lookups on the domain and its controller, with their records and statuses.
#include <gtest/gtest.h>

#include <algorithm>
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

// These two go in the function column of the expected records. Records are compared whole, so P
// keeps the spelling that the library itself logs.
const char* const V = "ValidateDomainUser";
const char* const P = "Imporsonate";

const char* const kPasswords[] = {"Adm1n!",   "Al1ce!", "K10sk!", "0ldUs3r!", "Ev3Emea!",
                                  "n0tThis!", "0th3r!", "Ch13f!", "3m3aAdm!", "M\u00fc11er!"};

// This is a JSON member without its enclosing braces, because Network pastes it right after an
// opening brace. The "answers" entry makes a bind to that host fail with 8250, which the bind
// tests expect as status 2. The nowhere domain is left out on purpose of the tests: a bind to it
// is expected to fail with 1355.
const char* const kDirectory = R"("directory": {
  "answers": {"down.example": 8250},
  "domains": [
    {"dns": "corp.example", "netbios": "CORP", "servers": ["dc01.corp.example"], "children": [
      {"class": "container", "name": "Users", "children": [
        {"class": "user", "name": "Administrator"},
        {"class": "user", "name": "alice"},
        {"class": "user", "name": "kiosk"},
        {"class": "user", "name": "olduser"}]}]},
    {"dns": "emea.corp.example", "netbios": "EMEA", "children": [
      {"class": "user", "name": "eve"}]},
    {"dns": "other.example", "netbios": "OTHER", "children": [
      {"class": "user", "name": "Administrator"}]}]})";

// Accounts whose "name@corp.example" is 259 and 260 characters long.
std::string LongUser(size_t n) { return std::string(n, 'u'); }

// CORP's controller answers only callers that run as an account; EMEA is
// described per test. CORP trusts the domain of another forest, OTHER, and
// offers an alternative principal-name suffix.
std::string Network(const std::string& emeaDomain, const std::string& emeaServers,
                    bool dcAnswersAnonymous = false) {
  return std::string("{") + kDirectory + R"(, "accounts": {
    "domains": [{"name": "CORP", "dns": "corp.example", "controller": "DC01", "trusts": ["OTHER", "EMEA"],
                 "upnSuffixes": ["corp-alt.example"]},
                {"name": "OTHER", "dns": "other.example", "controller": "ODC01"}, )" +
         emeaDomain + R"(],
    "servers": [{"name": "DC01", "aliases": ["corp.example"], "domain": "CORP", "answersAnonymous": )" +
         (dcAnswersAnonymous ? "true" : "false") + "}" +
         (emeaServers.empty() ? "" : ", " + emeaServers) + R"(],
    "users": [
      {"name": "Administrator", "domain": "CORP", "password": "Adm1n!", "privilege": "admin"},
      {"name": "alice", "domain": "CORP", "password": "Al1ce!", "upn": "Administrator@corp-alt.example"},
      {"name": "chief", "domain": "CORP", "password": "Ch13f!", "privilege": "admin", "upn": "chief@corp-alt.example"},
      {"name": "Administrator", "domain": "OTHER", "password": "0th3r!", "privilege": "admin"},
      {"name": "Administrator", "domain": "EMEA", "password": "3m3aAdm!", "privilege": "admin"},
      {"name": "kiosk", "domain": "CORP", "password": "K10sk!", "privilege": "admin", "interactiveLogon": false},
      {"name": "olduser", "domain": "CORP", "password": "0ldUs3r!", "state": "disabled"},
      {"name": "eve", "domain": "EMEA", "password": "Ev3Emea!", "privilege": "admin"},
      {"name": "M\u00fcller", "domain": "CORP", "password": "M\u00fc11er!", "privilege": "admin",
       "upn": "M\u00dcLLER@corp.example"},
      {"name": ")" +
         LongUser(246) + R"(", "domain": "CORP", "password": "Adm1n!"},
      {"name": ")" +
         LongUser(247) + R"(", "domain": "CORP", "password": "Adm1n!"}]}})";
}

// The only trust is CORP, so a bind to EMEA with an account of OTHER is refused. Naming EMEADC
// here does not create the machine: it answers lookups only if the emeaServers text given to
// Network describes it too.
const char* const kEmeaWithController =
    R"({"name": "EMEA", "dns": "emea.corp.example", "controller": "EMEADC", "trusts": ["CORP"]})";

std::string Repeat(char c, size_t n) { return std::string(n, c); }

// Joins blocks of expected records in the order given. The tests compare whole vectors, so a block
// in the wrong place fails as surely as a wrong message.
Recs Cat(std::initializer_list<Recs> parts) {
  Recs all;
  for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

// From "Start" to the bind.
Recs Head(const std::string& user, const std::string& adsPath, bool ldapGiven) {
  Recs r = {{I, V, "Start"}, {I, V, "Input Username : " + user}, {I, "IsLDAPPresent", "Start"}};
  r.push_back(ldapGiven ? Rec{I, "IsLDAPPresent", "Exit"}
                        : Rec{E, "IsLDAPPresent", "LDAP:// is not present"});
  r.push_back({I, V, "Before ADsOpenObject"});
  r.push_back({I, V, "Domain Name : " + adsPath});
  return r;
}

// The mask has the same number of asterisks for every password, so the expected text does not
// depend on the password's length.
Recs LogonStart(const std::string& user) {
  return {{I, V, "Before Imporsonate"},
          {I, V, "User : (" + user + ") Password : (***********)"},
          {I, P, "Start."},
          {I, P, "pcszUserName: (" + user + ") pcszPassword: (***********)"},
          {I, P, "Before calling LogonUserW..."}};
}

// The line after ImpersonateLoggedOnUser is expected twice, and both are needed for the comparison
// to hold: on a failed impersonation the failure records stand between the two. The token text is
// the placeholder that Run puts in place of the real value.
Recs Impersonated(const std::string& user) {
  return Cat({LogonStart(user),
              {{I, P, "After LogonUserW (<token>)"},
               {I, P, "Before calling  ImpersonateLoggedOnUser"},
               {I, P, "After calling  ImpersonateLoggedOnUser"},
               {I, P, "After calling  ImpersonateLoggedOnUser"},
               {I, P, "End."},
               {I, V, "After Imporsonate"}}});
}

// Unlike the successful path, this one has no "End." record: after the error number the next
// record already comes from the caller. The closing "After Imporsonate" is expected on success and
// failure alike, so it says nothing about the result.
Recs LogonRefused(const std::string& user, DWORD error) {
  return Cat({LogonStart(user),
              {{I, P, "LogonUserW failed."},
               {I, P, "Error: " + std::to_string(error)},
               {E, V, "Imporsonate failed."},
               {I, V, "After Imporsonate"}}});
}

// Holds what one call of Run gave back. The records have their token values already replaced, so
// they can be compared directly with the builders above.
struct Outcome {
  bool ok;
  VEREROZ_STATUS status;
  Recs recs;
};

class Validate : public vztest::SimTest {
 protected:
  void SetUp() override {
    LoadNetwork(Network(kEmeaWithController, R"({"name": "EMEADC", "domain": "EMEA"})"));
  }

  // One call; the thread must come back as itself with every token closed,
  // and no record may carry a password.
  Outcome Run(const std::string& domain, const std::string& user, const std::string& password) {
    // The capture must exist before the call, or its records would be missed. The status starts at
    // 77, a value no test expects as a result, so a call that failed to set it would show up in
    // the comparison.
    vztest::RecordCapture capture;
    VEREROZ_STATUS status = 77;
    // The wide strings are named locals because the export receives bare pointers into them, which
    // must stay valid until it returns.
    auto d = W(domain), u = W(user), p = W(password);
    bool ok = ValidateDomainUser(d.c_str(), u.c_str(), p.c_str(), &status) != 0;
    EXPECT_EQ(Outstanding(Resource::Impersonation), 0) << user;
    EXPECT_EQ(Outstanding(Resource::Token), 0) << user;
    ExpectBalanced();
    // The search runs on the capture itself, before the loop below rewrites the token records, so
    // it covers the messages as they were logged.
    for (const char* secret : kPasswords) EXPECT_FALSE(capture.Mentions(secret)) << user;
    Recs recs = capture.Records();
    for (auto& r : recs) {
      // The token's value changes from run to run; its form does not.
      const std::string prefix = "After LogonUserW (";
      // Searching backwards from position 0 can match only at the start, so this skips every
      // message that does not begin with the prefix.
      if (r.message.rfind(prefix, 0) != 0) continue;
      // The final 1 drops the closing parenthesis. The prefix is 18 characters, so a message of 23
      // that ends in "0x1c)" gives 23 - 18 - 1 = 4 characters, "0x1c". A message that is nothing
      // but the prefix wraps the length round to a huge number, substr then yields an empty
      // string, and the emptiness check below fails.
      std::string value = r.message.substr(prefix.size(), r.message.size() - prefix.size() - 1);
      EXPECT_EQ(r.message.back(), ')');
      EXPECT_FALSE(value.empty());
      // This accepts hexadecimal digits and the letter x in any arrangement. It checks the form of
      // the value loosely, not that it is a well-formed number.
      EXPECT_EQ(value.find_first_not_of("0123456789abcdefABCDEFx"), std::string::npos) << r.message;
      r.message = prefix + "<token>)";
    }
    return {ok, status, recs};
  }
};

TEST_F(Validate, MissingArgumentLeavesStatusAlone) {
  const auto d = W("corp.example"), u = W("Administrator@corp.example"), p = W("Adm1n!");
  const WCHAR* args[4][3] = {{nullptr, u.c_str(), p.c_str()},
                             {d.c_str(), nullptr, p.c_str()},
                             {d.c_str(), u.c_str(), nullptr},
                             {d.c_str(), u.c_str(), p.c_str()}};
  for (int i = 0; i < 4; ++i) {
    vztest::RecordCapture capture;
    VEREROZ_STATUS status = 77;
    EXPECT_EQ(ValidateDomainUser(args[i][0], args[i][1], args[i][2], i == 3 ? nullptr : &status), 0)
        << i;
    EXPECT_EQ(status, 77u);
    EXPECT_EQ(capture.Records(), (Recs{{I, V, "Start"}, {E, V, "Invalid Input parameters"}}));
  }
  EXPECT_EQ(vzplat::CallCount("ADsOpenObject"), 0);
}

TEST_F(Validate, AdministratorIsConfirmed) {
  // A second capture around the one inside Run. Outcome carries only the short records, while the
  // source file, module and character width are read from the full ones.
  vztest::RecordCapture files;
  Outcome o = Run("corp.example", "Administrator@corp.example", "Adm1n!");
  EXPECT_TRUE(o.ok);
  EXPECT_EQ(o.status, VEREROZ_SUCCESS);
  // DC01 answers to the whole domain name, so one lookup is enough and no failure record follows
  // "Before NetUserGetInfo". The controller's name is expected at level E even though finding it
  // is a success.
  EXPECT_EQ(o.recs, Cat({Head("Administrator@corp.example", "LDAP://corp.example", false),
                         Impersonated("Administrator@corp.example"),
                         {{I, V, "Domain : (corp.example), User : (Administrator)"},
                          {E, V, "NetGetDCName returned (\\\\DC01)"},
                          {I, V, "Before NetUserGetInfo"},
                          {I, V, "Imporsonate success"},
                          {I, V, "After NetUserGetInfo"},
                          {I, V, "Administrator@corp.example is Administrator"}}}));
  for (const auto& f : files.Full()) {
    EXPECT_EQ(f.file, "instads.cpp");
    EXPECT_EQ(f.module, "vereroz");
    EXPECT_FALSE(f.wide);
  }
  // Impersonated once, reverted once, the token closed right after.
  EXPECT_EQ(vzplat::CallCount("ImpersonateLoggedOnUser"), 1);
  // One revert and one closed handle match the single impersonation. A second close would fail
  // here even if the outstanding counts in Run came out at zero.
  EXPECT_EQ(vzplat::CallCount("RevertToSelf"), 1);
  EXPECT_EQ(vzplat::CallCount("CloseHandle"), 1);
}

TEST_F(Validate, StatusOfEachOutcome) {
  struct Case {
    const char* domain;
    const char* user;
    const char* password;
    bool ok;
    VEREROZ_STATUS status;
    Rec last;
  } cases[] = {
      {"corp.example",
       "Administrator@corp.example",
       "Adm1n!",
       true,
       0,
       {I, V, "Administrator@corp.example is Administrator"}},
      {"ldap://corp.example",
       "Administrator@corp.example",
       "Adm1n!",
       true,
       0,
       {I, V, "Administrator@corp.example is Administrator"}},
      {"CORP",
       "administrator@CORP",
       "Adm1n!",
       true,
       0,
       {I, V, "administrator@CORP is Administrator"}},
      {"corp.example",
       "alice@corp.example",
       "Al1ce!",
       false,
       3,
       {I, V, " alice@corp.example is not an Administrator"}},
      {"corp.example",
       "Administrator@corp.example",
       "n0tThis!",
       false,
       3,
       {E, V, "HRESULT_CODE = 1326"}},
      {"corp.example", "olduser@corp.example", "0ldUs3r!", false, 3, {E, V, "HRESULT_CODE = 1331"}},
      {"nowhere.example",
       "Administrator@corp.example",
       "Adm1n!",
       false,
       3,
       {E, V, "HRESULT_CODE = 1355"}},
      // EMEA does not trust OTHER: its directory refuses OTHER's accounts.
      {"emea.corp.example",
       "Administrator@other.example",
       "0th3r!",
       false,
       3,
       {E, V, "HRESULT_CODE = 1326"}},
      {"down.example",
       "Administrator@corp.example",
       "Adm1n!",
       false,
       2,
       {E, V, "Server is not operational"}},
      {"corp.example",
       "CORP\\Administrator",
       "Adm1n!",
       false,
       3,
       {E, V, "@ is not persent in the user name."}},
      // Refused interactive log-on: nothing says which account the password opened.
      {"corp.example",
       "kiosk@corp.example",
       "K10sk!",
       false,
       3,
       {E, V,
        "kiosk@corp.example is not confirmed as an account of corp.example: the log-on failed"}},
      // An administrator whose principal name has an alternative suffix of the domain.
      {"corp.example",
       "chief@corp-alt.example",
       "Ch13f!",
       true,
       0,
       {I, V, "chief@corp-alt.example is Administrator"}},
      {"CORP",
       "CHIEF@corp-alt.example",
       "Ch13f!",
       true,
       0,
       {I, V, "CHIEF@corp-alt.example is Administrator"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.domain) + " " + c.user);
    Outcome o = Run(c.domain, c.user, c.password);
    EXPECT_EQ(o.ok, c.ok);
    EXPECT_EQ(o.status, c.status);
    ASSERT_FALSE(o.recs.empty());
    EXPECT_EQ(o.recs.back(), c.last);
  }
}

TEST_F(Validate, BindFailureRecords) {
  struct Case {
    const char* domain;
    const char* user;
    const char* password;
    const char* hr;
    DWORD code;
    const char* text;  // extended error text; null: no extended record
    VEREROZ_STATUS status;
  } cases[] = {
      {"corp.example", "Administrator@corp.example", "n0tThis!", "0X8007052e", 1326,
       "Logon failure: unknown user name or bad password.", 3},
      {"corp.example", "olduser@corp.example", "0ldUs3r!", "0X80070533", 1331,
       "Logon failure: account currently disabled.", 3},
      {"nowhere.example", "Administrator@corp.example", "Adm1n!", "0X8007054b", 1355,
       "The specified domain either does not exist or could not be contacted.", 3},
      {"down.example", "Administrator@corp.example", "Adm1n!", "0X8007203a", 8250,
       "The server is not operational.", 2},
      // An empty domain makes the path "LDAP://", which ADSI refuses outside facility 7.
      {"", "Administrator@corp.example", "Adm1n!", "0X80005000", 0x5000, nullptr, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.domain);
    Outcome o = Run(c.domain, c.user, c.password);
    Recs tail = {{E, V, std::string("ADsOpenObject Failed Error Code: ") + c.hr}};
    if (c.text != nullptr) tail.push_back({E, V, ExtendedError(c.code, c.text)});
    tail.push_back({E, V, "HRESULT_CODE = " + std::to_string(c.code)});
    if (c.code == 8250) tail.push_back({E, V, "Server is not operational"});
    EXPECT_FALSE(o.ok);
    EXPECT_EQ(o.status, c.status);
    EXPECT_EQ(o.recs, Cat({Head(c.user, std::string("LDAP://") + c.domain, false), tail}));
  }
  // No log-on follows a failed bind.
  EXPECT_EQ(vzplat::CallCount("LogonUserW"), 0);
}

TEST_F(Validate, DownLevelNameFailsAfterTheBind) {
  Outcome o = Run("corp.example", "CORP\\Administrator", "Adm1n!");
  EXPECT_FALSE(o.ok);
  EXPECT_EQ(o.status, VEREROZ_VALIDATION_FAILED);
  EXPECT_EQ(o.recs, Cat({Head("CORP\\Administrator", "LDAP://corp.example", false),
                         {{E, V, "@ is not persent in the user name."}}}));
  // Together the two counts fix where the name is checked: the bind has already happened when the
  // missing @ is noticed, and no log-on is tried.
  EXPECT_EQ(vzplat::CallCount("ADsOpenObject"), 1);
  EXPECT_EQ(vzplat::CallCount("LogonUserW"), 0);
}

// A domain of several labels: the controller of its leftmost label, the
// whole name first, then the controller (or the leftmost label alone).
TEST_F(Validate, DomainOfSeveralLabels) {
  struct Case {
    const char* what;
    std::string emeaDomain;
    std::string emeaServers;
    Recs lookups;
  } cases[] = {
      {"the whole name answers",
       kEmeaWithController,
       R"({"name": "EMEADC", "aliases": ["emea.corp.example"], "domain": "EMEA"})",
       {{E, V, "NetGetDCName returned (\\\\EMEADC)"}, {I, V, "Before NetUserGetInfo"}}},
      {"the controller answers",
       kEmeaWithController,
       R"({"name": "EMEADC", "domain": "EMEA"})",
       {{E, V, "NetGetDCName returned (\\\\EMEADC)"},
        {I, V, "Before NetUserGetInfo"},
        {E, V, "NetUserGetInfo failed with ERR (53)"},
        {E, V, "Domain : (\\\\EMEADC), User : (eve)"}}},
      {"no controller: the leftmost label answers",
       R"({"name": "EMEA", "dns": "emea.corp.example"})",
       R"({"name": "EMEA", "domain": "EMEA"})",
       {{E, V, "NetGetDCName failed with ERR (2453)"},
        {I, V, "Before NetUserGetInfo"},
        {E, V, "NetUserGetInfo failed with ERR (53)"},
        {E, V, "Domain : (emea), User : (eve)"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The controller is asked for by the leftmost label, which is EMEA's
    // short name.
    LoadNetwork(Network(c.emeaDomain, c.emeaServers));
    Outcome o = Run("emea.corp.example", "eve@EMEA", "Ev3Emea!");
    EXPECT_TRUE(o.ok);
    EXPECT_EQ(o.status, VEREROZ_SUCCESS);
    EXPECT_EQ(o.recs, Cat({Head("eve@EMEA", "LDAP://emea.corp.example", false),
                           Impersonated("eve@EMEA"),
                           {{I, V, "Domain : (emea.corp.example), User : (eve)"}},
                           c.lookups,
                           {{I, V, "Imporsonate success"},
                            {I, V, "After NetUserGetInfo"},
                            {I, V, "eve@EMEA is Administrator"}}}));
  }
}

TEST_F(Validate, LdapPathWithServerAndDistinguishedName) {
  // The domain name is the whole rest of the path; its leftmost label names
  // the server that answers the second lookup.
  const std::string path = "LDAP://dc01.corp.example/DC=corp,DC=example";
  Outcome o = Run(path, "Administrator@corp.example", "Adm1n!");
  EXPECT_TRUE(o.ok);
  EXPECT_EQ(o.status, VEREROZ_SUCCESS);
  EXPECT_EQ(o.recs,
            Cat({Head("Administrator@corp.example", path, true),
                 Impersonated("Administrator@corp.example"),
                 {{I, V, "Domain : (dc01.corp.example/DC=corp,DC=example), User : (Administrator)"},
                  {E, V, "NetGetDCName failed with ERR (2453)"},
                  {I, V, "Before NetUserGetInfo"},
                  {E, V, "NetUserGetInfo failed with ERR (53)"},
                  {E, V, "Domain : (dc01), User : (Administrator)"},
                  {I, V, "Imporsonate success"},
                  {I, V, "After NetUserGetInfo"},
                  {I, V, "Administrator@corp.example is Administrator"}}}));
}

// Without a log-on the thread does not run as the account, so nothing tells
// which account the bind accepted: no lookup may answer for it.
TEST_F(Validate, RefusedLogonIsNotConfirmed) {
  for (bool dcAnswersAnonymous : {true, false}) {
    SCOPED_TRACE(dcAnswersAnonymous);
    LoadNetwork(Network(kEmeaWithController, "", dcAnswersAnonymous));
    Outcome o = Run("corp.example", "kiosk@corp.example", "K10sk!");
    EXPECT_FALSE(o.ok);
    EXPECT_EQ(o.status, VEREROZ_VALIDATION_FAILED);
    EXPECT_EQ(o.recs, Cat({Head("kiosk@corp.example", "LDAP://corp.example", false),
                           LogonRefused("kiosk@corp.example", ERROR_LOGON_TYPE_NOT_GRANTED),
                           {{I, V, "Domain : (corp.example), User : (kiosk)"},
                            {E, V,
                             "kiosk@corp.example is not confirmed as an account of corp.example: "
                             "the log-on failed"}}}));
    EXPECT_EQ(vzplat::CallCount("NetUserGetInfo"), 0);
    EXPECT_EQ(vzplat::CallCount("RevertToSelf"), 0);
  }
}

TEST_F(Validate, FailedImpersonationClosesTheToken) {
  LoadNetwork(Network(kEmeaWithController, "", true));
  vzplat::PlanFault("ImpersonateLoggedOnUser", 1, ERROR_ACCESS_DENIED);
  Outcome o = Run("corp.example", "alice@corp.example", "Al1ce!");
  EXPECT_FALSE(o.ok);
  EXPECT_EQ(o.status, VEREROZ_VALIDATION_FAILED);
  EXPECT_EQ(o.recs, Cat({Head("alice@corp.example", "LDAP://corp.example", false),
                         LogonStart("alice@corp.example"),
                         {{I, P, "After LogonUserW (<token>)"},
                          {I, P, "Before calling  ImpersonateLoggedOnUser"},
                          {I, P, "After calling  ImpersonateLoggedOnUser"},
                          {I, P, "ImpersonateLoggedOnUser Failed"},
                          {I, P, "Error: 5"},
                          {I, P, "After calling  ImpersonateLoggedOnUser"},
                          {I, P, "End."},
                          {E, V, "Imporsonate failed."},
                          {I, V, "After Imporsonate"},
                          {I, V, "Domain : (corp.example), User : (alice)"},
                          {E, V,
                           "alice@corp.example is not confirmed as an account of corp.example: the "
                           "log-on failed"}}}));
  EXPECT_EQ(vzplat::CallCount("CloseHandle"), 1);
}

// An account of another domain whose name matches an administrator of the
// validated domain: the log-on runs as that other account, which is no
// account of the domain, so no lookup answers for it.
TEST_F(Validate, AccountOfAnotherDomainIsNotConfirmed) {
  struct Case {
    const char* what;
    std::string domain, user, password;
    const char* loggedOnAs;
    std::string account, shownDomain;
  } cases[] = {
      {"another forest across a trust", "corp.example", "Administrator@other.example", "0th3r!",
       "OTHER\\Administrator", "Administrator", "corp.example"},
      {"its short name", "CORP", "administrator@OTHER", "0th3r!", "OTHER\\Administrator",
       "administrator", "CORP"},
      {"a path with a server", "LDAP://dc01.corp.example/DC=corp,DC=example",
       "Administrator@other.example", "0th3r!", "OTHER\\Administrator", "Administrator",
       "corp.example"},
      {"another domain of the forest", "emea.corp.example", "Administrator@corp.example", "Adm1n!",
       "CORP\\Administrator", "Administrator", "emea.corp.example"},
      // The principal name's first part names another account of the domain.
      {"another account of the domain", "corp.example", "Administrator@corp-alt.example", "Al1ce!",
       "CORP\\alice", "Administrator", "corp.example"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    long lookups = vzplat::CallCount("NetUserGetInfo");
    long reverts = vzplat::CallCount("RevertToSelf");
    Outcome o = Run(c.domain, c.user, c.password);
    EXPECT_FALSE(o.ok);
    EXPECT_EQ(o.status, VEREROZ_VALIDATION_FAILED);
    bool path = c.domain.rfind("LDAP://", 0) == 0;
    EXPECT_EQ(
        o.recs,
        Cat({Head(c.user, path ? c.domain : "LDAP://" + c.domain, path),
             Impersonated(c.user),
             {{I, V,
               "Domain : (" + c.domain.substr(path ? 7 : 0) + "), User : (" + c.account + ")"},
              {E, V,
               c.user + " logged on as " + c.loggedOnAs + ", not as the account " + c.account +
                   " of " + c.shownDomain}}}));
    EXPECT_EQ(vzplat::CallCount("NetUserGetInfo"), lookups);
    EXPECT_EQ(vzplat::CallCount("RevertToSelf"), reverts + 1);
  }
}

// The account's name by DNS domain is read first, then by short domain name;
// either may confirm the domain as the caller named it. Without a name that
// names it, nothing is confirmed.
TEST_F(Validate, LoggedOnNameUnreadable) {
  struct Case {
    const char* domain;
    std::vector<int> failing;  // calls of GetUserNameExW that fail with 1355
    bool ok;
    Rec last;
  } cases[] = {
      {"CORP", {1}, true, {I, V, "Administrator@corp.example is Administrator"}},
      {"corp.example", {2}, true, {I, V, "Administrator@corp.example is Administrator"}},
      // Only the short-name form is known, and no trust record gives
      // corp.example's short name: the account is not blamed on another.
      {"corp.example",
       {1},
       false,
       {E, V,
        "Administrator@corp.example is not confirmed as an account of corp.example: the short "
        "name of corp.example is not known"}},
      {"corp.example",
       {1, 2},
       false,
       {E, V, "Administrator@corp.example is not confirmed as an account of corp.example"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.domain) + " " + std::to_string(c.failing.size()));
    LoadNetwork(Network(kEmeaWithController, R"({"name": "EMEADC", "domain": "EMEA"})"));
    for (int n : c.failing) vzplat::PlanFault("GetUserNameExW", n, ERROR_NO_SUCH_DOMAIN);
    Outcome o = Run(c.domain, "Administrator@corp.example", "Adm1n!");
    EXPECT_EQ(o.ok, c.ok);
    EXPECT_EQ(o.status, c.ok ? VEREROZ_SUCCESS : VEREROZ_VALIDATION_FAILED);
    ASSERT_GE(o.recs.size(), 2u);
    EXPECT_EQ(o.recs.back(), c.last);
    if (c.failing.size() == 2) {
      EXPECT_EQ(o.recs[o.recs.size() - 2], (Rec{E, V, "GetUserNameExW failed with ERR (1355)"}));
    }
  }
}

// When only the short-name form of the account that logged on is readable,
// a domain given by its DNS name is confirmed through the short name the
// trust records give it; another domain, or a name no record gives, is
// refused.
TEST_F(Validate, DnsDomainConfirmedThroughItsShortName) {
  const std::string trusts = R"("trusts": {"domains": [
    {"netbios": "CORP", "dns": "corp.example", "flags": ["DS_DOMAIN_IN_FOREST", "DS_DOMAIN_TREE_ROOT",
     "DS_DOMAIN_PRIMARY"]},
    {"netbios": "OTHER", "dns": "other.example", "flags": ["DS_DOMAIN_DIRECT_OUTBOUND"]}]})";
  const std::string onlyOther = R"("trusts": {"domains": [
    {"netbios": "OTHER", "dns": "other.example", "flags": ["DS_DOMAIN_DIRECT_OUTBOUND"]}]})";
  struct Case {
    const char* what;
    std::string trusts, user, password;
    bool ok;
    Rec last;
  } cases[] = {
      {"its own short name",
       trusts,
       "Administrator@corp.example",
       "Adm1n!",
       true,
       {I, V, "Administrator@corp.example is Administrator"}},
      {"the name in another case",
       trusts,
       "ADMINISTRATOR@corp.example",
       "Adm1n!",
       true,
       {I, V, "ADMINISTRATOR@corp.example is Administrator"}},
      {"another domain's short name",
       trusts,
       "Administrator@other.example",
       "0th3r!",
       false,
       {E, V,
        "Administrator@other.example logged on as OTHER\\Administrator, not as the account "
        "Administrator of corp.example"}},
      {"no record of the domain",
       onlyOther,
       "Administrator@corp.example",
       "Adm1n!",
       false,
       {E, V,
        "Administrator@corp.example is not confirmed as an account of corp.example: the short "
        "name of corp.example is not known"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::string net = Network(kEmeaWithController, R"({"name": "EMEADC", "domain": "EMEA"})");
    LoadNetwork(net.substr(0, net.size() - 1) + ", " + c.trusts + "}");
    vzplat::PlanFault("GetUserNameExW", 1, ERROR_NO_SUCH_DOMAIN);
    Outcome o = Run("corp.example", c.user, c.password);
    EXPECT_EQ(o.ok, c.ok);
    EXPECT_EQ(o.status, c.ok ? VEREROZ_SUCCESS : VEREROZ_VALIDATION_FAILED);
    ASSERT_FALSE(o.recs.empty());
    EXPECT_EQ(o.recs.back(), c.last);
  }
  // A platform that keeps no trust records says why nothing was learned.
  LoadNetwork(Network(kEmeaWithController, R"({"name": "EMEADC", "domain": "EMEA"})"));
  vzplat::PlanFault("GetUserNameExW", 1, ERROR_NO_SUCH_DOMAIN);
  Outcome o = Run("corp.example", "Administrator@corp.example", "Adm1n!");
  EXPECT_FALSE(o.ok);
  ASSERT_GE(o.recs.size(), 2u);
  EXPECT_EQ(o.recs[o.recs.size() - 2],
            (Rec{E, V, "DsEnumerateDomainTrusts failed with ERR (1311)"}));
}

// Names are compared without regard to case beyond ASCII: the account
// MÜLLER that runs as corp.example\Müller is confirmed, and the lookups go on
// to ask for it (the simulated controller itself folds ASCII alone, so its
// lookup is not what this judges).
TEST_F(Validate, NamesIgnoreCaseOverUnicode) {
  Outcome o = Run("corp.example", "M\u00dcLLER@corp.example", "M\u00fc11er!");
  Recs after = {{I, V, "Domain : (corp.example), User : (M\u00dcLLER)"},
                {E, V, "NetGetDCName returned (\\\\DC01)"},
                {I, V, "Before NetUserGetInfo"}};
  auto at = std::search(o.recs.begin(), o.recs.end(), after.begin(), after.end());
  EXPECT_NE(at, o.recs.end()) << "the confirmation refused the account";
}

TEST_F(Validate, BothLookupsFailedRevertsTheImpersonation) {
  // The two lookups fail with different codes, so the expected records show which failure came
  // from which call. The list ends at the second failure, without the records that follow a lookup
  // that was answered, and the single revert shows that this early way out still undoes the
  // impersonation.
  vzplat::PlanFault("NetUserGetInfo", 1, 2351);
  vzplat::PlanFault("NetUserGetInfo", 2, 2221);
  Outcome o = Run("corp.example", "Administrator@corp.example", "Adm1n!");
  EXPECT_FALSE(o.ok);
  EXPECT_EQ(o.status, VEREROZ_VALIDATION_FAILED);
  EXPECT_EQ(o.recs, Cat({Head("Administrator@corp.example", "LDAP://corp.example", false),
                         Impersonated("Administrator@corp.example"),
                         {{I, V, "Domain : (corp.example), User : (Administrator)"},
                          {E, V, "NetGetDCName returned (\\\\DC01)"},
                          {I, V, "Before NetUserGetInfo"},
                          {E, V, "NetUserGetInfo failed with ERR (2351)"},
                          {E, V, "Domain : (\\\\DC01), User : (Administrator)"},
                          {E, V, "NetUserGetInfo failed with ERR (2221)"}}}));
  EXPECT_EQ(vzplat::CallCount("RevertToSelf"), 1);
}

TEST_F(Validate, LengthLimits) {
  const std::string admin = "Administrator@corp.example";
  struct Case {
    std::string domain;
    std::string user;
    bool ldapGiven;
    Rec refusal;  // its last record; bound when the refusal comes after the bind
    bool bound;
  } cases[] = {
      {Repeat('d', 253), admin, false, {E, V, "Insufficient buffer to copy domain name"}, false},
      {"LDAP://" + Repeat('d', 253),
       admin,
       true,
       {E, V, "Insufficient buffer to copy domain name [wcslen(wszDomainName)]"},
       false},
      // The domain name holds 64 characters.
      {Repeat('d', 65), admin, false, {E, V, "Insufficient buffer to copy domain name"}, false},
      {"LDAP://" + Repeat('d', 65),
       admin,
       true,
       {E, V, "Insufficient buffer to copy domain name"},
       false},
      {Repeat('d', 64), admin, false, {E, V, "HRESULT_CODE = 1355"}, true},
      // The account copy holds 259 characters.
      {"corp.example",
       LongUser(247) + "@corp.example",
       false,
       {E, V, "Insufficient buffer to copy user name"},
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.domain.size());
    long binds = vzplat::CallCount("ADsOpenObject");
    Outcome o = Run(c.domain, c.user, "Adm1n!");
    EXPECT_FALSE(o.ok);
    EXPECT_EQ(o.status, VEREROZ_VALIDATION_FAILED);
    EXPECT_EQ(o.recs.back(), c.refusal);
    EXPECT_EQ(vzplat::CallCount("ADsOpenObject") - binds, c.bound ? 1 : 0);
    if (!c.bound) {
      Recs head = Head(c.user, "", c.ldapGiven);
      head.resize(4);
      head.push_back(c.refusal);
      EXPECT_EQ(o.recs, head);
    }
  }
  EXPECT_EQ(vzplat::CallCount("CoInitialize"), 2);
  EXPECT_EQ(vzplat::CallCount("LogonUserW"), 0);

  // 259 characters are copied whole and logged on with.
  Outcome o = Run("corp.example", LongUser(246) + "@corp.example", "Adm1n!");
  EXPECT_FALSE(o.ok);
  EXPECT_EQ(vzplat::CallCount("LogonUserW"), 1);
}

TEST_F(Validate, NoAllocationFailureUnbalancesACall) {
  // The export allocates no library heap. What it has the platform allocate
  // is the bound object, the log-on token and the two lookups' buffers: each
  // in turn cannot be had, and the answer is still sound (never a "yes" the
  // directory did not give) with everything given back (Run checks).
  struct Case {
    const char* operation;
    int64_t code;
    bool answered;  // the answer when that allocation fails
  } cases[] = {
      {"ADsOpenObject", E_OUTOFMEMORY, false},
      {"LogonUserW", ERROR_NOT_ENOUGH_MEMORY, false},     // no lookup as the user
      {"NetGetDCName", ERROR_NOT_ENOUGH_MEMORY, true},    // the domain answers first
      {"NetUserGetInfo", ERROR_NOT_ENOUGH_MEMORY, true},  // the controller answers second
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.operation);
    std::vector<bool> answers;
    int met = vztest::SweepFaults(c.operation, c.code, [&](int) {
      Outcome o = Run("corp.example", "Administrator@corp.example", "Adm1n!");
      EXPECT_EQ(o.ok, o.status == VEREROZ_SUCCESS);
      answers.push_back(o.ok);
    });
    std::vector<bool> expected(static_cast<size_t>(met), c.answered);
    expected.push_back(true);  // the run that met no fault
    EXPECT_EQ(answers, expected);
  }
}

}  // namespace
