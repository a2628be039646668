// The platform's one UTF-16/UTF-8 conversion, as the event log, the console
// and the library's narrow text all take it.
#include "vzplatform/utf16.h"

#include <gtest/gtest.h>

#include <string>

namespace {

namespace utf = vzplat::utf;
using U16 = std::u16string;

TEST(Utf16, BothWaysAndMalformedInput) {
  struct Case {
    U16 wide;
    std::string narrow;
  } both[] = {
      {u"", ""},
      {u"corp.example", "corp.example"},
      {u"K\u00f6ln \u20ac", "K\xc3\xb6ln \xe2\x82\xac"},
      {u"\U0001F5A5", "\xf0\x9f\x96\xa5"},  // a surrogate pair is one character
  };
  for (const auto& c : both) {
    EXPECT_EQ(utf::ToUtf8(c.wide.data(), c.wide.size()), c.narrow);
    EXPECT_EQ(utf::FromUtf8<char16_t>(c.narrow), c.wide);
  }
  const std::string kBad = "\xef\xbf\xbd";  // U+FFFD
  struct Lone {
    U16 wide;
    std::string narrow;
  } lone[] = {{U16(1, u'\xd83d') + u"x", kBad + "x"}, {u"x" + U16(1, u'\xdc00'), "x" + kBad}};
  for (const auto& c : lone) EXPECT_EQ(utf::ToUtf8(c.wide.data(), c.wide.size()), c.narrow);
  struct Bytes {
    std::string narrow;
    U16 wide;
  } bad[] = {
      {"\xc0\xaf", u"\ufffd\ufffd"},    // overlong: the lead, then the stray byte
      {"\xe2\x82", u"\ufffd\ufffd"},    // cut short
      {"\xed\xa0\x80", u"\ufffd"},      // a surrogate written as UTF-8
      {"\xf4\x90\x80\x80", u"\ufffd"},  // past U+10FFFF
      {"a\x80z", u"a\ufffdz"},
  };
  for (const auto& c : bad) EXPECT_EQ(utf::FromUtf8<char16_t>(c.narrow), c.wide) << c.narrow.size();
  EXPECT_EQ(utf::ToUtf8(static_cast<const char16_t*>(nullptr)), "");
}

}  // namespace
