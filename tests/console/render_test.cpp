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
