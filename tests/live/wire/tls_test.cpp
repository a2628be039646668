// A password goes over TLS to a fake server on loopback whose certificate
// names 127.0.0.1 as an address (and another host by name): the certificate
// is checked against what the path names, an address against the
// certificate's IP entries and a name against its DNS names.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <ldap.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "fake_ldap.h"
#include "live/krb/kdc_steps.h"
#include "live/live.h"
#include "stated_causes.h"
#include "support/sim.h"
#include "vereroz.h"
#include "vzplatform/control.h"

namespace {

namespace fs = std::filesystem;
using vztest::W;

std::string Len(size_t n) {
  if (n < 128) return std::string(1, static_cast<char>(n));
  std::string b;
  for (; n > 0; n >>= 8) b.insert(b.begin(), static_cast<char>(n & 0xFF));
  return std::string(1, static_cast<char>(0x80 | b.size())) + b;
}
std::string Tlv(unsigned char tag, const std::string& body) {
  return std::string(1, static_cast<char>(tag)) + Len(body.size()) + body;
}
std::string Str(const std::string& s) { return Tlv(0x04, s); }
std::string Msg(int id, const std::string& op) {
  return Tlv(0x30, Tlv(0x02, std::string(1, static_cast<char>(id))) + op);
}
std::string Result(unsigned char tag, int code) {
  return Tlv(tag, Tlv(0x0A, std::string(1, static_cast<char>(code))) + Str("") + Str(""));
}
std::string Entry(int id, const std::string& dn, const std::string& cls) {
  auto attr = [](const std::string& t, const std::string& v) {
    return Tlv(0x30, Str(t) + Tlv(0x31, Str(v)));
  };
  return Msg(id,
             Tlv(0x64, Str(dn) + Tlv(0x30, attr("objectClass", cls) + attr("name", "fake") +
                                               attr("defaultNamingContext", "DC=fake,DC=test"))));
}

// A key and a self-signed certificate naming IP 127.0.0.1 and DNS
// vz-fake.invalid, in a folder of their own; the client library trusts it.
class Certificate {
 public:
  Certificate() {
    dir_ = fs::temp_directory_path() / ("vz-tls-" + std::to_string(getpid()));
    fs::create_directories(dir_);
    std::string cmd =
        "openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=vz-fake.invalid"
        " -addext subjectAltName=IP:127.0.0.1,DNS:vz-fake.invalid -keyout " +
        Key() + " -out " + Cert() + " >/dev/null 2>&1";
    ok_ = std::system(cmd.c_str()) == 0;
  }
  ~Certificate() { fs::remove_all(dir_); }
  bool Ok() const { return ok_; }
  std::string Key() const { return (dir_ / "key.pem").string(); }
  std::string Cert() const { return (dir_ / "cert.pem").string(); }

 private:
  fs::path dir_;
  bool ok_ = false;
};

// Answers the root entry (unless asked for StartTLS first), StartTLS, then inside TLS a simple bind
// and the bound object's read, each with success.
class TlsServer {
 public:
  explicit TlsServer(const Certificate& cert) {
    ctx_ = SSL_CTX_new(TLS_server_method());
    SSL_CTX_use_certificate_file(ctx_, cert.Cert().c_str(), SSL_FILETYPE_PEM);
    SSL_CTX_use_PrivateKey_file(ctx_, cert.Key().c_str(), SSL_FILETYPE_PEM);
    fd_ = vzwire::ListenOnLoopback(&port_);
    thread_ = std::thread([this] { Serve(); });
  }
  ~TlsServer() {
    stop_ = true;
    shutdown(fd_, SHUT_RDWR);
    thread_.join();
    close(fd_);
    SSL_CTX_free(ctx_);
  }
  int Port() const { return port_; }
  int Bound() const { return bound_; }

 private:
  using Read = std::function<int(char*, int)>;
  // The next message's id and operation tag; -1 at the end.
  static int Next(const Read& read, int* op) {
    std::string m;
    auto take = [&](size_t n) {
      while (m.size() < n) {
        char b[4096];
        int got = read(b, static_cast<int>(n - m.size()));
        if (got <= 0) return false;
        m.append(b, static_cast<size_t>(got));
      }
      return true;
    };
    if (!take(2)) return -1;
    size_t head = 2, body = static_cast<unsigned char>(m[1]);
    if (body & 0x80) {
      head += body & 0x7F;
      if (!take(head)) return -1;
      body = 0;
      for (size_t i = 2; i < head; ++i) body = body << 8 | static_cast<unsigned char>(m[i]);
    }
    if (!take(head + body) || body < 4) return -1;
    *op = static_cast<unsigned char>(m[head + 3]);
    return static_cast<unsigned char>(m[head + 2]);
  }
  void Serve() {
    // A write to a client that went away must not end the test program.
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
    // Each connection on a thread of its own: a client that gave up on one
    // handshake may already be on the next connection.
    std::vector<std::thread> talks;
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, 200) <= 0) continue;
      int c = accept(fd_, nullptr, nullptr);
      if (c < 0) continue;
      talks.emplace_back([this, c] {
        timeval tv{5, 0};
        setsockopt(c, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        Talk(c);
        close(c);
      });
    }
    for (std::thread& t : talks) t.join();
  }
  void Talk(int c) {
    Read plain = [c](char* b, int n) { return static_cast<int>(recv(c, b, n, 0)); };
    auto send = [c](const std::string& s) { ::send(c, s.data(), s.size(), MSG_NOSIGNAL); };
    int op = 0, id = Next(plain, &op);
    if (id < 0) return;
    // The root entry, unless TLS is asked for at once.
    if (op != 0x77) {
      send(Entry(id, "", "top") + Msg(id, Result(0x65, 0)));
      if ((id = Next(plain, &op)) < 0 || op != 0x77) return;  // StartTLS
    }
    send(Msg(id, Result(0x78, 0)));
    SSL* ssl = SSL_new(ctx_);
    SSL_set_fd(ssl, c);
    if (SSL_accept(ssl) == 1) {
      Read secure = [ssl](char* b, int n) { return SSL_read(ssl, b, n); };
      auto write = [ssl](const std::string& s) {
        SSL_write(ssl, s.data(), static_cast<int>(s.size()));
      };
      while ((id = Next(secure, &op)) >= 0) {
        if (op == 0x60) {
          ++bound_;
          write(Msg(id, Result(0x61, 0)));
        } else if (op == 0x63) {
          write(Entry(id, "DC=fake,DC=test", "domainDNS") + Msg(id, Result(0x65, 0)));
        } else {
          break;  // the unbind
        }
      }
      SSL_shutdown(ssl);
    }
    SSL_free(ssl);
  }

  SSL_CTX* ctx_ = nullptr;
  int fd_ = -1;
  int port_ = 0;
  std::atomic<int> bound_{0};
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

TEST(TlsHost, TheCertificateIsCheckedAgainstWhatThePathNames) {
  ASSERT_STREQ(vzplat::BackendName(), "live");
  Certificate cert;
  ASSERT_TRUE(cert.Ok());
  // The library's default context trusts the fake's certificate alone.
  int zero = 0;
  ASSERT_EQ(ldap_set_option(nullptr, LDAP_OPT_X_TLS_CACERTFILE, cert.Cert().c_str()), 0);
  ASSERT_EQ(ldap_set_option(nullptr, LDAP_OPT_X_TLS_NEWCTX, &zero), 0);
  setenv("VZ_PLATFORM_LDAP_MECHANISMS", "tls", 1);
  struct Case {
    const char* host;  // as the path names the fake
    HRESULT hr;
    int bound;
  } cases[] = {
      // An address: the certificate's IP entry, not the name it answers in
      // reverse (localhost), which the certificate does not hold.
      {"127.0.0.1", S_OK, 1},
      // A name: the certificate's DNS names, which do not hold it.
      {"localhost", HRESULT_FROM_WIN32(8250), 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.host);
    TlsServer server(cert);
    std::string path =
        std::string("LDAP://") + c.host + ":" + std::to_string(server.Port()) + "/DC=fake,DC=test";
    IADs* obj = nullptr;
    HRESULT hr = ADsOpenObject(W(path).c_str(), W("someone@fake.test").c_str(), W("pw").c_str(), 0,
                               IID_IADs, reinterpret_cast<void**>(&obj));
    EXPECT_EQ(hr, c.hr);
    if (obj != nullptr) obj->Release();
    EXPECT_EQ(server.Bound(), c.bound);
  }
  unsetenv("VZ_PLATFORM_LDAP_MECHANISMS");
  vzplat::live::CloseIdleConnections();
  EXPECT_EQ(vzplat::OutstandingSummary(), "");
}

// A password bind whose KDC accepts and never answers falls back to a simple
// bind in TLS, whose untrusted certificate is only the way round's failure:
// the KDC is the stated cause, by its name, its address and the wait.
TEST(TlsHost, AHungKdcIsTheCauseNotTheCertificateOfTheWayRound) {
  ASSERT_STREQ(vzplat::BackendName(), "live");
  Certificate cert;
  ASSERT_TRUE(cert.Ok());
  // The fake's own certificate is trusted by no authority the client knows.
  const char* bundle = "/etc/ssl/certs/ca-certificates.crt";
  if (access(bundle, R_OK) != 0) GTEST_SKIP() << "no system bundle of authorities";
  int zero = 0;
  ASSERT_EQ(ldap_set_option(nullptr, LDAP_OPT_X_TLS_CACERTFILE, bundle), 0);
  ASSERT_EQ(ldap_set_option(nullptr, LDAP_OPT_X_TLS_NEWCTX, &zero), 0);
  // A KDC that takes connections (the backlog does) and never answers.
  int kdcPort = 0;
  int kdc = vzwire::ListenOnLoopback(&kdcPort);
  vzplat::live::KdcSources sources;
  sources.hosts = [](const std::string& realm) {
    return realm == "FAKE.TEST" ? std::vector<std::string>{"localhost"}
                                : std::vector<std::string>();
  };
  sources.port = static_cast<uint16_t>(kdcPort);
  vzplat::live::SetKdcSources(&sources);
  setenv("VZ_PLATFORM_KDC_TIMEOUT", "1", 1);
  {
    TlsServer server(cert);
    std::string path = "LDAP://127.0.0.1:" + std::to_string(server.Port()) + "/DC=fake,DC=test";
    vztest::RecordCapture capture;
    IADs* obj = nullptr;
    HRESULT hr = ADsOpenObject(W(path).c_str(), W("someone@fake.test").c_str(), W("pw").c_str(), 0,
                               IID_IADs, reinterpret_cast<void**>(&obj));
    EXPECT_TRUE(FAILED(hr));
    if (obj != nullptr) obj->Release();
    EXPECT_EQ(server.Bound(), 0);
    std::vector<std::string> causes = vzwire::StatedCauses(capture);
    ASSERT_FALSE(causes.empty());
    EXPECT_EQ(causes.front().rfind("kdc-unreachable (kerberos): ", 0), 0u) << causes.front();
    std::string told =
        "localhost (127.0.0.1:" + std::to_string(kdcPort) + ") did not answer within";
    EXPECT_NE(causes.front().find(told), std::string::npos) << causes.front();
    EXPECT_NE(causes.front().find("FAKE.TEST"), std::string::npos) << causes.front();
    EXPECT_FALSE(vzwire::StatesOf(causes, "untrusted-certificate"));
    // The way round's failure is still told, beneath the cause.
    DWORD code = 0;
    WCHAR text[512] = {}, provider[64] = {};
    ASSERT_EQ(ADsGetLastError(&code, text, 512, provider, 64), S_OK);
    std::string said = vztest::U8(text);
    EXPECT_NE(said.find("the simple bind in TLS failed too"), std::string::npos) << said;
    EXPECT_NE(said.find("certificate is not trusted"), std::string::npos) << said;
  }
  unsetenv("VZ_PLATFORM_KDC_TIMEOUT");
  vzplat::live::SetKdcSources(nullptr);
  close(kdc);
  vzplat::live::CloseIdleConnections();
  EXPECT_EQ(vzplat::OutstandingSummary(), "");
}

// A file cache holding alice@FAKE.TEST's ticket-granting ticket, which ended
// a minute ago; named by KRB5CCNAME while it lives.
class EndedTicket {
 public:
  EndedTicket() {
    path_ = (fs::temp_directory_path() / ("vz-ended-" + std::to_string(getpid()))).string();
    const char* before = std::getenv("KRB5CCNAME");
    had_ = before != nullptr;
    if (had_) saved_ = before;
    setenv("KRB5CCNAME", Name().c_str(), 1);
    krb5_context ctx = nullptr;
    if (krb5_init_context(&ctx) != 0) return;
    krb5_ccache cc = nullptr;
    krb5_creds c{};
    if (krb5_cc_resolve(ctx, Name().c_str(), &cc) == 0 &&
        krb5_parse_name(ctx, "alice@FAKE.TEST", &c.client) == 0 &&
        krb5_parse_name(ctx, "krbtgt/FAKE.TEST@FAKE.TEST", &c.server) == 0 &&
        krb5_cc_initialize(ctx, cc, c.client) == 0) {
      c.times.authtime = c.times.starttime = static_cast<krb5_timestamp>(time(nullptr) - 3600);
      c.times.endtime = static_cast<krb5_timestamp>(time(nullptr) - 60);
      stored_ = krb5_cc_store_cred(ctx, cc, &c) == 0;
    }
    krb5_free_cred_contents(ctx, &c);
    if (cc != nullptr) krb5_cc_close(ctx, cc);
    krb5_free_context(ctx);
  }
  ~EndedTicket() {
    fs::remove(path_);
    if (had_)
      setenv("KRB5CCNAME", saved_.c_str(), 1);
    else
      unsetenv("KRB5CCNAME");
  }
  bool Stored() const { return stored_; }
  std::string Name() const { return "FILE:" + path_; }

 private:
  std::string path_, saved_;
  bool had_ = false, stored_ = false;
};

// A bind as the program's own identity whose ticket has ended states that,
// naming the cache; one with no cache at all states nothing of the kind.
TEST(OwnIdentity, ABindWithAnEndedTicketStatesItsEnd) {
  ASSERT_STREQ(vzplat::BackendName(), "live");
  Certificate cert;
  ASSERT_TRUE(cert.Ok());
  for (bool ended : {true, false}) {
    SCOPED_TRACE(ended ? "an ended ticket" : "no cache");
    EndedTicket ticket;
    if (ended) {
      ASSERT_TRUE(ticket.Stored());
    } else {
      setenv("KRB5CCNAME", (ticket.Name() + "-none").c_str(), 1);
    }
    TlsServer server(cert);
    std::string path = "LDAP://127.0.0.1:" + std::to_string(server.Port()) + "/DC=fake,DC=test";
    vztest::RecordCapture capture;
    IADs* obj = nullptr;
    HRESULT hr = ADsOpenObject(W(path).c_str(), nullptr, nullptr, ADS_SECURE_AUTHENTICATION,
                               IID_IADs, reinterpret_cast<void**>(&obj));
    EXPECT_TRUE(FAILED(hr));
    if (obj != nullptr) obj->Release();
    std::vector<std::string> causes = vzwire::StatedCauses(capture);
    EXPECT_EQ(vzwire::StatesOf(causes, "ticket-expired"), ended);
    if (ended && !causes.empty()) {
      EXPECT_NE(causes.front().find("alice@FAKE.TEST in " + ticket.Name()), std::string::npos)
          << causes.front();
    }
  }
  vzplat::live::CloseIdleConnections();
  EXPECT_EQ(vzplat::OutstandingSummary(), "");
}

}  // namespace
