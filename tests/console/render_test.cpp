// The console's words for what a trust record says.
#include "render.h"

#include <gtest/gtest.h>

namespace {

using Words = std::vector<std::string>;

constexpr uint32_t kInForest = 0x1, kOutbound = 0x2, kTreeRoot = 0x4, kPrimary = 0x8;

TEST(TrustKinds, FromTypeAttributesAndFlags) {
  struct Case {
    const char* what;
    uint32_t flags, type, attributes;
    bool hasDns;
    Words kinds;
  } cases[] = {
      {"this computer's domain", kInForest | kPrimary | kTreeRoot, 0, 0, true, {}},
      {"a tree root of the forest",
       kInForest | kTreeRoot,
       2,
       0x20,
       true,
       {"tree-root", "transitive", "uplevel"}},
      {"a child domain", kInForest, 2, 0x20, true, {"parent-child", "transitive", "uplevel"}},
      {"a forest trust", kOutbound, 2, 0x8, true, {"forest", "transitive", "uplevel"}},
      {"a forest trust treated as external",
       kOutbound,
       2,
       0x48,
       true,
       {"external", "non-transitive", "uplevel"}},
      {"an external trust", kOutbound, 2, 0x4, true, {"external", "non-transitive", "uplevel"}},
      {"a down-level domain", kOutbound, 1, 0, false, {"external", "non-transitive", "downlevel"}},
      {"a Kerberos realm", kOutbound, 3, 0x1, true, {"realm", "non-transitive"}},
      // A record that leaves type and attributes 0: only what flags and names show.
      {"outside, type not given", kOutbound, 0, 0, true, {"uplevel"}},
      {"outside, no DNS name", kOutbound, 0, 0, false, {"downlevel"}},
      {"in the forest, type not given",
       kInForest,
       0,
       0,
       true,
       {"parent-child", "transitive", "uplevel"}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(vzc::TrustKinds(c.flags, c.type, c.attributes, c.hasDns), c.kinds) << c.what;
}

}  // namespace

namespace {

TEST(StatedTrust, ReadsOnlyThePlatformsRecordInItsForm) {
  struct Case {
    const char* what;
    const char* module;
    const char* label;
    const char* message;
    bool read;
    const char *netbios, *dns;
    uint32_t type, attributes;
  } cases[] = {
      {"a forest trust", "vzplatform", "TrustKind",
       "trustType=2 trustAttributes=8 dns=other.test netbios=OTHER", true, "OTHER", "other.test", 2,
       8},
      {"no DNS name", "vzplatform", "TrustKind", "trustType=1 trustAttributes=0 dns= netbios=OLDNT",
       true, "OLDNT", "", 1, 0},
      {"a NetBIOS name with a space", "vzplatform", "TrustKind",
       "trustType=2 trustAttributes=4294967295 dns=a.test netbios=MY DOM", true, "MY DOM", "a.test",
       2, 0xFFFFFFFFu},
      {"the library's record", "vereroz", "TrustKind",
       "trustType=2 trustAttributes=8 dns=other.test netbios=OTHER", false, "", "", 0, 0},
      {"a stated cause", "vzplatform", "Cause",
       "trustType=2 trustAttributes=8 dns=other.test netbios=OTHER", false, "", "", 0, 0},
      {"attributes missing", "vzplatform", "TrustKind", "trustType=2 dns=other.test netbios=OTHER",
       false, "", "", 0, 0},
      {"not a number", "vzplatform", "TrustKind",
       "trustType=two trustAttributes=8 dns=other.test netbios=OTHER", false, "", "", 0, 0},
      {"beyond 32 bits", "vzplatform", "TrustKind",
       "trustType=2 trustAttributes=4294967296 dns=other.test netbios=OTHER", false, "", "", 0, 0},
      {"no NetBIOS name", "vzplatform", "TrustKind",
       "trustType=2 trustAttributes=8 dns=other.test netbios=", false, "", "", 0, 0},
      {"fields in another order", "vzplatform", "TrustKind",
       "trustAttributes=8 trustType=2 dns=other.test netbios=OTHER", false, "", "", 0, 0},
  };
  for (const auto& c : cases) {
    vzc::StatedTrust t;
    t.netbios = "untouched";
    ASSERT_EQ(vzc::StatedTrustOf(c.module, c.label, c.message, &t), c.read) << c.what;
    if (!c.read) {
      EXPECT_EQ(t.netbios, "untouched") << c.what;
      continue;
    }
    EXPECT_EQ(t.netbios, c.netbios) << c.what;
    EXPECT_EQ(t.dns, c.dns) << c.what;
    EXPECT_EQ(t.type, c.type) << c.what;
    EXPECT_EQ(t.attributes, c.attributes) << c.what;
  }
}

TEST(StatedTrust, IsFoundByBothNamesCaseIgnored) {
  std::vector<vzc::StatedTrust> stated = {{"OTHER", "other.test", 2, 8}, {"OLDNT", "", 1, 0}};
  struct Case {
    const char *netbios, *dns;
    int found;  // index into stated, -1: none
  } cases[] = {
      {"OTHER", "other.test", 0},     {"other", "OTHER.Test", 0}, {"OTHER", "", -1},
      {"OTHER", "other.example", -1}, {"OLDNT", "", 1},           {"OLDNT", "oldnt.test", -1},
  };
  for (const auto& c : cases) {
    const vzc::StatedTrust* t = vzc::FindStatedTrust(stated, c.netbios, c.dns);
    EXPECT_EQ(t, c.found < 0 ? nullptr : &stated[static_cast<size_t>(c.found)])
        << c.netbios << " " << c.dns;
  }
}

}  // namespace
