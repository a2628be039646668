// The log built with a line maker and a text converter that count: a line is
// made only when the log file or the debug channel will take it, never for
// sinks alone, and a wide message is converted only when someone receives it.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <string>

#include "line.h"
#include "vantrel.h"
#include "vzplatform/utf16.h"

namespace {
std::atomic<int> g_lines{0};
std::atomic<int> g_texts{0};
}  // namespace

namespace vantrel {

std::string Utf8(const VT_WCHAR* s) {
  ++g_texts;
  return vzplat::utf::ToUtf8(s);
}

std::string FormatLine(const VantrelRecord& rec, std::chrono::system_clock::time_point, uint64_t) {
  ++g_lines;
  return std::string(rec.message) + "\n";
}

}  // namespace vantrel

namespace {

int VANTREL_CDECL Count(void* calls, const VantrelRecord*) {
  ++*static_cast<int*>(calls);
  return 0;
}

TEST(VantrelLines, MadeOnlyForTheFileOrTheDebugChannel) {
  // Off Windows the debug channel is read only with VANTREL_DEBUG=1, which
  // this test's run does not set.
  ASSERT_EQ(std::getenv("VANTREL_DEBUG"), nullptr);
  int received = 0;
  int id = VantrelAddSink(&Count, &received);
  ASSERT_NE(id, 0);
  const char16_t wide[] = u"wide";
  LogEventA(2, "vereroz", "L", "f", 1, "to the sink");
  LogEventW(2, "vereroz", "L", "f", 2, wide);
  EXPECT_EQ(received, 2);
  EXPECT_EQ(g_lines.load(), 0);

  std::string path = ::testing::TempDir() + "vantrel_lines_test.log";
  std::remove(path.c_str());
  ASSERT_EQ(VantrelSetLogFile(path.c_str()), 0);
  LogEventA(2, "vereroz", "L", "f", 3, "to the file");
  LogEventW(2, "vereroz", "L", "f", 4, wide);
  VantrelSetLogFile(nullptr);
  LogEventA(2, "vereroz", "L", "f", 5, "to the sink again");
  VantrelRemoveSink(id);
  LogEventA(2, "vereroz", "L", "f", 6, "to nobody");
  LogEventW(2, "vereroz", "L", "f", 7, wide);
  EXPECT_EQ(received, 5);
  EXPECT_EQ(g_lines.load(), 2);
  EXPECT_EQ(g_texts.load(), 2);
  std::ifstream in(path);
  std::string first, second, third;
  EXPECT_TRUE(std::getline(in, first));
  EXPECT_TRUE(std::getline(in, second));
  EXPECT_FALSE(std::getline(in, third));
  EXPECT_EQ(first, "to the file");
  EXPECT_EQ(second, "wide");
  std::remove(path.c_str());
}

}  // namespace
