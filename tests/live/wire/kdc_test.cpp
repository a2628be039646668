// Kerberos exchanges against fake KDCs on loopback addresses: one that
// never accepts, one that accepts and never answers, one that is not there,
// and one that answers every request with a refusal. A silent KDC costs its
// share of the bound and is named in the cause.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <krb5.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "live/krb/kdc_steps.h"
#include "live/krb/logon.h"
#include "live/krb/service_ticket.h"
#include "stated_causes.h"

namespace {

using Clock = std::chrono::steady_clock;
using vzplat::live::KdcSources;

enum class Kdc { Backlog, Mute, Absent, Refuses, Revokes };

// A KRB-ERROR with code (a KRB5KDC_ERR_ value) and no e-data, as a KDC
// would send it.
std::string KdcError(krb5_error_code code) {
  krb5_context ctx = nullptr;
  krb5_init_context(&ctx);
  krb5_error e{};
  krb5_parse_name(ctx, "krbtgt/FAKE.TEST@FAKE.TEST", &e.server);
  e.stime = static_cast<krb5_timestamp>(time(nullptr));
  e.error = static_cast<krb5_ui_4>(code - ERROR_TABLE_BASE_krb5);
  krb5_data out{};
  krb5_mk_error(ctx, &e, &out);
  std::string bytes(out.data, out.length);
  krb5_free_data_contents(ctx, &out);
  krb5_free_principal(ctx, e.server);
  krb5_free_context(ctx);
  return bytes;
}

// A fake KDC at one loopback address and port, over TCP.
class FakeKdc {
 public:
  FakeKdc(const std::string& address, uint16_t port, Kdc kind) : kind_(kind) {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int on = 1;
    setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    inet_pton(AF_INET, address.c_str(), &sa.sin_addr);
    bound_ = bind(fd_, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0;
    socklen_t len = sizeof sa;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&sa), &len);
    port_ = ntohs(sa.sin_port);
    if (kind_ == Kdc::Absent) return;  // bound, never listening: connections are refused
    bound_ = bound_ && listen(fd_, 8) == 0;
    if (kind_ != Kdc::Backlog) thread_ = std::thread([this] { Serve(); });
  }
  ~FakeKdc() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    close(fd_);
  }
  bool Bound() const { return bound_; }
  uint16_t Port() const { return port_; }
  // The first byte of each framed message read (0x6a: an AS-REQ, 0x6c: a TGS-REQ).
  std::vector<int> Kinds() {
    std::lock_guard<std::mutex> lock(mutex_);
    return kinds_;
  }

 private:
  void Serve() {
    std::vector<int> open;
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, 20) != 1) continue;
      int c = accept(fd_, nullptr, nullptr);
      if (c < 0) continue;
      std::string request = Read(c);
      if (request.size() > 4) {
        std::lock_guard<std::mutex> lock(mutex_);
        kinds_.push_back(static_cast<unsigned char>(request[4]));
      }
      if (kind_ == Kdc::Refuses || kind_ == Kdc::Revokes) {
        std::string e = KdcError(kind_ == Kdc::Refuses ? KRB5KDC_ERR_C_PRINCIPAL_UNKNOWN
                                                       : KRB5KDC_ERR_CLIENT_REVOKED);
        uint32_t n = htonl(static_cast<uint32_t>(e.size()));
        std::string framed = std::string(reinterpret_cast<char*>(&n), 4) + e;
        send(c, framed.data(), framed.size(), MSG_NOSIGNAL);
      }
      open.push_back(c);  // a mute KDC holds the connection open
    }
    for (int c : open) close(c);
  }
  static std::string Read(int c) {
    std::string got;
    char buf[4096];
    for (;;) {
      pollfd p{c, POLLIN, 0};
      if (poll(&p, 1, 200) != 1) break;
      ssize_t n = recv(c, buf, sizeof buf, 0);
      if (n <= 0) break;
      got.append(buf, static_cast<size_t>(n));
      if (got.size() >= 4) {
        uint32_t want = 0;
        memcpy(&want, got.data(), 4);
        if (got.size() >= 4 + ntohl(want)) break;
      }
    }
    return got;
  }

  Kdc kind_;
  int fd_ = -1;
  bool bound_ = false;
  uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::vector<int> kinds_;
  std::thread thread_;
};

// The fakes' addresses stand for the realm's KDCs; the bound is set in seconds.
class Kdcs : public ::testing::Test {
 protected:
  void Use(const std::vector<std::string>& hosts, uint16_t port, int boundSeconds) {
    setenv("VZ_PLATFORM_KDC_TIMEOUT", std::to_string(boundSeconds).c_str(), 1);
    sources_.hosts = [hosts](const std::string& realm) {
      return realm == "FAKE.TEST" ? hosts : std::vector<std::string>();
    };
    sources_.port = port;
    vzplat::live::SetKdcSources(&sources_);
  }
  void TearDown() override {
    vzplat::live::SetKdcSources(nullptr);
    unsetenv("VZ_PLATFORM_KDC_TIMEOUT");
  }
  KdcSources sources_;
};

struct LogOnResult {
  bool identity = false;
  bool unreachable = false;
  DWORD win32 = 0;
  std::string text;
  double seconds = 0;
};

LogOnResult LogOn(const std::string& principal) {
  LogOnResult r;
  auto begun = Clock::now();
  auto id = vzplat::live::Identity::LogOn(principal, "secret", &r.win32, &r.text, &r.unreachable);
  r.seconds = std::chrono::duration<double>(Clock::now() - begun).count();
  r.identity = id != nullptr;
  return r;
}

TEST_F(Kdcs, ALogOnIsGivenUpWithinTheBoundNamingTheKdc) {
  struct Case {
    Kdc kind;
    const char* told;
  } cases[] = {
      {Kdc::Backlog, "127.0.0.2 did not answer"},
      {Kdc::Mute, "127.0.0.2 did not answer"},
      {Kdc::Absent, "127.0.0.2 refused the connection"},
  };
  for (const Case& c : cases) {
    FakeKdc kdc("127.0.0.2", 0, c.kind);
    ASSERT_TRUE(kdc.Bound());
    Use({"127.0.0.2"}, kdc.Port(), 1);
    LogOnResult r = LogOn("alice@FAKE.TEST");
    SCOPED_TRACE(c.told);
    EXPECT_FALSE(r.identity);
    EXPECT_TRUE(r.unreachable);
    EXPECT_EQ(r.win32, static_cast<DWORD>(ERROR_NO_LOGON_SERVERS));
    EXPECT_NE(r.text.find("FAKE.TEST"), std::string::npos) << r.text;
    EXPECT_NE(r.text.find(c.told), std::string::npos) << r.text;
    EXPECT_LT(r.seconds, 1.5);
    if (c.kind == Kdc::Mute) {
      EXPECT_EQ(kdc.Kinds(), std::vector<int>{0x6a});
    }
  }
}

// A KDC the configuration names by a name is told by that name and the
// address it led to, with the wait it was given.
TEST_F(Kdcs, AKdcNamedByNameIsToldWithItsAddressAndTheWait) {
  FakeKdc kdc("127.0.0.1", 0, Kdc::Mute);
  ASSERT_TRUE(kdc.Bound());
  Use({"localhost"}, kdc.Port(), 1);
  LogOnResult r = LogOn("alice@FAKE.TEST");
  EXPECT_TRUE(r.unreachable);
  std::string told =
      "localhost (127.0.0.1:" + std::to_string(kdc.Port()) + ") did not answer within ";
  EXPECT_NE(r.text.find(told), std::string::npos) << r.text;
}

// A KDC that revokes the client and says no more: the account may be locked
// out, and when the directory cannot be read to tell, that is stated; a
// refusal that says what it is states no such thing.
TEST_F(Kdcs, ARevokedClientTheDirectoryCannotTellOfMayBeLockedOut) {
  struct Case {
    Kdc kind;
    DWORD win32;
    bool mayBeLocked;
  } cases[] = {
      {Kdc::Revokes, ERROR_ACCOUNT_RESTRICTION, true},
      {Kdc::Refuses, ERROR_LOGON_FAILURE, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.win32);
    FakeKdc kdc("127.0.0.2", 0, c.kind);
    ASSERT_TRUE(kdc.Bound());
    // The realm's directory is never found: its name is under .invalid.
    Use({"127.0.0.2"}, kdc.Port(), 1);
    sources_.hosts = [](const std::string&) { return std::vector<std::string>{"127.0.0.2"}; };
    vztest::RecordCapture capture;
    LogOnResult r = LogOn("alice@FAKE.INVALID");
    std::vector<std::string> causes = vzwire::StatedCauses(capture);
    EXPECT_FALSE(r.identity);
    EXPECT_EQ(r.win32, c.win32) << r.text;
    EXPECT_EQ(vzwire::StatesOf(causes, "account-locked"), c.mayBeLocked);
    for (const std::string& cause : causes)
      EXPECT_NE(cause.find("alice@FAKE.INVALID"), std::string::npos) << cause;
  }
}

TEST_F(Kdcs, ASilentKdcIsGivenItsShareAndTheNextAsked) {
  FakeKdc silent("127.0.0.2", 0, Kdc::Mute);
  ASSERT_TRUE(silent.Bound());
  FakeKdc refusing("127.0.0.3", silent.Port(), Kdc::Refuses);
  ASSERT_TRUE(refusing.Bound());
  Use({"127.0.0.2", "127.0.0.3"}, silent.Port(), 2);
  LogOnResult r = LogOn("alice@FAKE.TEST");
  // The second KDC's answer is the refusal: no log-on server is missing.
  EXPECT_FALSE(r.identity);
  EXPECT_FALSE(r.unreachable) << r.text;
  EXPECT_EQ(r.win32, static_cast<DWORD>(ERROR_LOGON_FAILURE)) << r.text;
  EXPECT_LT(r.seconds, 1.6);
  EXPECT_EQ(silent.Kinds(), std::vector<int>{0x6a});
  EXPECT_EQ(refusing.Kinds(), std::vector<int>{0x6a});
}

// A configuration whose default realm is FAKE.TEST, named by KRB5_CONFIG
// while the test runs.
class DefaultRealm {
 public:
  DefaultRealm() {
    path_ = ::testing::TempDir() + "kdc_test_krb5.conf";
    FILE* f = fopen(path_.c_str(), "w");
    if (f != nullptr) {
      fputs("[libdefaults]\n default_realm = FAKE.TEST\n dns_lookup_kdc = false\n", f);
      fclose(f);
    }
    const char* before = std::getenv("KRB5_CONFIG");
    had_ = before != nullptr;
    if (had_) saved_ = before;
    setenv("KRB5_CONFIG", path_.c_str(), 1);
  }
  ~DefaultRealm() {
    if (had_)
      setenv("KRB5_CONFIG", saved_.c_str(), 1);
    else
      unsetenv("KRB5_CONFIG");
    remove(path_.c_str());
  }

 private:
  std::string path_, saved_;
  bool had_ = false;
};

// A suffix that is no realm of any KDC with an address is the name of an
// account of the default realm: that realm's KDC is asked next, by the
// enterprise name.
TEST_F(Kdcs, ASuffixWhoseKdcHasNoAddressIsAskedOfTheDefaultRealm) {
  DefaultRealm realm;
  FakeKdc kdc("127.0.0.2", 0, Kdc::Refuses);
  ASSERT_TRUE(kdc.Bound());
  setenv("VZ_PLATFORM_KDC_TIMEOUT", "2", 1);
  // A label longer than DNS allows: the lookup fails without a query sent.
  const std::string nameless = std::string(64, 'x') + ".alt.test";
  sources_.hosts = [nameless](const std::string& r) {
    return r == "FAKE.TEST" ? std::vector<std::string>{"127.0.0.2"}
                            : std::vector<std::string>{nameless};
  };
  sources_.port = kdc.Port();
  vzplat::live::SetKdcSources(&sources_);
  LogOnResult r = LogOn("alice@alt.test");
  EXPECT_FALSE(r.unreachable) << r.text;
  EXPECT_EQ(r.win32, static_cast<DWORD>(ERROR_LOGON_FAILURE)) << r.text;
  EXPECT_EQ(kdc.Kinds(), std::vector<int>{0x6a});
  EXPECT_LT(r.seconds, 1.0);
}

// A DER element with a short or two-byte length.
std::string Tlv(unsigned char tag, const std::string& body) {
  std::string out(1, static_cast<char>(tag));
  if (body.size() < 0x80) {
    out += static_cast<char>(body.size());
  } else {
    out += static_cast<char>(0x82);
    out += static_cast<char>(body.size() >> 8);
    out += static_cast<char>(body.size() & 0xff);
  }
  return out + body;
}

std::string SmallInt(int v) { return Tlv(0x02, std::string(1, static_cast<char>(v))); }

// A ticket for krbtgt/FAKE.TEST whose sealed part no one opens here.
std::string Ticket() {
  std::string sname =
      Tlv(0x30, Tlv(0xa0, SmallInt(2)) +
                    Tlv(0xa1, Tlv(0x30, Tlv(0x1b, "krbtgt") + Tlv(0x1b, "FAKE.TEST"))));
  std::string enc = Tlv(0x30, Tlv(0xa0, SmallInt(18)) + Tlv(0xa2, Tlv(0x04, std::string(64, 'x'))));
  return Tlv(0x61, Tlv(0x30, Tlv(0xa0, SmallInt(5)) + Tlv(0xa1, Tlv(0x1b, "FAKE.TEST")) +
                                 Tlv(0xa2, sname) + Tlv(0xa3, enc)));
}

// A memory cache holding a ticket-granting ticket for alice@FAKE.TEST.
class CacheWithTgt {
 public:
  CacheWithTgt() {
    krb5_init_context(&ctx_);
    krb5_cc_new_unique(ctx_, "MEMORY", nullptr, &cc_);
    name_ = std::string("MEMORY:") + krb5_cc_get_name(ctx_, cc_);
    krb5_creds c{};
    krb5_parse_name(ctx_, "alice@FAKE.TEST", &c.client);
    krb5_parse_name(ctx_, "krbtgt/FAKE.TEST@FAKE.TEST", &c.server);
    krb5_cc_initialize(ctx_, cc_, c.client);
    static unsigned char key[32] = {};
    c.keyblock.enctype = 18;
    c.keyblock.length = sizeof key;
    c.keyblock.contents = key;
    c.times.authtime = c.times.starttime = static_cast<krb5_timestamp>(time(nullptr));
    c.times.endtime = c.times.authtime + 3600;
    std::string t = Ticket();
    c.ticket.data = &t[0];
    c.ticket.length = static_cast<unsigned int>(t.size());
    stored_ = krb5_cc_store_cred(ctx_, cc_, &c) == 0;
    krb5_free_principal(ctx_, c.client);
    krb5_free_principal(ctx_, c.server);
  }
  ~CacheWithTgt() {
    krb5_cc_destroy(ctx_, cc_);
    krb5_free_context(ctx_);
  }
  bool Stored() const { return stored_; }
  const std::string& Name() const { return name_; }

 private:
  krb5_context ctx_ = nullptr;
  krb5_ccache cc_ = nullptr;
  std::string name_;
  bool stored_ = false;
};

TEST_F(Kdcs, AServiceTicketIsGivenUpWithinTheBound) {
  FakeKdc kdc("127.0.0.2", 0, Kdc::Mute);
  ASSERT_TRUE(kdc.Bound());
  CacheWithTgt cache;
  ASSERT_TRUE(cache.Stored());
  Use({"127.0.0.2"}, kdc.Port(), 1);
  std::string why;
  auto begun = Clock::now();
  krb5_error_code rc =
      vzplat::live::FetchServiceTicket(cache.Name(), "ldap", "dc1.fake.test", &why);
  double seconds = std::chrono::duration<double>(Clock::now() - begun).count();
  EXPECT_EQ(rc, KRB5_KDC_UNREACH);
  EXPECT_NE(why.find("127.0.0.2 did not answer"), std::string::npos) << why;
  EXPECT_LT(seconds, 1.5);
  EXPECT_EQ(kdc.Kinds(), std::vector<int>{0x6c});
}

}  // namespace
