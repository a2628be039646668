// The live backend's settings: docs/live.md lists exactly the table's
// settings with their units, defaults and ranges, the code reads no setting
// the table lacks, and a number setting takes only a whole number in range.
#include "live/settings.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <climits>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>

namespace {

using vzplat::live::Kind;
using vzplat::live::Setting;
using vzplat::live::SettingInfo;
using vzplat::live::Settings;

// A file that cannot be opened gives an empty string, not an error: the tests then see a document
// with no rows, or a source that names nothing.
std::string ReadFile(const std::filesystem::path& p) {
  std::ifstream in(p);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

struct DocRow {
  std::string unit, fallback, range;
};

// The rows of the Settings section's table, by setting name.
std::map<std::string, DocRow> DocumentedSettings() {
  std::istringstream doc(ReadFile(std::filesystem::path(VZ_SOURCE_DIR) / "docs" / "live.md"));
  std::map<std::string, DocRow> rows;
  std::string line;
  bool inSection = false;
  // The whole line must match. One space on each side of a cell belongs to the pattern, so "| s |
  // 1–600 |" yields "s" and "1–600"; wider padding stays in the cell and fails the comparison, and
  // an empty cell needs two spaces between its bars.
  const std::regex row(R"(^\| `(VZ_PLATFORM_[A-Z_]+)` \| ([^|]*) \| ([^|]*) \| ([^|]*) \|.*)");
  while (std::getline(doc, line)) {
    // Any other "## " heading ends the section, while a "### " heading inside leaves it open, as
    // its third character is not a space.
    if (line.rfind("## ", 0) == 0) inSection = line == "## Settings";
    std::smatch m;
    if (inSection && std::regex_match(line, m, row)) rows[m[1]] = {m[2], m[3], m[4]};
  }
  return rows;
}

std::string DocumentedDefault(const SettingInfo& s) {
  switch (s.kind) {
    case Kind::Number: return std::to_string(s.fallback);
    case Kind::Switch: return s.fallback != 0 ? "on" : "off";
    default: return "unset";
  }
}

// The text the range cell must hold, byte for byte: 1 and 600 give "1–600" with an en dash, and an
// upper bound of LLONG_MAX gives "1 and up". Kinds other than numbers have an empty cell.
std::string DocumentedRange(const SettingInfo& s) {
  if (s.kind != Kind::Number) return "";
  return std::to_string(s.least) + (s.most == LLONG_MAX ? " and up" : "–" + std::to_string(s.most));
}

TEST(LiveSettings, DocsListExactlyTheTableWithItsUnitsDefaultsAndRanges) {
  auto documented = DocumentedSettings();
  std::set<std::string> inTable;
  for (const SettingInfo& s : Settings()) {
    inTable.insert(s.name);
    auto it = documented.find(s.name);
    // A missing row is a non-fatal failure, so one run reports all of them; the continue keeps the
    // end iterator from being dereferenced below.
    if (it == documented.end()) {
      ADD_FAILURE() << s.name << " is missing from the Settings table of docs/live.md";
      continue;
    }
    EXPECT_EQ(it->second.unit, s.unit) << s.name;
    EXPECT_EQ(it->second.fallback, DocumentedDefault(s)) << s.name;
    EXPECT_EQ(it->second.range, DocumentedRange(s)) << s.name;
  }
  for (const auto& [name, row] : documented)
    EXPECT_TRUE(inTable.count(name) != 0) << name << " is documented but not read";
}

// Every setting named in the live backend's sources is a row of the table,
// and only the table's parser reads the environment.
TEST(LiveSettings, SourcesReadNoSettingOutsideTheTable) {
  std::set<std::string> inTable;
  for (const SettingInfo& s : Settings()) inTable.insert(s.name);
  // Matched anywhere in the text, so a name in a comment or a string literal must be in the table
  // too.
  const std::regex name("VZ_PLATFORM_[A-Z_]+");
  size_t files = 0;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(
           std::filesystem::path(VZ_SOURCE_DIR) / "platform" / "live")) {
    std::string ext = entry.path().extension().string();
    if (ext != ".cpp" && ext != ".h") continue;
    ++files;
    std::string text = ReadFile(entry.path());
    std::string file = entry.path().filename().string();
    for (std::sregex_iterator it(text.begin(), text.end(), name), end; it != end; ++it)
      EXPECT_TRUE(inTable.count(it->str()) != 0) << file << " names " << it->str();
    if (file != "settings.cpp") {
      EXPECT_EQ(text.find("getenv"), std::string::npos) << file;
    }
  }
  // Without this, a folder holding no sources would pass with nothing checked.
  EXPECT_GT(files, 0u);
}

// The leading space and the plus sign are forms strtoll accepts, so the parser has to refuse them
// itself. The twenty nines exceed a long long and must give the default, not a clamped value.
TEST(LiveSettings, NumbersAreWholeAndInRangeElseTheDefault) {
  struct Case {
    const char* text;
    long long want;
  };
  // Range 1-600, default 15.
  const Case cases[] = {
      {nullptr, 15},
      {"", 15},
      {"1", 1},
      {"600", 600},
      {"601", 15},
      {"0", 15},
      {"-5", 15},
      {"10x", 15},
      {" 10", 15},
      {"+10", 15},
      {"abc", 15},
      {"007", 7},
      {"99999999999999999999", 15},
  };
  for (const Case& c : cases)
    EXPECT_EQ(vzplat::live::ParseNumber(c.text, 15, 1, 600), c.want)
        << (c.text != nullptr ? c.text : "(unset)");
}

TEST(LiveSettings, EachKindReadsTheEnvironmentAtEveryUse) {
  // Zero differs from the default of 30, so getting it back shows the variable was read. 4000 then
  // falls back to 30, which also shows the earlier 0 was not kept.
  setenv("VZ_PLATFORM_LDAP_KEEP", "0", 1);
  EXPECT_EQ(vzplat::live::Number(Setting::LdapKeep), 0);  // 0 is in its range
  setenv("VZ_PLATFORM_LDAP_KEEP", "4000", 1);
  EXPECT_EQ(vzplat::live::Number(Setting::LdapKeep), 30);
  unsetenv("VZ_PLATFORM_LDAP_KEEP");

  // Expects the default, so the environment the tests run in must not already set this variable to
  // 0.
  EXPECT_TRUE(vzplat::live::On(Setting::Browse));
  setenv("VZ_PLATFORM_BROWSE", "0", 1);
  EXPECT_FALSE(vzplat::live::On(Setting::Browse));
  setenv("VZ_PLATFORM_BROWSE", "no", 1);  // only "0" turns it off
  EXPECT_TRUE(vzplat::live::On(Setting::Browse));
  unsetenv("VZ_PLATFORM_BROWSE");

  // The empty item between the commas is kept in its place, whereas the unset variable below gives
  // no items, not one empty item.
  setenv("VZ_PLATFORM_DENY_INTERACTIVE", "alice,,bob", 1);
  EXPECT_EQ(vzplat::live::Items(Setting::DenyInteractive),
            (std::vector<std::string>{"alice", "", "bob"}));
  unsetenv("VZ_PLATFORM_DENY_INTERACTIVE");
  EXPECT_TRUE(vzplat::live::Items(Setting::DenyInteractive).empty());
}

}  // namespace
