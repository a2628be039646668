#include "text.h"

#include <gtest/gtest.h>

#include <cstring>

#include "support/sim.h"

using vztest::U8;
using vztest::W;

namespace {

struct NarrowCase {
  const char* fmt;
  std::string expected;
};

TEST(FormatA, SpecifiersAsTheRecordsUseThem) {
  char buf[256];
  // The cast makes the argument negative; %x still prints its 32 bits as unsigned.
  vz::FmtA(buf, "Error Code: 0X%x", static_cast<int32_t>(0x80072030));
  EXPECT_STREQ(buf, "Error Code: 0X80072030");
  vz::FmtA(buf, "%u, hr: 0x%X", 8250u, static_cast<int32_t>(0x8007203A));
  EXPECT_STREQ(buf, "8250, hr: 0x8007203A");
  vz::FmtA(buf, "Error: %d", -5);
  EXPECT_STREQ(buf, "Error: -5");
  vz::FmtA(buf, "%u.%u.%u.%u", 10, 0, 0, 255);
  EXPECT_STREQ(buf, "10.0.0.255");
  vz::FmtA(buf, "(%s) (%S)", "narrow", W("wide").c_str());
  EXPECT_STREQ(buf, "(narrow) (wide)");
  vz::FmtA(buf, "100%% %q");
  EXPECT_STREQ(buf, "100% %q");
  vz::FmtA(buf, "[%s]", static_cast<const char*>(nullptr));
  EXPECT_STREQ(buf, "[(null)]");
  vz::FmtA(buf, "%d and %d", 1);
  EXPECT_STREQ(buf, "1 and (missing)");
  vz::FmtA(buf, "%p", reinterpret_cast<void*>(0xAB));
  // Pointers print at full width: with 8-byte pointers, 14 zeros and then AB.
  EXPECT_EQ(std::string(buf), std::string(sizeof(void*) * 2 - 2, '0') + "AB");
}

TEST(FormatA, ArgumentsAreNeverFormatStrings) {
  char buf[64];
  vz::FmtA(buf, "%s", "%s%n%d");
  EXPECT_STREQ(buf, "%s%n%d");
}

TEST(FormatA, CutsAtTheBufferAndTerminates) {
  char buf[8];
  std::memset(buf, 'x', sizeof buf);
  // 7 counts the characters written, without the terminator that takes the eighth byte.
  EXPECT_EQ(vz::FmtA(buf, "%s", "abcdefghijkl"), 7u);
  EXPECT_STREQ(buf, "abcdefg");
  char one[1] = {'x'};
  EXPECT_EQ(vz::FormatA(one, 1, "abc", {}), 0u);
  EXPECT_EQ(one[0], 0);
}

TEST(FormatW, BothStringSpecifiersTakeWideText) {
  WCHAR buf[128];
  auto a = W("dom"), b = W("ünï");
  vz::FmtW(buf, VZ_W("(%S) (%s) %d"), a.c_str(), b.c_str(), 7);
  EXPECT_EQ(U8(buf), "(dom) (ünï) 7");
  WCHAR small[4];
  vz::FmtW(small, VZ_W("%S"), a.c_str());
  EXPECT_EQ(U8(small), "dom");
  vz::FmtW(small, VZ_W("abcdef"));
  EXPECT_EQ(U8(small), "abc");
}

TEST(Text, BoundedCopyAndCaseInsensitiveCompare) {
  WCHAR buf[4];
  EXPECT_TRUE(vz::WCopy(buf, 4, W("abc").c_str()));
  EXPECT_EQ(U8(buf), "abc");
  // Four characters and a terminator need five units, so the copy answers false.
  EXPECT_FALSE(vz::WCopy(buf, 4, W("abcd").c_str()));
  EXPECT_EQ(U8(buf), "abc");
  EXPECT_TRUE(vz::WStartsWithNoCase(W("ldap://x").c_str(), "LDAP://"));
  EXPECT_TRUE(vz::WStartsWithNoCase(W("LdAp://").c_str(), "LDAP://"));
  EXPECT_FALSE(vz::WStartsWithNoCase(W("LDAP:/").c_str(), "LDAP://"));
  EXPECT_TRUE(vz::WEqualsNoCase(W("COMPUTER").c_str(), "computer"));
  EXPECT_FALSE(vz::WEqualsNoCase(W("computers").c_str(), "computer"));
}

TEST(Text, NarrowConversionNeverSplitsACharacter) {
  char buf[4];
  EXPECT_EQ(vz::ToNarrow(W("aé").c_str(), buf, sizeof buf), 3u);
  EXPECT_STREQ(buf, "a\xC3\xA9");
  // In UTF-8 é takes two bytes. aé and its terminator fill the 4 bytes; abé would need 5, so é is
  // dropped whole and 2 is returned.
  EXPECT_EQ(vz::ToNarrow(W("abé").c_str(), buf, sizeof buf), 2u);
  EXPECT_STREQ(buf, "ab");
}

// Units upper-cased by their simple mapping: beyond ASCII, in both strides
// of the table, never into two units, only where lowercase maps back (final
// sigma, dotless i and the micro sign stay), and surrogates left alone.
TEST(UpperUnit, SimpleMappings) {
  const std::pair<char16_t, char16_t> cases[] = {
      {u'a', u'A'},           {u'Z', u'Z'},           {u'\u00fc', u'\u00dc'},
      {u'\u00ff', u'\u0178'}, {u'\u0101', u'\u0100'}, {u'\u0100', u'\u0100'},
      {u'\u03c3', u'\u03a3'}, {u'\u03c2', u'\u03c2'}, {u'\u0430', u'\u0410'},
      {u'\u1f80', u'\u1f88'}, {u'\u00df', u'\u00df'}, {u'\uff41', u'\uff21'},
      {u'\u2c65', u'\u023a'}, {u'\u0131', u'\u0131'}, {u'\u00b5', u'\u00b5'},
      {u'1', u'1'},           {0xD801, 0xD801},       {0xFFFF, 0xFFFF}};
  for (const auto& [from, to] : cases)
    EXPECT_EQ(static_cast<unsigned>(vz::UpperUnit(static_cast<WCHAR>(from))),
              static_cast<unsigned>(to))
        << std::hex << static_cast<unsigned>(from);
}

TEST(WEqualsIgnoreCase, WholeNamesOverUnicode) {
  struct Case {
    const char* a;
    const char* b;
    bool same;
  } cases[] = {{"M\u00dcLLER", "M\u00fcller", true},
               {"corp.test", "CORP.TEST", true},
               {"\u0391\u03b8\u03b7\u03bd\u03b1", "\u0391\u0398\u0397\u039d\u0391", true},
               {"Muller", "M\u00fcller", false},
               {"admin", "admins", false},
               {"", "", true},
               {"a", "", false}};
  for (const auto& c : cases)
    EXPECT_EQ(vz::WEqualsIgnoreCase(W(c.a).c_str(), W(c.b).c_str()), c.same) << c.a << " " << c.b;
  EXPECT_FALSE(vz::WEqualsIgnoreCase(nullptr, W("").c_str()));
}

#if defined(_WIN32)
// The system's own uppercase of each unit, which its ordinal comparison
// without regard to case uses: the table must answer as it does.
extern "C" __declspec(dllimport) void* __stdcall GetModuleHandleA(const char* name);
extern "C" __declspec(dllimport) void* __stdcall GetProcAddress(void* module, const char* name);

TEST(UpperUnit, AgreesWithTheSystem) {
  using Upcase = unsigned short(__stdcall*)(unsigned short);
  auto upcase = reinterpret_cast<Upcase>(reinterpret_cast<void (*)()>(
      GetProcAddress(GetModuleHandleA("ntdll.dll"), "RtlUpcaseUnicodeChar")));
  ASSERT_NE(upcase, nullptr);
  int differ = 0;
  for (unsigned u = 1; u < 0x10000; ++u) {
    unsigned ours = static_cast<unsigned>(vz::UpperUnit(static_cast<WCHAR>(u)));
    unsigned system = upcase(static_cast<unsigned short>(u));
    if (ours != system && ++differ <= 10)
      ADD_FAILURE() << std::hex << u << ": table " << ours << ", system " << system;
  }
  EXPECT_EQ(differ, 0);
}
#endif

}  // namespace
