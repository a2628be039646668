// What the browse service's failures are stated as: a refusal told from a
// silence by the library's errno, each stated once with what was asked, and
// the provider's text of a failed listing of domains never cut inside its
// reason (the caller's buffer holds MAX_PATH bytes).
#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "live/neighbourhood.h"
#include "support/records.h"

using vzplat::live::Browsed;

namespace {

TEST(BrowseCauses, OnlyARefusedSessionOrTreeIsARefusal) {
  struct {
    int error;
    Browsed how;
  } cases[] = {
      {EACCES, Browsed::Refused},        {EPERM, Browsed::Refused},
      {ENOENT, Browsed::NoAnswer},       {ECONNREFUSED, Browsed::NoAnswer},
      {ETIMEDOUT, Browsed::NoAnswer},    {ENETUNREACH, Browsed::NoAnswer},
      {EHOSTUNREACH, Browsed::NoAnswer}, {0, Browsed::NoAnswer},
  };
  for (const auto& c : cases) EXPECT_EQ(vzplat::live::BrowsedOf(c.error), c.how) << c.error;
}

TEST(BrowseCauses, EachWayIsStatedOnceWithWhatWasAsked) {
  struct {
    Browsed how;
    const char* prefix;
  } cases[] = {
      {Browsed::Refused, "browse-refused (browse): "},
      {Browsed::NoAnswer, "no-browse-answer (browse): "},
  };
  for (const auto& c : cases) {
    vztest::RecordCapture capture;
    vzplat::live::StateBrowsed(c.how, "the servers of WG", "and more");
    auto all = capture.Full();
    ASSERT_EQ(all.size(), 1u);
    const std::string& m = all[0].rec.message;
    EXPECT_EQ(all[0].rec.label, "Cause");
    EXPECT_EQ(m.rfind(c.prefix, 0), 0u) << m;
    EXPECT_NE(m.find("the servers of WG"), std::string::npos) << m;
    EXPECT_NE(m.find("; and more"), std::string::npos) << m;
  }
}

TEST(BrowseCauses, TheDomainsFailureSaysWhatTheBrowserDidAndNeverCutsItsReason) {
  const std::string cache = "FILE:/home/someone/a/rather/long/path/to/its/krb5cc_1000";
  const std::string longReason =
      "the directory of example.test could not be read: SASL(-1): generic failure: GSSAPI Error: "
      "No credentials were supplied, or the credentials were unavailable or inaccessible (No "
      "Kerberos credentials available (default cache: " +
      cache + "))";
  const std::string shortReason = "the directory of example.test could not be read: timeout";
  struct {
    Browsed how;
    const std::string& reason;
    const char* head;
  } cases[] = {
      {Browsed::Refused, shortReason, "The browse service refused the anonymous listing, and "},
      {Browsed::NoAnswer, shortReason, "No browse service answered, and "},
      {Browsed::Refused, longReason, "The browse service refused the anonymous listing, and "},
      {Browsed::NoAnswer, longReason, "No browse service answered, and "},
  };
  const size_t most = 259;
  for (const auto& c : cases) {
    std::string text = vzplat::live::DomainsFailureText(c.how, c.reason, most);
    SCOPED_TRACE(text);
    EXPECT_EQ(text.rfind(c.head, 0), 0u);
    EXPECT_LE(text.size(), most);
    bool whole = std::string(c.head).size() + c.reason.size() <= most;
    if (whole) {
      EXPECT_EQ(text, c.head + c.reason);
    } else {
      // Nothing of the reason, so no piece of its cache's name.
      EXPECT_EQ(text.find("default cache"), std::string::npos);
      EXPECT_NE(text.find("platform's records"), std::string::npos);
    }
    // Without a bound the reason is whole.
    EXPECT_EQ(vzplat::live::DomainsFailureText(c.how, c.reason, std::string::npos),
              c.head + c.reason);
  }
  // A reason that just fits is kept.
  std::string head = "No browse service answered, and ";
  std::string exact(most - head.size(), 'x');
  EXPECT_EQ(vzplat::live::DomainsFailureText(Browsed::NoAnswer, exact, most), head + exact);
}

}  // namespace
