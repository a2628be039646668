// The platform's statement of a cause: one record of module "vzplatform",
// label "Cause", "ID (SERVICE): TEXT", naming the file it was stated in by its
// base name and the line of the statement.
#include "core/cause.h"

#include <gtest/gtest.h>

#include <thread>

#include "support/records.h"

namespace {

TEST(StatedCause, OneRecordInTheFormCallersRead) {
  vztest::RecordCapture capture;
  int line = __LINE__ + 1;
  vzplat::RecordCause(vzplat::cause::kTicketExpired, "kerberos", "the ticket of a@B expired");
  std::vector<vztest::FullRec> all = capture.Full();
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0].module, "vzplatform");
  EXPECT_EQ(all[0].rec.label, "Cause");
  EXPECT_EQ(all[0].rec.level, static_cast<uint32_t>(VANTREL_LEVEL_WARNING));
  EXPECT_EQ(all[0].rec.message, "ticket-expired (kerberos): the ticket of a@B expired");
  EXPECT_EQ(all[0].file, "cause_test.cpp");
  EXPECT_EQ(all[0].line, static_cast<uint32_t>(line));
  EXPECT_TRUE(capture.Records().empty());  // not one of the library's records
}

// Nothing is stated while a side question is asked, on that thread alone,
// and statements resume once it is answered (a nested one included).
TEST(StatedCause, NoneWhileQuiet) {
  vztest::RecordCapture capture;
  {
    vzplat::QuietCauses quiet;
    vzplat::RecordCause(vzplat::cause::kTicketExpired, "kerberos", "side question");
    { vzplat::QuietCauses inner; }
    vzplat::RecordCause(vzplat::cause::kTicketExpired, "kerberos", "still a side question");
    std::thread([] {
      vztest::RecordCapture other;
      vzplat::RecordCause(vzplat::cause::kAccountLocked, "kerberos", "another thread");
      EXPECT_EQ(other.Full().size(), 1u);
    }).join();
  }
  vzplat::RecordCause(vzplat::cause::kAccountLocked, "kerberos", "the call's own");
  std::vector<vztest::FullRec> all = capture.Full();
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0].rec.message, "account-locked (kerberos): the call's own");
}

}  // namespace
