// The console's causes: the ones the platform states win over guesses from
// text, and docs/console.md's table of causes is the console's.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <set>
#include <sstream>

#include "explain.h"
#include "vantrel.h"

namespace {

using vzc::LogRecord;

LogRecord Stated(const std::string& message) {
  return {VANTREL_LEVEL_WARNING, "Cause", message, "vzplatform"};
}

TEST(StatedCauses, WinOverTheTextOfAnExtendedError) {
  // The secondary text names the certificate; the platform knows the KDC hung.
  std::vector<LogRecord> records = {
      {VANTREL_LEVEL_ERROR, "ADsOpenObject",
       "Extended Error Code: 8 Error Text: certificate verify failed\r", ""},
      Stated("kdc-unreachable (kerberos): The KDC kdc.test (10.0.0.1:88) did not answer in 4 s."),
  };
  auto cause = vzc::FindCause(records);
  ASSERT_TRUE(cause.has_value());
  EXPECT_STREQ(cause->id, "kdc-unreachable");
  EXPECT_EQ(cause->text, "The KDC kdc.test (10.0.0.1:88) did not answer in 4 s.");
  EXPECT_NE(cause->remedy.find("krb5.conf"), std::string::npos);
}

TEST(StatedCauses, OnlyThePlatformsRecordsOfThatLabelState) {
  struct Case {
    LogRecord record;
    bool stated;
  } cases[] = {
      {Stated("ticket-expired (ldap): expired"), true},
      {{VANTREL_LEVEL_WARNING, "Cause", "ticket-expired (ldap): expired", "vereroz"}, false},
      {{VANTREL_LEVEL_WARNING, "Locator", "ticket-expired (ldap): expired", "vzplatform"}, false},
      {Stated("no parenthesis here"), false},
      {Stated(" (ldap): no id"), false},
  };
  for (const Case& c : cases) {
    vzc::StatedCause out;
    EXPECT_EQ(vzc::StatedCauseOf(c.record, &out), c.stated) << c.record.message;
  }
  vzc::StatedCause out;
  ASSERT_TRUE(vzc::StatedCauseOf(Stated("guest-offered (smb): as a guest (x): y"), &out));
  EXPECT_EQ(out.id, "guest-offered");
  EXPECT_EQ(out.service, "smb");
  EXPECT_EQ(out.text, "as a guest (x): y");
}

TEST(StatedCauses, AnUnknownIdLeavesTheDecisionToTheRest) {
  std::vector<LogRecord> records = {Stated("no-such-cause (ldap): what"),
                                    {VANTREL_LEVEL_ERROR, "x", "HRESULT_CODE = 1909", ""}};
  auto cause = vzc::FindCause(records);
  ASSERT_TRUE(cause.has_value());
  EXPECT_STREQ(cause->id, "account-locked");
}

TEST(StatedCauses, AServicesCausesInTheirOrderAndNoOthers) {
  // The directory's cause comes first; a note wants the browse service's.
  std::vector<LogRecord> records = {
      Stated("no-ticket (ldap): the directory of d.test is read with a ticket"),
      {VANTREL_LEVEL_ERROR, "x", "HRESULT_CODE = 1909", ""},
      Stated("no-such-cause (browse): an id this console does not know"),
      Stated("browse-refused (browse): the master refused"),
      Stated("no-browse-answer (browse): no master answered"),
  };
  struct {
    std::string service;
    std::vector<std::string> ids;
  } cases[] = {
      {"browse", {"browse-refused", "no-browse-answer"}},
      {"ldap", {"no-ticket"}},
      {"smb", {}},
      {"", {"no-ticket", "browse-refused", "no-browse-answer"}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> ids;
    for (const vzc::Cause& cause : vzc::StatedCauses(records, c.service)) ids.push_back(cause.id);
    EXPECT_EQ(ids, c.ids) << c.service;
  }
  auto browse = vzc::StatedCauses(records, "browse");
  ASSERT_FALSE(browse.empty());
  EXPECT_EQ(browse[0].text, "the master refused");
  EXPECT_FALSE(browse[0].remedy.empty());
}

// The ids in the first column of the table that follows the line "| id | the
// cause | what shows it |".
std::set<std::string> DocumentedIds() {
  std::ifstream in(VZ_CONSOLE_DOC);
  std::string line;
  std::set<std::string> ids;
  bool inTable = false;
  const std::regex id("`([a-z-]+)`");
  while (std::getline(in, line)) {
    if (line.rfind("| id | the cause |", 0) == 0) {
      inTable = true;
      continue;
    }
    if (!inTable || line.rfind("|---", 0) == 0) continue;
    if (line.rfind("|", 0) != 0) break;
    std::string first = line.substr(1, line.find('|', 1) - 1);
    for (std::sregex_iterator it(first.begin(), first.end(), id), end; it != end; ++it)
      ids.insert((*it)[1]);
  }
  return ids;
}

TEST(CauseTable, TheDocumentsIdsAreTheConsoles) {
  std::set<std::string> documented = DocumentedIds();
  ASSERT_FALSE(documented.empty()) << VZ_CONSOLE_DOC;
  std::vector<std::string> code = vzc::CauseIds();
  std::set<std::string> known(code.begin(), code.end());
  for (const std::string& id : known) EXPECT_TRUE(documented.count(id)) << "undocumented: " << id;
  for (const std::string& id : documented)
    EXPECT_TRUE(known.count(id)) << "not in the code: " << id;
}

}  // namespace
