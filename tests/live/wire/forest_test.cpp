// The forest's trust records from what a directory holds: names that are not
// text refuse the answer, and parents that lead round leave no domain out.
#include "live/forest.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/state.h"
#include "live/krb/realms.h"
#include "support/records.h"

namespace {

using vzplat::TrustDomain;
using vzplat::live::ForestRead;
using vzplat::live::LdapEntry;

// Ref ends both an entry's own DN and its trustparent value with this tail, so a child's value can
// equal its parent's DN character for character.
const char kPartitions[] = ",CN=Partitions,CN=Configuration,DC=r,DC=test";

// Turns each dot-separated label into a DC component, so "c.r.test" gives "DC=c,DC=r,DC=test".
// With no dot left, end is the string's size, and i = end + 1 then passes the loop's bound. An
// empty name still gives one "DC=".
std::string DnOf(const std::string& dns) {
  std::string dn;
  size_t i = 0;
  while (i <= dns.size()) {
    size_t end = dns.find('.', i);
    if (end == std::string::npos) end = dns.size();
    dn += (dn.empty() ? "DC=" : ",DC=") + dns.substr(i, end - i);
    i = end + 1;
  }
  return dn;
}

// A domain's cross-reference; parent names the parent's cross-reference by
// its domain ("": none).
LdapEntry Ref(const std::string& dns, const std::string& netbios, const std::string& parent) {
  LdapEntry e;
  e.dn = "CN=" + netbios + kPartitions;
  // The name is given in extended form, a GUID in angle brackets before the DN. No SID is written
  // here, so a case that needs one replaces the whole value.
  e.values["ncname"] = {"<GUID=00112233445566778899aabbccddeeff>;" + DnOf(dns)};
  e.values["dnsroot"] = {dns};
  e.values["netbiosname"] = {netbios};
  if (!parent.empty()) {
    // The parent's CN is its first label in capitals: "y.test" gives "CN=Y". The link therefore
    // holds only when the parent's own Ref was given that same word as its NetBIOS name, as "Y" is
    // for y.test.
    std::string p = parent.substr(0, parent.find('.'));
    for (auto& c : p) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    e.values["trustparent"] = {"CN=" + p + kPartitions};
  }
  return e;
}

// A trust entry as the directory would return it. An empty sid leaves the attribute out
// altogether, which is a different input from a SID that is present but malformed.
LdapEntry Trust(const std::string& partner, const std::string& flat, const std::string& sid) {
  LdapEntry e;
  e.dn = "CN=" + partner + ",CN=System,DC=r,DC=test";
  e.values["trustpartner"] = {partner};
  e.values["flatname"] = {flat};
  e.values["trustdirection"] = {"3"};
  e.values["trusttype"] = {"2"};
  if (!sid.empty()) e.values["securityidentifier"] = {sid};
  return e;
}

// Puts the entries into a forest whose root and own domain are both r.test, so refs should hold a
// cross-reference for r.test, as each list in these tests does.
ForestRead Read(std::vector<LdapEntry> refs, std::vector<LdapEntry> trusts = {}) {
  ForestRead f;
  f.partitions = std::move(refs);
  f.rootDn = "DC=r,DC=test";
  f.ownDn = "DC=r,DC=test";
  f.trusts = std::move(trusts);
  return f;
}

// The length is given because the bytes hold zeros: built from the literal alone, the string would
// end at the first of them, after two bytes.
const std::string kSid("\x01\x01\x00\x00\x00\x00\x00\x05\x15\x00\x00\x00", 12);

TEST(ForestRecords, NamesAndSidsThatAreNotWhatTheyClaimRefuseTheAnswer) {
  struct Case {
    const char* what;
    ForestRead read;
    const char* says;  // in the text; null: the answer stands
  } cases[] = {
      {"clean", Read({Ref("r.test", "R", "")}, {Trust("o.test", "O", kSid)}), nullptr},
      {"a flat name holding NUL",
       Read({Ref("r.test", "R", "")}, {Trust("n1.test", std::string("N1\0EVIL", 7), kSid)}),
       "its flatName"},
      {"a partner not UTF-8", Read({Ref("r.test", "R", "")}, {Trust("n\xff.test", "N", kSid)}),
       "its trustPartner"},
      {"a trust's SID that is none",
       Read({Ref("r.test", "R", "")}, {Trust("o.test", "O", std::string("\x01\x05\x00", 3))}),
       "its securityIdentifier"},
      {"a domain name not UTF-8", Read({Ref("r.test", "R", ""), Ref("c\xc0\xaf.r.test", "C", "r")}),
       "its dnsRoot"},
      {"a NetBIOS name holding NUL",
       Read({Ref("r.test", "R", ""), Ref("c.r.test", std::string("C\0X", 3), "r")}),
       "its nETBIOSName"},
  };
  {
    // This case stands apart from the table because Ref cannot make it: the entry is built first,
    // then its ncname is replaced by one with a SID of two bytes.
    LdapEntry bad = Ref("c.r.test", "C", "r");
    bad.values["ncname"] = {"<SID=0105>;DC=c,DC=r,DC=test"};
    Case sid{"a domain's SID that is none", Read({Ref("r.test", "R", ""), bad}), "its SID"};
    std::vector<TrustDomain> out;
    std::string text;
    EXPECT_EQ(vzplat::live::TrustRecords(sid.read, &out, &text), 8253u) << text;
    EXPECT_NE(text.find(sid.says), std::string::npos) << text;
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<TrustDomain> out;
    std::string text;
    DWORD e = vzplat::live::TrustRecords(c.read, &out, &text);
    if (c.says == nullptr) {
      EXPECT_EQ(e, 0u) << text;
      // One record comes from the cross-reference and one from the trust.
      EXPECT_EQ(out.size(), 2u);
      continue;
    }
    // Each refusal returns the same code, so only the text shows which attribute was at fault.
    EXPECT_EQ(e, 8253u);
    EXPECT_NE(text.find(c.says), std::string::npos) << text;
    EXPECT_NE(text.find("is not valid"), std::string::npos) << text;
  }
}

TEST(ForestRecords, ParentsInARoundLeaveEveryDomainInATree) {
  // The capture must exist before TrustRecords runs, since the warnings checked at the end are
  // raised during that call.
  vztest::RecordCapture records;
  // x -> y -> z -> x, and s its own parent with a child c.s.
  ForestRead read = Read({Ref("r.test", "R", ""), Ref("x.test", "X", "y.test"),
                          Ref("y.test", "Y", "z.test"), Ref("z.test", "Z", "x.test"),
                          Ref("s.test", "S", "s.test"), Ref("c.s.test", "C", "s.test")});
  std::vector<TrustDomain> out;
  std::string text;
  ASSERT_EQ(vzplat::live::TrustRecords(read, &out, &text), 0u) << text;
  std::vector<std::string> names;
  for (const auto& d : out) names.push_back(vzplat::ToUtf8(*d.dns));
  EXPECT_EQ(names, (std::vector<std::string>{"r.test", "s.test", "c.s.test", "x.test", "y.test",
                                             "z.test"}));
  // Every domain reaches a tree root through its parents.
  for (size_t i = 0; i < out.size(); ++i) {
    SCOPED_TRACE(names[i]);
    // A record's parent is an index into out, negative for none. The step count bounds the walk:
    // with six records it stops after seven moves, so a round left in the answer fails the checks
    // below instead of looping for ever.
    long at = static_cast<long>(i);
    size_t steps = 0;
    while (at >= 0 && (out[static_cast<size_t>(at)].flags & DS_DOMAIN_TREE_ROOT) == 0 &&
           steps++ <= out.size())
      at = out[static_cast<size_t>(at)].parent;
    // A chain that ends without a root leaves a negative index, which must stop the test before it
    // is used as a subscript.
    ASSERT_GE(at, 0);
    EXPECT_NE(out[static_cast<size_t>(at)].flags & DS_DOMAIN_TREE_ROOT, 0u);
  }
  EXPECT_EQ(out[2].parent, 1);  // c.s keeps its parent
  std::vector<std::string> warnings;
  for (const auto& r : records.Full())
    if (r.module == "vzplatform" && r.rec.level == VANTREL_LEVEL_WARNING)
      warnings.push_back(r.rec.message);
  // One warning for each round, not for each domain in it: s.test alone, then x, y and z together.
  // The child c.s.test hangs from a round but is not part of it, so it adds none.
  ASSERT_EQ(warnings.size(), 2u);
  EXPECT_NE(warnings[0].find("(s.test): s.test is answered as a tree root"), std::string::npos)
      << warnings[0];
  EXPECT_NE(warnings[1].find("(x.test, y.test, z.test): x.test"), std::string::npos) << warnings[1];
}

// Without a ticket no trust record gives a short name's DNS name: a realm of
// the Kerberos configuration whose first label it is, if only one, is named
// as the one to give instead.
TEST(TrustNeedsTicket, NamesTheOneRealmOfTheShortNameElseItsDnsName) {
  // The list holds two realms with a unique first label, two that share "twin", and one without a
  // dot. OTH is asked below to show that the whole label must match, not just its start.
  const std::vector<std::string> realms = {"vzlab.test", "other.test", "twin.a.test", "twin.b.test",
                                           "bare"};
  struct Case {
    const char* name;
    const char* give;
  } cases[] = {
      {"OTHER", "other.test"},  {"other", "other.test"},
      {"VZLAB", "vzlab.test"},  {"TWIN", "its DNS name"},  // two realms: which one is unknown
      {"BARE", "its DNS name"},                            // a realm of one label is no DNS name
      {"OTH", "its DNS name"},  {"NOSUCH", "its DNS name"},
  };
  for (const auto& c : cases) {
    std::string text =
        vzplat::live::TrustNeedsTicketText(c.name, vzplat::live::RealmOfShortName(c.name, realms));
    EXPECT_EQ(text, std::string(c.name) +
                        " is no search domain of this machine, and the short name of a trusted "
                        "domain needs a ticket: kinit, or give " +
                        c.give)
        << c.name;
  }
}

// The realms are those of the configuration KRB5_CONFIG names.
TEST(TrustNeedsTicket, RealmsAreTheConfigurationsOwn) {
  std::string path = ::testing::TempDir() + "forest_test_krb5.conf";
  FILE* f = fopen(path.c_str(), "w");
  // Stops before the environment is touched, so a failure here leaves KRB5_CONFIG as it was.
  ASSERT_NE(f, nullptr);
  fputs(
      "[libdefaults]\n default_realm = OWN.TEST\n[realms]\n OTHER.TEST = {\n  kdc = 10.0.0.1\n "
      "}\n Far.Example = {\n }\n[domain_realm]\n .x.test = X.TEST\n",
      f);
  // Closing flushes the buffered text, which must be in the file before the realms are read from
  // it.
  fclose(f);
  const char* before = std::getenv("KRB5_CONFIG");
  // The value is copied because the pointer from getenv may no longer hold the old text after
  // setenv. Later, before itself is only compared with null, to tell an unset variable from an
  // empty one.
  std::string saved = before != nullptr ? before : "";
  setenv("KRB5_CONFIG", path.c_str(), 1);
  std::vector<std::string> realms = vzplat::live::ConfiguredRealms();
  if (before != nullptr)
    setenv("KRB5_CONFIG", saved.c_str(), 1);
  else
    unsetenv("KRB5_CONFIG");
  remove(path.c_str());
  std::sort(realms.begin(), realms.end());  // the profile's order is its own
  // Only the entries under [realms] count, in lower case and even when their block is empty.
  // OWN.TEST, named just as the default, and X.TEST, named just in a domain mapping, are left out.
  EXPECT_EQ(realms, (std::vector<std::string>{"far.example", "other.test"}));
  EXPECT_EQ(vzplat::live::RealmOfShortName("FAR", realms), "far.example");
}

}  // namespace
