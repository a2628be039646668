#include "vantrel.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "support/records.h"
#include "support/sim.h"

namespace {

TEST(Vantrel, RecordsReachTheSinkUnchanged) {
  vztest::RecordCapture cap;
  // The text holds %s and %d with no arguments behind them, so a logger that used it as a format
  // string would read values nobody passed.
  LogEventA(1, "vereroz", "Label", "file.cpp", 42, "100% %s %d done");
  auto wide = vztest::W("wide ünï %S");
  LogEventW(4, "vereroz", "Wide", "file.cpp", 43, wide.c_str());
  auto full = cap.Full();
  ASSERT_EQ(full.size(), 2u);
  EXPECT_EQ(full[0].rec, (vztest::Rec{1, "Label", "100% %s %d done"}));
  EXPECT_EQ(full[0].module, "vereroz");
  EXPECT_EQ(full[0].file, "file.cpp");
  EXPECT_EQ(full[0].line, 42u);
  EXPECT_FALSE(full[0].wide);
  EXPECT_EQ(full[1].rec, (vztest::Rec{4, "Wide", "wide ünï %S"}));
  EXPECT_TRUE(full[1].wide);
}

int VANTREL_CDECL Failing(void* calls, const VantrelRecord*) {
  ++*static_cast<int*>(calls);
  return -1;
}

// The levels are part of the interface (the callers' records carry the
// numbers), and the log line, the console and the tests show them by these
// words; anything else is shown as unknown.
TEST(Vantrel, LevelsAndTheirNames) {
  struct Case {
    uint32_t level;
    uint32_t wire;
    const char* name;
  };
  const Case cases[] = {{VANTREL_LEVEL_ERROR, 1, "ERROR"},
                        {VANTREL_LEVEL_INFO, 2, "INFO"},
                        {VANTREL_LEVEL_WARNING, 4, "WARNING"},
                        {0, 0, "LEVEL?"},
                        {3, 3, "LEVEL?"},
                        {8, 8, "LEVEL?"}};
  for (const Case& c : cases) {
    EXPECT_EQ(c.level, c.wire);
    EXPECT_STREQ(VantrelLevelName(c.level), c.name) << c.level;
  }
}

TEST(Vantrel, AFailingSinkChangesNothingForOthers) {
  int calls = 0;
  int id = VantrelAddSink(&Failing, &calls);
  ASSERT_NE(id, 0);
  vztest::RecordCapture cap;
  LogEventA(2, "vereroz", "L", "f", 1, "m");
  LogEventA(2, "vereroz", "L", "f", 2, "n");
  // The third event comes after removal, so the failing sink counts 2 calls while the capture
  // holds 3 records.
  VantrelRemoveSink(id);
  LogEventA(2, "vereroz", "L", "f", 3, "o");
  EXPECT_EQ(calls, 2);
  EXPECT_EQ(cap.Records().size(), 3u);
}

TEST(Vantrel, LogFileGetsOneLinePerRecord) {
  std::string path = ::testing::TempDir() + "vantrel_test.log";
  std::remove(path.c_str());
  ASSERT_EQ(VantrelSetLogFile(path.c_str()), 0);
  LogEventA(1, "vereroz", "EnumDomains", "vereroz.cpp", 7, "Error: Not Enough Memory");
  auto wide = vztest::W("line\r\nbreak é");
  LogEventW(2, "vereroz", "Wide", "instads.cpp", 8, wide.c_str());
  VantrelSetLogFile(nullptr);
  std::ifstream in(path);
  std::string first, second, third;
  ASSERT_TRUE(std::getline(in, first));
  ASSERT_TRUE(std::getline(in, second));
  EXPECT_FALSE(std::getline(in, third));
  EXPECT_NE(first.find(" ERROR vereroz EnumDomains vereroz.cpp:7 Error: Not Enough Memory"),
            std::string::npos)
      << first;
  EXPECT_NE(second.find(" INFO vereroz Wide instads.cpp:8 line\\r\\nbreak é"), std::string::npos)
      << second;
  EXPECT_EQ(first[4], '-');  // ISO date first
  std::remove(path.c_str());
}

// A log file that cannot be opened is refused, and records still reach the
// sinks whole.
TEST(Vantrel, UnwritableLogFileIsReportedAndHarmless) {
  EXPECT_NE(VantrelSetLogFile("/nonexistent-dir/x/y.log"), 0);
  vztest::RecordCapture cap;
  LogEventA(2, "vereroz", "L", "f", 1, "m");
  auto full = cap.Full();
  ASSERT_EQ(full.size(), 1u);
  EXPECT_EQ(full[0].rec, (vztest::Rec{2, "L", "m"}));
  EXPECT_EQ(full[0].file, "f");
  EXPECT_EQ(full[0].line, 1u);
}

}  // namespace
