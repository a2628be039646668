// The live directory against a fake LDAP server on loopback that answers
// nonsense, closes the connection mid-search, or never answers: each must end
// in a failure status within bounded time.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <ldap.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include "fake_ldap.h"
#include "live/ldap/entries.h"
#include "live/ldap/search.h"
#include "live/live.h"
#include "support/sim.h"
#include "vereroz.h"
#include "vzplatform/control.h"

using vztest::W;

namespace {

using vzwire::Len;
using vzwire::Send;
using vzwire::Str;
using vzwire::Tlv;

// ---- a server's replies ----
std::string Msg(int id, const std::string& op) {
  return Tlv(0x30, Tlv(0x02, std::string(1, static_cast<char>(id))) + op);
}
std::string Entry(int id, const std::string& dn, const std::string& cls, const std::string& name) {
  auto attr = [](const std::string& t, const std::string& v) {
    return Tlv(0x30, Str(t) + Tlv(0x31, Str(v)));
  };
  std::string attrs = attr("objectClass", cls) + attr("name", name) +
                      attr("distinguishedName", dn) +
                      attr("defaultNamingContext", "DC=fake,DC=test");
  return Msg(id, Tlv(0x64, Str(dn) + Tlv(0x30, attrs)));
}
std::string Ended(int id, int code) {
  return Msg(id, Tlv(0x65, Tlv(0x0A, std::string(1, static_cast<char>(code))) + Str("") + Str("")));
}
std::string Done(int id) { return Ended(id, 0); }
// A search's end carrying a paged-results control that asks for more.
std::string MorePages(int id) {
  std::string value = Tlv(0x30, Tlv(0x02, std::string(1, '\0')) + Str("more"));
  std::string control = Tlv(0x30, Str("1.2.840.113556.1.4.319") + Str(value));
  std::string done = Tlv(0x65, Tlv(0x0A, std::string(1, '\0')) + Str("") + Str(""));
  return Tlv(0x30, Tlv(0x02, std::string(1, static_cast<char>(id))) + done + Tlv(0xA0, control));
}

enum class Mode {
  Nonsense,
  HugeLength,
  CloseMidSearch,
  Silent,
  RefuseTls,
  FakeTls,
  RefuseBase,
  CloseWhenIdle,
  DropNextRequest,
  EndlessPages,  // every page (of `result` entries, slowly when negative) asks for another
  BadChild,      // the listing holds one good child and one that is not what it claims (`result`:
                 // which)
  BadBase,       // the bound object itself is not what it claims
  SizeLimited,   // a listing asked without paging hits the size limit; the paged one answers
  EndlessRead,   // after the root entry, every request is answered as EndlessPages answers
  Answers,       // after the root entry, every request is answered with `ops` as its entries
};

// Entries that are not what they claim: 0 a name holding NUL, 1 invalid UTF-8
// in objectClass, 2 a DN holding NUL, 3 an overlong form in the name, 4 an
// attribute list that claims more than the entry holds.
std::string BadEntry(int id, int kind) {
  const std::string base = ",DC=fake,DC=test";
  switch (kind) {
    case 0: return Entry(id, "OU=ab" + base, "organizationalUnit", std::string("a\0b", 3));
    case 1: return Entry(id, "OU=Odd" + base, "organizationalUnit\xff\xfe", "Odd");
    case 2: return Entry(id, std::string("OU=c\0d", 6) + base, "organizationalUnit", "cd");
    case 4: {
      std::string attrs = Tlv(0x30, Str("name") + Tlv(0x31, Str("Short")));
      std::string overlong = std::string(1, '\x30') + Len(attrs.size() + 40) + attrs;
      return Msg(id, Tlv(0x64, Str("OU=Short" + base) + overlong));
    }
    default: return Entry(id, "OU=Long" + base, "organizationalUnit", "L\xc0\xafng");
  }
}

class FakeServer {
 public:
  explicit FakeServer(Mode mode, int result = 0, std::vector<std::string> ops = {})
      : mode_(mode), result_(result), ops_(std::move(ops)) {
    fd_ = vzwire::ListenOnLoopback(&port_);
    thread_ = std::thread([this] { Serve(); });
  }
  ~FakeServer() {
    stop_ = true;
    shutdown(fd_, SHUT_RDWR);
    if (thread_.joinable()) thread_.join();
    close(fd_);
  }
  // Everything the client sent (read once the server is stopped).
  std::string Seen() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    return seen_;
  }
  int Served() const { return served_; }
  // Waits until the server has ended n connections of its own accord; false
  // after a guard no working run comes near.
  bool EndedItself(int n) const {
    auto guard = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (ended_ < n && std::chrono::steady_clock::now() < guard)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return ended_ >= n;
  }
  int Pages() const { return pages_; }
  std::string Path(const std::string& dn) const {
    return "LDAP://127.0.0.1:" + std::to_string(port_) + "/" + dn;
  }

 private:
  void Serve() {
    vzwire::ServeEach(fd_, stop_, [this](int c) { Talk(c); });
  }
  // Reads the next request (a client may send several before it waits);
  // answers its message id, or -1 when the peer closed. Every byte read is
  // kept in seen_.
  int ReadRequest(int fd) {
    for (;;) {
      size_t head = inbox_.size() >= 2 ? 2 + ((inbox_[1] & 0x80) ? (inbox_[1] & 0x7F) : 0) : 0;
      if (head > 0 && inbox_[0] != 0x30) return -1;
      if (head > 0 && inbox_.size() >= head + 3) {
        size_t body = static_cast<unsigned char>(inbox_[1]);
        if (body & 0x80) {
          body = 0;
          for (size_t i = 2; i < head; ++i)
            body = body << 8 | static_cast<unsigned char>(inbox_[i]);
        }
        if (inbox_[head] != 0x02) return -1;
        if (inbox_.size() >= head + body) {
          int id = static_cast<unsigned char>(inbox_[head + 2]);
          inbox_.erase(0, head + body);
          return id;
        }
      }
      char buf[4096];
      pollfd p{fd, POLLIN, 0};
      if (poll(&p, 1, 10000) <= 0) return -1;
      ssize_t n = recv(fd, buf, sizeof buf, 0);
      if (n <= 0) return -1;
      seen_.append(buf, static_cast<size_t>(n));
      inbox_.append(buf, static_cast<size_t>(n));
    }
  }
  // Answers request id and every later one with a page that asks for another.
  void EndlessPagesFrom(int c, int id) {
    for (int page = 0; id >= 0 && !stop_; ++page, id = ReadRequest(c)) {
      std::string bytes;
      for (int i = 0; i < std::abs(result_); ++i)
        bytes += Entry(id, "OU=Same,DC=fake,DC=test", "organizationalUnit", "Same");
      if (result_ < 0) std::this_thread::sleep_for(std::chrono::milliseconds(200));
      Send(c, bytes + MorePages(id));
      pages_ = page + 1;
    }
  }
  void Talk(int c) {
    inbox_.clear();
    int id = ReadRequest(c);
    if (id < 0) return;
    switch (mode_) {
      case Mode::Nonsense: Send(c, "HTTP/1.0 400 Bad Request\r\n\r\n<html>no</html>"); return;
      case Mode::HugeLength:
        Send(c, std::string("\x30\x84\x7f\xff\xff\xf0\x02\x01", 8) +
                    std::string(1, static_cast<char>(id)));
        break;
      case Mode::Silent: break;
      case Mode::RefuseBase:
        // The root entry, then the bound object's read answered with a result code.
        Send(c, Entry(id, "", "top", "") + Done(id));
        if ((id = ReadRequest(c)) < 0) return;
        Send(c, Msg(id, Tlv(0x65, Tlv(0x0A, std::string(1, static_cast<char>(result_))) + Str("") +
                                      Str("refused by the fake"))));
        // Whatever comes next (a listing sent with the read) fails otherwise.
        if ((id = ReadRequest(c)) < 0) return;
        Send(c, Msg(id, Tlv(0x65, Tlv(0x0A, std::string(1, '\x20')) + Str("") +
                                      Str("the next one fails too"))));
        break;
      case Mode::RefuseTls:
      case Mode::FakeTls: {
        // A root entry, then StartTLS refused, or "accepted" and followed by
        // bytes that are no TLS at all.
        Send(c, Entry(id, "", "top", "") + Done(id));
        if ((id = ReadRequest(c)) < 0) return;
        std::string code(1, static_cast<char>(mode_ == Mode::RefuseTls ? 52 : 0));
        Send(c, Msg(id, Tlv(0x78, Tlv(0x0A, code) + Str("") + Str(""))));
        if (mode_ == Mode::FakeTls) Send(c, "not a server hello, not anything");
        break;
      }
      case Mode::CloseWhenIdle:
      case Mode::DropNextRequest:
        // The root entry and the bound object, then the connection ends:
        // at once, or when the next request comes (each as a server ends
        // an idle connection, seen before use or only by using it).
        Send(c, Entry(id, "", "top", "") + Done(id));
        if ((id = ReadRequest(c)) < 0) return;
        ++served_;  // before the answer: the client may be done the moment it has it
        Send(c, Entry(id, "DC=fake,DC=test", "domainDNS", "fake") + Done(id));
        if (mode_ == Mode::DropNextRequest) ReadRequest(c);
        // The end sent before it is counted: the client sees it once told.
        shutdown(c, SHUT_RDWR);
        ++ended_;
        return;
      case Mode::EndlessPages:
      case Mode::EndlessRead:
      case Mode::BadChild:
      case Mode::BadBase: {
        Send(c, Entry(id, "", "top", "") + Done(id));
        if ((id = ReadRequest(c)) < 0) return;
        if (mode_ == Mode::EndlessRead) {
          EndlessPagesFrom(c, id);
          return;
        }
        if (mode_ == Mode::BadBase) {
          Send(c, BadEntry(id, result_) + Done(id));
          return;
        }
        Send(c, Entry(id, "DC=fake,DC=test", "domainDNS", "fake") + Done(id));
        if ((id = ReadRequest(c)) < 0) return;
        if (mode_ == Mode::BadChild) {
          Send(c, Entry(id, "OU=Good,DC=fake,DC=test", "organizationalUnit", "Good") +
                      BadEntry(id, result_) + Done(id));
          break;
        }
        EndlessPagesFrom(c, id);
        return;
      }
      case Mode::Answers:
        Send(c, Entry(id, "", "top", "") + Done(id));
        while ((id = ReadRequest(c)) >= 0) {
          std::string bytes;
          for (const auto& op : ops_) bytes += Msg(id, op);
          Send(c, bytes + Done(id));
        }
        return;
      case Mode::SizeLimited: {
        Send(c, Entry(id, "", "top", "") + Done(id));
        if ((id = ReadRequest(c)) < 0) return;
        Send(c, Entry(id, "DC=fake,DC=test", "domainDNS", "fake") + Done(id));
        if ((id = ReadRequest(c)) < 0) return;
        Send(c, Entry(id, "OU=Cut,DC=fake,DC=test", "organizationalUnit", "Cut") + Ended(id, 4));
        if ((id = ReadRequest(c)) < 0) return;
        std::string page;
        for (const char* name : {"P1", "P2", "P3"})
          page +=
              Entry(id, std::string("OU=") + name + ",DC=fake,DC=test", "organizationalUnit", name);
        Send(c, page + Done(id));
        break;
      }
      case Mode::CloseMidSearch: {
        // The root entry, the bound object, then one child and the line drops.
        Send(c, Entry(id, "", "top", "") + Done(id));
        if ((id = ReadRequest(c)) < 0) return;
        Send(c, Entry(id, "DC=fake,DC=test", "domainDNS", "fake") + Done(id));
        if ((id = ReadRequest(c)) < 0) return;
        Send(c, Entry(id, "OU=One,DC=fake,DC=test", "organizationalUnit", "One"));
        return;
      }
    }
    // Hold the connection, saying nothing more, until the client gives up.
    char sink[512];
    pollfd p{c, POLLIN, 0};
    while (!stop_ && poll(&p, 1, 200) >= 0) {
      if ((p.revents & (POLLIN | POLLHUP)) == 0) continue;
      ssize_t n = recv(c, sink, sizeof sink, 0);
      if (n <= 0) return;
      seen_.append(sink, static_cast<size_t>(n));
    }
  }

  Mode mode_;
  int result_;
  std::vector<std::string> ops_;  // search entries' protocol ops, for Answers
  std::string seen_;
  std::string inbox_;           // bytes of requests not yet answered
  std::atomic<int> served_{0};  // connections that answered the bound object
  std::atomic<int> ended_{0};   // connections the server ended itself
  std::atomic<int> pages_{0};   // pages of an endless answer sent
  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

class Wire : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_STREQ(vzplat::BackendName(), "live"); }
  void TearDown() override {
    EXPECT_EQ(vzplat::OutstandingSummary(), "");
    // Every connection made is closed once the idle ones are.
    vzplat::live::CloseIdleConnections();
    EXPECT_EQ(vzplat::live::Connections().open, 0);
  }
};

auto Elapsed(std::chrono::steady_clock::time_point t) {
  return std::chrono::steady_clock::now() - t;
}

TEST_F(Wire, BindFailsCleanlyOnNonsenseHugeLengthsAndSilence) {
  struct Case {
    Mode mode;
    const char* what;
  } cases[] = {
      {Mode::Nonsense, "nonsense"}, {Mode::HugeLength, "huge length"}, {Mode::Silent, "silence"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    FakeServer server(c.mode);
    auto path = W(server.Path("DC=fake,DC=test"));
    IADs* ads = nullptr;
    auto start = std::chrono::steady_clock::now();
    HRESULT hr = ADsOpenObject(path.c_str(), nullptr, nullptr, ADS_NO_AUTHENTICATION, IID_IADs,
                               reinterpret_cast<void**>(&ads));
    EXPECT_TRUE(FAILED(hr));
    EXPECT_EQ(HRESULT_FACILITY(hr), FACILITY_WIN32);
    EXPECT_EQ(ads, nullptr);
    EXPECT_LT(Elapsed(start), std::chrono::seconds(8));
    DWORD code = 0;
    WCHAR text[260], provider[260];
    ASSERT_EQ(ADsGetLastError(&code, text, 260, provider, 260), S_OK);
    EXPECT_NE(code, 0u);
  }
}

TEST_F(Wire, ServerResultCodesMapToWin32Codes) {
  struct Case {
    int ldap;
    DWORD win32;
  } cases[] = {
      {10, ERROR_DS_REFERRAL}, {32, ERROR_DS_NO_SUCH_OBJECT}, {50, 8344}, {53, 8245}, {3, 8226}};
  // Bound for its children, the object's listing goes out with its read:
  // a refused read still fails the bind alone, with the read's own answer.
  for (const IID* view : {&IID_IADs, &IID_IADsContainer}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::to_string(c.ldap) + (view == &IID_IADs ? " IADs" : " IADsContainer"));
      FakeServer server(Mode::RefuseBase, c.ldap);
      auto path = W(server.Path("DC=fake,DC=test"));
      IUnknown* object = nullptr;
      EXPECT_EQ(ADsOpenObject(path.c_str(), nullptr, nullptr, ADS_NO_AUTHENTICATION, *view,
                              reinterpret_cast<void**>(&object)),
                HRESULT_FROM_WIN32(c.win32));
      EXPECT_EQ(object, nullptr);
      DWORD code = 0;
      WCHAR text[260] = {0}, provider[260] = {0};
      ASSERT_EQ(ADsGetLastError(&code, text, 260, provider, 260), S_OK);
      EXPECT_EQ(code, static_cast<DWORD>(c.ldap));
      EXPECT_EQ(vztest::U8(text), "refused by the fake");
      EXPECT_EQ(vztest::U8(provider), "LDAP Provider");
      EXPECT_EQ(vzplat::live::Connections().idle, 0)
          << "a connection with an answer outstanding was kept";
    }
  }
}

TEST_F(Wire, PasswordNeverLeavesWithoutVerifiedTls) {
  // Kerberos is left out here: its lookups would leave the loopback.
  setenv("VZ_PLATFORM_LDAP_MECHANISMS", "tls", 1);
  const std::string secret = "Secret-Pass-2026!";
  for (Mode mode : {Mode::RefuseTls, Mode::FakeTls}) {
    SCOPED_TRACE(mode == Mode::RefuseTls ? "refused" : "fake");
    FakeServer server(mode);
    auto path = W(server.Path("DC=fake,DC=test"));
    IADs* ads = nullptr;
    auto start = std::chrono::steady_clock::now();
    HRESULT hr = ADsOpenObject(path.c_str(), W("joe@fake.test").c_str(), W(secret).c_str(),
                               ADS_SECURE_AUTHENTICATION, IID_IADs, reinterpret_cast<void**>(&ads));
    EXPECT_TRUE(FAILED(hr));
    EXPECT_EQ(ads, nullptr);
    EXPECT_LT(Elapsed(start), std::chrono::seconds(8));
    std::string seen = server.Seen();
    EXPECT_NE(seen.find("1.3.6.1.4.1.1466.20037"), std::string::npos) << "StartTLS was asked for";
    EXPECT_EQ(seen.find(secret), std::string::npos);
  }
  unsetenv("VZ_PLATFORM_LDAP_MECHANISMS");
}

TEST_F(Wire, ConnectionDroppedMidSearchFailsTheEnumerationStep) {
  FakeServer server(Mode::CloseMidSearch);
  auto path = W(server.Path("DC=fake,DC=test"));
  IADsContainer* c = nullptr;
  ASSERT_EQ(ADsOpenObject(path.c_str(), nullptr, nullptr, ADS_NO_AUTHENTICATION, IID_IADsContainer,
                          reinterpret_cast<void**>(&c)),
            S_OK);
  IEnumVARIANT* e = nullptr;
  ASSERT_EQ(ADsBuildEnumerator(c, &e), S_OK);
  VARIANT v;
  VariantInit(&v);
  ULONG got = 7;
  auto start = std::chrono::steady_clock::now();
  HRESULT hr = ADsEnumerateNext(e, 1, &v, &got);
  EXPECT_EQ(hr, HRESULT_FROM_WIN32(ERROR_DS_SERVER_DOWN));
  EXPECT_EQ(got, 0u);
  EXPECT_LT(Elapsed(start), std::chrono::seconds(8));
  VariantClear(&v);
  ADsFreeEnumerator(e);
  c->Release();
}

HRESULT OpenAnonymously(const FakeServer& server) {
  auto path = W(server.Path("DC=fake,DC=test"));
  IADs* ads = nullptr;
  HRESULT hr = ADsOpenObject(path.c_str(), nullptr, nullptr, ADS_NO_AUTHENTICATION, IID_IADs,
                             reinterpret_cast<void**>(&ads));
  if (ads != nullptr) ads->Release();
  return hr;
}

TEST_F(Wire, ConnectionClosedWhileIdleIsReplacedUnseen) {
  struct Case {
    Mode mode;
    const char* what;
    long reused;    // the kept one was handed out (and failed its first read)
    int endedIdle;  // connections the server has ended before the second open
  } cases[] = {{Mode::CloseWhenIdle, "closed while idle", 0, 1},
               {Mode::DropNextRequest, "dropped on use", 1, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    FakeServer server(c.mode);
    auto before = vzplat::live::Connections();
    ASSERT_EQ(OpenAnonymously(server), S_OK);
    EXPECT_EQ(vzplat::live::Connections().idle, before.idle + 1) << "kept once let go";
    ASSERT_TRUE(server.EndedItself(c.endedIdle));
    EXPECT_EQ(OpenAnonymously(server), S_OK);
    auto after = vzplat::live::Connections();
    EXPECT_EQ(server.Served(), 2);
    EXPECT_EQ(after.made - before.made, 2);
    EXPECT_EQ(after.reused - before.reused, c.reused);
    vzplat::live::CloseIdleConnections();
  }
}

// Opens the fake's domain anonymously and asks for its first child: the
// answer of that Next, with the extended error's text.
std::pair<HRESULT, std::string> FirstChild(const FakeServer& server) {
  auto path = W(server.Path("DC=fake,DC=test"));
  IADsContainer* c = nullptr;
  HRESULT hr = ADsOpenObject(path.c_str(), nullptr, nullptr, ADS_NO_AUTHENTICATION,
                             IID_IADsContainer, reinterpret_cast<void**>(&c));
  if (FAILED(hr)) return {hr, ""};
  IEnumVARIANT* e = nullptr;
  EXPECT_EQ(ADsBuildEnumerator(c, &e), S_OK);
  VARIANT v;
  VariantInit(&v);
  ULONG got = 7;
  hr = ADsEnumerateNext(e, 1, &v, &got);
  EXPECT_EQ(got, FAILED(hr) ? 0u : 1u);
  VariantClear(&v);
  ADsFreeEnumerator(e);
  c->Release();
  DWORD code = 0;
  WCHAR text[260] = {0}, provider[260] = {0};
  ADsGetLastError(&code, text, 260, provider, 260);
  return {hr, vztest::U8(text)};
}

// A whole read (every page) of the fake's domain on an anonymous
// connection: its code, the text, and how many entries it handed out.
std::tuple<int, std::string, size_t> ReadAll(const FakeServer& server) {
  vzplat::live::BindRequest request;
  request.auth = vzplat::live::Auth::Anonymous;
  EXPECT_TRUE(vzplat::live::ParsePath(W(server.Path("DC=fake,DC=test")).c_str(), &request.path));
  std::shared_ptr<vzplat::live::Session> s;
  vzplat::live::Failure f;
  if (!vzplat::live::Open(request, &s, &f)) return {-1, f.text, 0};
  vzplat::live::SearchRequest r;
  r.base = "DC=fake,DC=test";
  r.scope = 2;  // the subtree
  std::vector<vzplat::live::LdapEntry> out;
  std::string text;
  int rc = vzplat::live::SearchAll(*s, r, &out, &text);
  return {rc, text, out.size()};
}

TEST_F(Wire, PagedAnswerThatNeverEndsFailsPastItsBound) {
  setenv("VZ_PLATFORM_LDAP_MOST_ENTRIES", "2000", 1);
  setenv("VZ_PLATFORM_LDAP_LISTING_TIMEOUT", "1", 1);
  struct Case {
    int perPage;  // negative: one page each 200 ms
    HRESULT hr;
    const char* says;
    int mostPages;  // sent in all: one to the listing asked whole, and one more to the unbind
  } cases[] = {
      {500, HRESULT_FROM_WIN32(8228), "more than 2000 entries (VZ_PLATFORM_LDAP_MOST_ENTRIES)", 7},
      {0, HRESULT_FROM_WIN32(8225), "20 pages in a row without an entry", 22},
      {-1, HRESULT_FROM_WIN32(ERROR_DS_TIMELIMIT_EXCEEDED),
       "time limit of 1 s (VZ_PLATFORM_LDAP_LISTING_TIMEOUT)", 9},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.perPage);
    {
      FakeServer server(Mode::EndlessPages, c.perPage);
      auto start = std::chrono::steady_clock::now();
      auto [hr, text] = FirstChild(server);
      EXPECT_EQ(hr, c.hr);
      EXPECT_NE(text.find(c.says), std::string::npos) << text;
      EXPECT_LT(Elapsed(start), std::chrono::seconds(5));
      EXPECT_LE(server.Pages(), c.mostPages);
    }
    // The whole reads behind the forest's partitions and trusts and a
    // domain's servers: the same bounds, and nothing of the answer kept.
    FakeServer server(Mode::EndlessRead, c.perPage);
    auto start = std::chrono::steady_clock::now();
    auto [rc, text, read] = ReadAll(server);
    EXPECT_EQ(HRESULT_FROM_WIN32(vzplat::live::SearchCode(rc)), c.hr) << rc;
    EXPECT_NE(text.find(c.says), std::string::npos) << text;
    EXPECT_EQ(read, 0u);
    EXPECT_LT(Elapsed(start), std::chrono::seconds(5));
    EXPECT_LE(server.Pages(), c.mostPages);
  }
  unsetenv("VZ_PLATFORM_LDAP_MOST_ENTRIES");
  unsetenv("VZ_PLATFORM_LDAP_LISTING_TIMEOUT");
}

TEST_F(Wire, EntriesThatAreNotWhatTheyClaimFailTheStep) {
  struct Case {
    int kind;
    const char* says;
  } cases[] = {{0, "its name is"},
               {1, "its objectClass is"},
               {2, "its distinguished name is"},
               {3, "its name is"},
               {4, "its attributes run past its end"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kind);
    {
      // In a listing: the enumeration fails, no child is handed out changed.
      FakeServer server(Mode::BadChild, c.kind);
      auto [hr, text] = FirstChild(server);
      EXPECT_EQ(hr, HRESULT_FROM_WIN32(8253));
      EXPECT_NE(text.find(c.says), std::string::npos) << text;
    }
    // As the bound object: the bind fails.
    FakeServer server(Mode::BadBase, c.kind);
    EXPECT_EQ(FirstChild(server).first, HRESULT_FROM_WIN32(8253));
  }
}

// Each entry of the fake's answer to one search, read as listings read it:
// what it was read as, or the text of its refusal.
struct ReadAs {
  bool ok = false;
  vzplat::live::DirEntry entry;
  std::string refused;
};
std::vector<ReadAs> ReadEntries(const std::vector<std::string>& ops) {
  FakeServer server(Mode::Answers, 0, ops);
  vzplat::live::BindRequest request;
  request.auth = vzplat::live::Auth::Anonymous;
  EXPECT_TRUE(vzplat::live::ParsePath(W(server.Path("DC=fake,DC=test")).c_str(), &request.path));
  std::shared_ptr<vzplat::live::Session> s;
  vzplat::live::Failure f;
  std::vector<ReadAs> out;
  if (!vzplat::live::Open(request, &s, &f)) {
    ADD_FAILURE() << f.text;
    return out;
  }
  std::lock_guard<std::mutex> lock(s->mutex);
  vzplat::live::SearchRequest r;
  r.base = "DC=fake,DC=test";
  r.scope = LDAP_SCOPE_ONELEVEL;
  vzplat::live::Message res;
  EXPECT_EQ(vzplat::live::RunSearch(*s, r, nullptr, &res), LDAP_SUCCESS);
  for (LDAPMessage* m = ldap_first_entry(s->ld, res.Get()); m != nullptr;
       m = ldap_next_entry(s->ld, m)) {
    ReadAs read;
    vzplat::live::Failure refused;
    read.ok = vzplat::live::ReadEntry(s->ld, m, &read.entry, &refused);
    if (!read.ok) read.refused = refused.text;
    out.push_back(std::move(read));
  }
  return out;
}

ReadAs Read(const std::string& dn, const std::string& name, const std::string& cls,
            const std::string& guid) {
  ReadAs r;
  r.ok = true;
  r.entry.dn = dn;
  r.entry.name = name;
  r.entry.cls = cls;
  r.entry.guid = guid;
  return r;
}
ReadAs Refusal(const std::string& text) {
  ReadAs r;
  r.refused = text;
  return r;
}

std::string Attr(const std::string& type, const std::vector<std::string>& values) {
  std::string set;
  for (const auto& v : values) set += Str(v);
  return Tlv(0x30, Str(type) + Tlv(0x31, set));
}
std::string EntryOp(const std::string& dn, const std::string& attrs) {
  return Tlv(0x64, Str(dn) + Tlv(0x30, attrs));
}

TEST_F(Wire, EntriesAreReadByTheFirstAttributeOfEachName) {
  const std::string dn = "OU=E,DC=fake,DC=test";
  const std::string guid("\x00\x11\x22\x33\x44\x55\x66\x77\x88\x99\xaa\xbb\xcc\x00\xee\xff", 16);
  const std::string other = "OU=Stated,DC=fake,DC=test";
  // A set whose second value claims more than the set holds.
  const std::string unfilled = Tlv(0x31, Str("Part") + std::string("\x04\x05", 2) + "ab");
  const std::string refused = "An entry of the answer is refused: its ";
  const std::string pastEnd = refused + "attributes run past its end (" + dn + ")";
  const std::string badDn = refused + "distinguished name is not valid";
  std::string cut = Attr("objectClass", {"top"}) + Attr("name", {"E"});
  struct Case {
    const char* what;
    std::string op;
    ReadAs want;
  } cases[] = {
      {"every field",
       EntryOp(dn, Attr("objectClass", {"top", "organizationalUnit"}) + Attr("name", {"E"}) +
                       Attr("distinguishedName", {dn}) + Attr("objectGUID", {guid})),
       Read(dn, "E", "organizationalUnit", guid)},
      {"names in other case, the stated DN in place of the entry's",
       EntryOp(dn, Attr("OBJECTCLASS", {"container"}) + Attr("Name", {"E"}) +
                       Attr("DISTINGUISHEDNAME", {other}) + Attr("objectguid", {guid})),
       Read(other, "E", "container", guid)},
      {"a name given twice: the first",
       EntryOp(dn, Attr("name", {"First"}) + Attr("objectClass", {"top", "container"}) +
                       Attr("objectGUID", {guid}) + Attr("NAME", {"Second"}) +
                       Attr("objectClass", {"top", "organizationalUnit"}) +
                       Attr("objectGUID", {"later"})),
       Read(dn, "First", "container", guid)},
      {"several values: the first name, the last class",
       EntryOp(dn, Attr("name", {"One", "Two"}) +
                       Attr("objectClass", {"top", "person", "organizationalPerson", "user"})),
       Read(dn, "One", "user", "")},
      {"an empty stated DN",
       EntryOp(dn, Attr("distinguishedName", {""}) + Attr("distinguishedName", {other})),
       Read(dn, "", "", "")},
      {"a stated DN with no value", EntryOp(dn, Attr("distinguishedName", {})),
       Read(dn, "", "", "")},
      {"no attributes", EntryOp(dn, ""), Read(dn, "", "", "")},
      {"first values that do not fill their set: none",
       EntryOp(dn, Tlv(0x30, Str("name") + unfilled) + Attr("name", {"Second"}) +
                       Tlv(0x30, Str("objectClass") + unfilled) + Attr("objectClass", {"top"}) +
                       Attr("objectGUID", {guid})),
       Read(dn, "", "", guid)},
      {"a type ending in NUL: the name before it",
       EntryOp(dn, Attr(std::string("name\0", 5), {"E"})), Read(dn, "E", "", "")},
      {"a DN ending in NUL: the DN before it",
       EntryOp(dn + std::string(1, '\0'), Attr("name", {"E"})), Read(dn, "E", "", "")},
      {"past the attribute list: not the entry's",
       Tlv(0x64, Str(dn) + Tlv(0x30, Attr("objectClass", {"top"})) + Attr("name", {"Outside"})),
       Read(dn, "", "top", "")},
      {"a class before the last not UTF-8",
       EntryOp(dn, Attr("objectClass", {"top\xff", "organizationalUnit"})),
       Refusal(refused + "objectClass is not valid UTF-8 or holds NUL (" + dn + ")")},
      {"a stated DN holding NUL",
       EntryOp(dn, Attr("distinguishedName", {std::string("OU=\0E", 5)})),
       Refusal(refused + "distinguished name is not valid UTF-8 or holds NUL (OU=\\00E)")},
      {"a DN holding NUL", EntryOp(std::string("OU=\0E", 5), Attr("name", {"E"})), Refusal(badDn)},
      {"a DN that runs past the entry", Tlv(0x64, std::string("\x04\x7f", 2) + "OU=E"),
       Refusal(badDn)},
      {"no attribute list", Tlv(0x64, Str(dn)), Refusal(pastEnd)},
      {"a type holding NUL", EntryOp(dn, Attr(std::string("na\0me", 5), {"E"})), Refusal(pastEnd)},
      {"an attribute with no values",
       EntryOp(dn, Attr("objectClass", {"top"}) + Tlv(0x30, Str("name"))), Refusal(pastEnd)},
      {"a list that ends inside its last attribute",
       Tlv(0x64, Str(dn) + "\x30" + Len(cut.size() - 2) + cut), Refusal(pastEnd)},
  };
  std::vector<std::string> ops;
  for (const auto& c : cases) ops.push_back(c.op);
  auto read = ReadEntries(ops);
  ASSERT_EQ(read.size(), std::size(cases));
  for (size_t i = 0; i < read.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.what);
    EXPECT_EQ(read[i].ok, c.want.ok);
    EXPECT_EQ(read[i].refused, c.want.refused);
    if (!c.want.ok) continue;  // what a refused entry left behind is not handed out
    EXPECT_EQ(read[i].entry.dn, c.want.entry.dn);
    EXPECT_EQ(read[i].entry.name, c.want.entry.name);
    EXPECT_EQ(read[i].entry.cls, c.want.entry.cls);
    EXPECT_EQ(read[i].entry.guid, c.want.entry.guid);
  }
}

// The children of the fake's domain, listed through the view it was bound
// for: names, and the answer that ended the listing.
std::vector<std::string> ListAll(const FakeServer& server, const IID& view, HRESULT* last) {
  std::vector<std::string> names;
  auto path = W(server.Path("DC=fake,DC=test"));
  IUnknown* object = nullptr;
  *last = ADsOpenObject(path.c_str(), nullptr, nullptr, ADS_NO_AUTHENTICATION, view,
                        reinterpret_cast<void**>(&object));
  if (FAILED(*last)) return names;
  IADsContainer* c = nullptr;
  EXPECT_EQ(object->QueryInterface(IID_IADsContainer, reinterpret_cast<void**>(&c)), S_OK);
  object->Release();
  IEnumVARIANT* e = nullptr;
  EXPECT_EQ(ADsBuildEnumerator(c, &e), S_OK);
  for (;;) {
    VARIANT v;
    VariantInit(&v);
    ULONG got = 0;
    *last = ADsEnumerateNext(e, 1, &v, &got);
    if (*last != S_OK) break;
    IADs* child = nullptr;
    if (SUCCEEDED(V_DISPATCH(&v)->QueryInterface(IID_IADs, reinterpret_cast<void**>(&child)))) {
      BSTR prop = SysAllocString(W("name").c_str());
      VARIANT name;
      VariantInit(&name);
      if (SUCCEEDED(child->Get(prop, &name)) && V_VT(&name) == VT_BSTR)
        names.push_back(vztest::U8(V_BSTR(&name)));
      VariantClear(&name);
      SysFreeString(prop);
      child->Release();
    }
    VariantClear(&v);
  }
  ADsFreeEnumerator(e);
  c->Release();
  return names;
}

TEST_F(Wire, ListingPastTheWholeAnswersLimitIsReadPaged) {
  // Sent with the bind (the container view) or on its own: a listing cut off
  // at the size limit is never handed out short, nor failed; it is paged.
  for (const IID* view : {&IID_IADsContainer, &IID_IADs}) {
    SCOPED_TRACE(view == &IID_IADs ? "IADs" : "IADsContainer");
    FakeServer server(Mode::SizeLimited);
    HRESULT last = E_FAIL;
    auto names = ListAll(server, *view, &last);
    EXPECT_EQ(last, S_FALSE);
    EXPECT_EQ(names, (std::vector<std::string>{"P1", "P2", "P3"}));
  }
}

TEST_F(Wire, ExportsReportAnUnansweringServerAsUnreachable) {
  FakeServer server(Mode::Silent);
  auto path = W(server.Path("DC=fake,DC=test"));
  COMPUTERINFO_LIST* list = reinterpret_cast<COMPUTERINFO_LIST*>(0x1);
  VEREROZ_STATUS status = 99;
  auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(GetAllComputersForObject(path.c_str(), &list, &status));
  EXPECT_EQ(status, VEREROZ_SERVER_UNREACHABLE);
  EXPECT_EQ(list, reinterpret_cast<COMPUTERINFO_LIST*>(0x1));
  EXPECT_LT(Elapsed(start), std::chrono::seconds(8));
}

}  // namespace

int main(int argc, char** argv) {
  // Short limits, so that silence is noticed quickly; the live backend serves.
  setenv("VZ_PLATFORM_BACKEND", "live", 1);
  setenv("VZ_PLATFORM_LDAP_TIMEOUT", "3", 1);
  setenv("VZ_PLATFORM_CONNECT_TIMEOUT", "2", 1);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
