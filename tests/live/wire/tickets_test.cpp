// The process's tickets are read from the default cache at every ask, though
// the Kerberos context behind them is kept per thread: a ticket stored since,
// another cache named since, or a cache destroyed since is what is seen.
#include "live/krb/tickets.h"

#include <gtest/gtest.h>
#include <krb5.h>
#include <stdlib.h>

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

}  // namespace
