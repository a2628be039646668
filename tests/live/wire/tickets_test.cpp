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

}  // namespace
