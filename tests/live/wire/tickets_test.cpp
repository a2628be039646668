// The process's tickets are read from the default cache at every ask, though
// the Kerberos context behind them is kept per thread: a ticket stored since,
// another cache named since, or a cache destroyed since is what is seen; a
// file cache that had settled is not read again while it stays as it was.
#include "live/krb/tickets.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <krb5.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <time.h>

#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "core/cause.h"
#include "stated_causes.h"

namespace {

// Makes the cache hold a principal, as a log-on leaves it.
void Store(const std::string& cache, const char* principal) {
  krb5_context ctx = nullptr;
  ASSERT_EQ(krb5_init_context(&ctx), 0);
  krb5_ccache cc = nullptr;
  krb5_principal p = nullptr;
  ASSERT_EQ(krb5_cc_resolve(ctx, cache.c_str(), &cc), 0);
  ASSERT_EQ(krb5_parse_name(ctx, principal, &p), 0);
  EXPECT_EQ(krb5_cc_initialize(ctx, cc, p), 0);
  krb5_free_principal(ctx, p);
  krb5_cc_close(ctx, cc);
  krb5_free_context(ctx);
}

TEST(Tickets, EveryAskReadsTheCacheNamedNow) {
  const char* before = std::getenv("KRB5CCNAME");
  std::string saved = before != nullptr ? before : "";
  std::string a = "FILE:" + ::testing::TempDir() + "vz_tickets_a";
  std::string b = "FILE:" + ::testing::TempDir() + "vz_tickets_b";
  std::remove(a.substr(5).c_str());
  std::remove(b.substr(5).c_str());

  setenv("KRB5CCNAME", a.c_str(), 1);
  EXPECT_EQ(vzplat::live::ProcessPrincipal(), "");
  Store(a, "alice@FAKE.TEST");
  vzplat::live::OwnTickets t = vzplat::live::ProcessTickets();
  EXPECT_EQ(t.principal, "alice@FAKE.TEST");
  EXPECT_EQ(t.cache, a);

  setenv("KRB5CCNAME", b.c_str(), 1);
  EXPECT_EQ(vzplat::live::ProcessPrincipal(), "");
  Store(b, "bob@FAKE.TEST");
  EXPECT_EQ(vzplat::live::ProcessTickets().cache, b);
  std::string other;
  std::thread([&] { other = vzplat::live::ProcessPrincipal(); }).join();
  EXPECT_EQ(other, "bob@FAKE.TEST");
  EXPECT_EQ(vzplat::live::ProcessPrincipal(), "bob@FAKE.TEST");

  std::remove(b.substr(5).c_str());
  EXPECT_EQ(vzplat::live::ProcessPrincipal(), "");
  std::remove(a.substr(5).c_str());
  if (before != nullptr)
    setenv("KRB5CCNAME", saved.c_str(), 1);
  else
    unsetenv("KRB5CCNAME");
}

// The cache's file dated back an hour, as one written long before.
void Backdate(const std::string& cache) {
  timespec now{0, 0};
  clock_gettime(CLOCK_REALTIME, &now);
  timespec times[2] = {{now.tv_sec - 3600, 0}, {now.tv_sec - 3600, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, cache.substr(5).c_str(), times, 0), 0);
}

class CacheNamed : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* before = std::getenv("KRB5CCNAME");
    had_ = before != nullptr;
    saved_ = had_ ? before : "";
    std::remove(path_.substr(5).c_str());
    setenv("KRB5CCNAME", path_.c_str(), 1);
  }
  void TearDown() override {
    std::remove(path_.substr(5).c_str());
    if (had_)
      setenv("KRB5CCNAME", saved_.c_str(), 1);
    else
      unsetenv("KRB5CCNAME");
  }
  const std::string path_ = "FILE:" + ::testing::TempDir() + "vz_tickets_memo";

 private:
  bool had_ = false;
  std::string saved_;
};

// Written within the last second, a file is read at every ask: where its
// file system's clock is coarse, a rewrite in the same tick (here by another
// principal of the same length) would leave its size and times as they were.
TEST_F(CacheNamed, RecentlyWrittenIsReadAtEveryAsk) {
  const char* principals[] = {"alice@FAKE.TEST", "carol@FAKE.TEST", "alice@FAKE.TEST"};
  for (const char* p : principals) {
    Store(path_, p);
    for (int ask = 0; ask < 2; ++ask) {
      long reads = vzplat::live::TicketCacheReads();
      EXPECT_EQ(vzplat::live::ProcessPrincipal(), p);
      EXPECT_EQ(vzplat::live::TicketCacheReads(), reads + 1);
    }
  }
}

// A file that had settled is not read again while it stays as it was; any
// change to it is read.
TEST_F(CacheNamed, SettledIsServedUntilItChanges) {
  Store(path_, "alice@FAKE.TEST");
  Backdate(path_);
  EXPECT_EQ(vzplat::live::ProcessPrincipal(), "alice@FAKE.TEST");
  long reads = vzplat::live::TicketCacheReads();
  EXPECT_EQ(vzplat::live::ProcessPrincipal(), "alice@FAKE.TEST");
  EXPECT_EQ(vzplat::live::TicketCacheReads(), reads);

  // Rewritten and dated back to the very same times: its change time tells.
  struct stat old;
  ASSERT_EQ(stat(path_.substr(5).c_str(), &old), 0);
  Store(path_, "carol@FAKE.TEST");
  timespec times[2] = {old.st_atim, old.st_mtim};
  ASSERT_EQ(utimensat(AT_FDCWD, path_.substr(5).c_str(), times, 0), 0);
  EXPECT_EQ(vzplat::live::ProcessPrincipal(), "carol@FAKE.TEST");
  EXPECT_GT(vzplat::live::TicketCacheReads(), reads);

  std::remove(path_.substr(5).c_str());
  EXPECT_EQ(vzplat::live::ProcessPrincipal(), "");
  Store(path_, "dave@FAKE.TEST");
  Backdate(path_);
  EXPECT_EQ(vzplat::live::ProcessPrincipal(), "dave@FAKE.TEST");
  // Another thread keeps its own memo and reads for itself.
  std::string other;
  std::thread([&] { other = vzplat::live::ProcessPrincipal(); }).join();
  EXPECT_EQ(other, "dave@FAKE.TEST");
}

// A ticket a cache holds: its server and when it ends, in seconds from now.
struct Held {
  const char* server;
  long end;
};

// Makes the cache hold principal's tickets, as a log-on and later requests
// leave them.
void StoreTickets(const std::string& cache, const char* principal, const std::vector<Held>& held,
                  time_t now) {
  Store(cache, principal);
  krb5_context ctx = nullptr;
  ASSERT_EQ(krb5_init_context(&ctx), 0);
  krb5_ccache cc = nullptr;
  ASSERT_EQ(krb5_cc_resolve(ctx, cache.c_str(), &cc), 0);
  for (const Held& h : held) {
    krb5_creds c{};
    ASSERT_EQ(krb5_parse_name(ctx, principal, &c.client), 0);
    ASSERT_EQ(krb5_parse_name(ctx, h.server, &c.server), 0);
    c.times.authtime = c.times.starttime = static_cast<krb5_timestamp>(now - 7200);
    c.times.endtime = static_cast<krb5_timestamp>(now + h.end);
    EXPECT_EQ(krb5_cc_store_cred(ctx, cc, &c), 0);
    krb5_free_cred_contents(ctx, &c);
  }
  krb5_cc_close(ctx, cc);
  krb5_free_context(ctx);
}

// Only the principal's own realm's ticket-granting ticket tells: expired when
// every one has ended, whatever other tickets the cache holds.
TEST_F(CacheNamed, ATicketIsExpiredWhenItsTicketGrantingTicketEnded) {
  const char* tgt = "krbtgt/FAKE.TEST@FAKE.TEST";
  struct Case {
    const char* what;
    std::vector<Held> held;
    bool expired;
  } cases[] = {
      {"ended a minute ago", {{tgt, -60}}, true},
      {"ends at this second", {{tgt, 0}}, true},
      {"ends in an hour", {{tgt, 3600}}, false},
      {"ended, then got again", {{tgt, -60}, {tgt, 3600}}, false},
      {"ended, beside a live service ticket",
       {{tgt, -60}, {"ldap/dc1.fake.test@FAKE.TEST", 600}},
       true},
      {"only a service ticket, ended", {{"ldap/dc1.fake.test@FAKE.TEST", -60}}, false},
      {"another realm's, ended", {{"krbtgt/OTHER.TEST@FAKE.TEST", -60}}, false},
      {"no ticket at all", {}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    time_t now = time(nullptr);
    StoreTickets(path_, "alice@FAKE.TEST", c.held, now);
    vzplat::live::ExpiredTicket t;
    EXPECT_EQ(vzplat::live::TicketExpired(std::string(), now, &t), c.expired);
    if (c.expired) {
      EXPECT_EQ(t.principal, "alice@FAKE.TEST");
      EXPECT_EQ(t.cache, path_);
      EXPECT_EQ(t.endtime, static_cast<long long>(now + c.held.front().end));
    }
  }
  // A cache that does not exist holds no ticket to have ended.
  std::remove(path_.substr(5).c_str());
  vzplat::live::ExpiredTicket none;
  EXPECT_FALSE(vzplat::live::TicketExpired(std::string(), time(nullptr), &none));
}

// An ended ticket is stated once, naming its principal, its cache and its
// end; a live one states nothing.
TEST_F(CacheNamed, AnEndedTicketIsStatedWithItsPrincipalCacheAndEnd) {
  time_t now = time(nullptr);
  for (long end : {3600L, -90L}) {
    SCOPED_TRACE(end);
    StoreTickets(path_, "alice@FAKE.TEST", {{"krbtgt/FAKE.TEST@FAKE.TEST", end}}, now);
    vztest::RecordCapture capture;
    bool stated = vzplat::live::StateIfTicketExpired();
    std::vector<std::string> causes = vzwire::StatedCauses(capture);
    EXPECT_EQ(stated, end < 0);
    if (end > 0) {
      EXPECT_TRUE(causes.empty()) << causes.front();
      continue;
    }
    ASSERT_EQ(causes.size(), 1u);
    time_t ended = now + end;
    tm utc{};
    gmtime_r(&ended, &utc);
    char when[32];
    strftime(when, sizeof when, "%Y-%m-%d %H:%M:%S", &utc);
    const std::string& c = causes[0];
    EXPECT_EQ(c.rfind(std::string(vzplat::cause::kTicketExpired) + " (kerberos): ", 0), 0u) << c;
    for (const std::string& named : {std::string("alice@FAKE.TEST"), path_, std::string(when)})
      EXPECT_NE(c.find(named), std::string::npos) << named << " in " << c;
  }
}

}  // namespace
