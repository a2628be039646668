// The names a computer listing left out for want of an address, from the
// records of the call: the platform's stated cause, else the library's own
// record of the failed lookup, each lookup counted once.
#include "unresolved.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "vantrel.h"

namespace {

struct Rec {
  uint32_t level;
  const char* module;
  const char* label;
  std::string message;
};

Rec Begun(const std::string& name) {
  return {VANTREL_LEVEL_INFO, "vereroz", "GetIPAddressOfComputer",
          "Retrieve IP Address of \"" + name + "\""};
}
Rec Failed() {
  return {VANTREL_LEVEL_ERROR, "vereroz", "GetIPAddressOfComputer",
          "pfnGetHostByName Failed Error Code: 11001"};
}
Rec Answered(const std::string& name) {
  return {VANTREL_LEVEL_INFO, "vereroz", "GetIPAddressOfComputer",
          "IP Address of \"" + name + "\" = 10.0.0.1"};
}
Rec Stated(const std::string& text, const char* service = "resolver",
           const char* id = "name-unresolved") {
  return {VANTREL_LEVEL_WARNING, "vzplatform", "Cause",
          std::string(id) + " (" + service + "): " + text};
}

TEST(UnresolvedNames, EachFailedLookupOnceWhoeverStatesIt) {
  struct Case {
    const char* what;
    std::vector<Rec> records;
    std::vector<std::string> names;
  } cases[] = {
      {"stated by the platform and recorded by the library",
       {Begun("A"), Stated("A does not resolve (no host of that name, 11001)"), Failed()},
       {"A"}},
      {"recorded by the library only (an answer without an IPv4 address)",
       {Begun("B"), Failed(), Begun("C"), Answered("C")},
       {"B"}},
      {"a stated name is taken as the platform wrote it",
       {Begun("d"), Stated("D.corp.example does not resolve (no host of that name, 11001)"),
        Failed()},
       {"D.corp.example"}},
      {"the lookup's failure after an answer is no second failure",
       {Begun("E"), Answered("E"), Failed()},
       {}},
      {"other causes, and name-unresolved of another service, name no computer",
       {Begun("F"), Stated("F does not resolve", "ldap"),
        Stated("F does not resolve", "resolver", "no-ticket"), Answered("F")},
       {}},
      {"two lookups, the second not stated",
       {Begun("G"), Stated("G does not resolve (x)"), Failed(), Begun("H"), Failed()},
       {"G", "H"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    vzc::UnresolvedNames u;
    for (const Rec& r : c.records) u.See(r.level, r.module, r.label, r.message.c_str());
    EXPECT_EQ(u.Names(), c.names);
    EXPECT_EQ(u.Count(), static_cast<long>(c.names.size()));
  }
}

TEST(UnresolvedNames, TheLineNamesThemAndCountsThoseNotNamed) {
  vzc::UnresolvedNames none;
  EXPECT_EQ(vzc::UnresolvedLine(none), "");
  vzc::UnresolvedNames one;
  for (const Rec& r : {Begun("X"), Failed()})
    one.See(r.level, r.module, r.label, r.message.c_str());
  EXPECT_EQ(vzc::UnresolvedLine(one), "1 computer has no address: X\n");

  vzc::UnresolvedNames many;
  const long count = static_cast<long>(vzc::UnresolvedNames::kKept) + 3;
  std::string named;
  for (long i = 0; i < count; ++i) {
    std::string name = "N" + std::to_string(i);
    if (i < static_cast<long>(vzc::UnresolvedNames::kKept)) named += (i ? ", " : "") + name;
    for (const Rec& r : {Begun(name), Failed()})
      many.See(r.level, r.module, r.label, r.message.c_str());
  }
  EXPECT_EQ(many.Count(), count);
  EXPECT_EQ(many.Names().size(), vzc::UnresolvedNames::kKept);
  EXPECT_EQ(vzc::UnresolvedLine(many),
            std::to_string(count) + " computers have no address: " + named + " and 3 more\n");
}

}  // namespace
