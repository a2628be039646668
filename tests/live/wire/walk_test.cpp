// A walk of a directory of 1,161 entries from a fake server on loopback that
// reads requests as a server does (base, scope, size limit, paging): the
// subtree read is asked without paging first, then paged, then not at all,
// as the server allows, and the way found is kept for the server (one level
// at a time where paging is that much slower). The tree walked is the same
// every way.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "fake_ldap.h"
#include "live/ldap/listing.h"
#include "live/ldap/walk_cost.h"
#include "live/live.h"
#include "support/sim.h"
#include "vzplatform/control.h"

using vztest::W;

namespace {

using vzwire::Int;
using vzwire::Read;
using vzwire::Send;
using vzwire::Str;
using vzwire::Tag;
using vzwire::Tlv;
using vzwire::ToInt;

const char* const kPagedOid = "1.2.840.113556.1.4.319";
const std::string kDomain = "DC=fake,DC=test";

struct Node {
  std::string dn, name, cls, guid;
};

// 20 OUs beneath the domain, 60 beneath each but the first (so that the
// listing a walk times before its subtree read is a small one, as most of a
// walk's are); objectGUIDs rise in the order a one-level listing gives
// children.
std::vector<Node> Directory() {
  std::vector<Node> all;
  int serial = 0;
  auto guid = [&serial] {
    std::string g(16, '\x11');
    for (int i = 0; i < 4; ++i) g[12 + i] = static_cast<char>((serial >> (24 - 8 * i)) & 0xFF);
    ++serial;
    return g;
  };
  all.push_back({kDomain, "fake", "domainDNS", guid()});
  for (int a = 0; a < 20; ++a) {
    std::string top = "OU=A" + std::to_string(a) + "," + kDomain;
    all.push_back({top, "A" + std::to_string(a), "organizationalUnit", guid()});
    for (int b = 0; b < (a == 0 ? 0 : 60); ++b)
      all.push_back({"OU=B" + std::to_string(b) + "," + top, "B" + std::to_string(b),
                     "organizationalUnit", guid()});
  }
  return all;
}

enum class Subtree {
  Whole,          // every entry in one answer, unpaged or paged
  Capped,         // without paging: 1,000 entries and sizeLimitExceeded (as a Windows server)
  UnaskedPaging,  // without paging: every entry, the end carrying a paging answer
  Refused,        // without paging capped; paged: unwillingToPerform
  Silent,         // without paging never answered; paged: whole
};

class WalkServer {
 public:
  // How long each page of a paged subtree read, and each one-level listing,
  // takes to answer.
  explicit WalkServer(Subtree mode, std::chrono::milliseconds pageDelay = {},
                      std::chrono::milliseconds listingDelay = {})
      : mode_(mode), pageDelay_(pageDelay), listingDelay_(listingDelay), nodes_(Directory()) {
    // Listings by parent: a listing costs the fake what its children do, not
    // a pass over the directory.
    for (const Node& n : nodes_)
      if (n.dn != kDomain) children_[ParentOf(n.dn)].push_back(&n);
    fd_ = vzwire::ListenOnLoopback(&port_);
    thread_ = std::thread([this] { Serve(); });
  }
  ~WalkServer() {
    stop_ = true;
    shutdown(fd_, SHUT_RDWR);
    if (thread_.joinable()) thread_.join();
    close(fd_);
  }
  std::string Path() const { return "LDAP://127.0.0.1:" + std::to_string(port_) + "/" + kDomain; }
  // Searches asked since the last call: one-level, subtree unpaged, subtree paged (pages).
  struct Asked {
    int oneLevel = 0, wholeSubtree = 0, pagedSubtree = 0;
  };
  Asked Take() {
    std::lock_guard<std::mutex> lock(mutex_);
    Asked a = asked_;
    asked_ = {};
    return a;
  }

 private:
  void Serve() {
    vzwire::ServeEach(fd_, stop_, [this](int c) { Talk(c); });
  }
  static std::string Msg(long id, const std::string& op, const std::string& controls = "") {
    return Tlv(0x30, Int(id) + op + controls);
  }
  static std::string End(long id, int code, const std::string& controls = "") {
    return Msg(id,
               Tlv(0x65, Tlv(0x0A, std::string(1, static_cast<char>(code))) + Str("") + Str("")),
               controls);
  }
  static std::string Paging(const std::string& cookie) {
    std::string value = Tlv(0x30, Int(0) + Str(cookie));
    return Tlv(0xA0, Tlv(0x30, Str(kPagedOid) + Str(value)));
  }
  static std::string EntryOf(long id, const Node& n) {
    auto attr = [](const std::string& t, const std::string& v) {
      return Tlv(0x30, Str(t) + Tlv(0x31, Str(v)));
    };
    std::string attrs = attr("objectClass", n.cls) + attr("name", n.name) +
                        attr("distinguishedName", n.dn) + attr("objectGUID", n.guid) +
                        attr("defaultNamingContext", kDomain);
    return Msg(id, Tlv(0x64, Str(n.dn) + Tlv(0x30, attrs)));
  }
  static std::string ParentOf(const std::string& dn) { return dn.substr(dn.find(',') + 1); }

  void Talk(int c) {
    std::string inbox;
    for (;;) {
      size_t at = 0;
      Tag msg;
      while (!Read(inbox, &at, &msg)) {
        char buf[4096];
        pollfd p{c, POLLIN, 0};
        if (stop_ || poll(&p, 1, 10000) <= 0) return;
        ssize_t n = recv(c, buf, sizeof buf, 0);
        if (n <= 0) return;
        inbox.append(buf, static_cast<size_t>(n));
        at = 0;
      }
      inbox.erase(0, at);
      size_t in = 0;
      Tag id, op, controls;
      if (!Read(msg.body, &in, &id) || !Read(msg.body, &in, &op)) return;
      bool paged = false;
      std::string cookie;
      if (Read(msg.body, &in, &controls) && controls.tag == 0xA0) {
        for (size_t k = 0; k < controls.body.size();) {
          Tag control, oid, part;
          if (!Read(controls.body, &k, &control)) break;
          size_t j = 0;
          Read(control.body, &j, &oid);
          if (oid.body != kPagedOid) continue;
          paged = true;
          while (Read(control.body, &j, &part))
            if (part.tag == 0x04) {
              size_t v = 0;
              Tag seq, size, ck;
              if (Read(part.body, &v, &seq)) {
                size_t w = 0;
                Read(seq.body, &w, &size);
                Read(seq.body, &w, &ck);
                cookie = ck.body;
              }
            }
        }
      }
      long mid = ToInt(id.body);
      if (op.tag == 0x42) return;  // unbind
      if (op.tag == 0x60) {        // bind: accepted
        Send(c, Msg(mid, Tlv(0x61, Tlv(0x0A, std::string(1, '\0')) + Str("") + Str(""))));
        continue;
      }
      if (op.tag != 0x63) {
        if (op.tag == 0x77)  // extended (StartTLS): refused
          Send(c, Msg(mid, Tlv(0x78, Tlv(0x0A, std::string(1, '\x02')) + Str("") + Str(""))));
        continue;  // abandon
      }
      size_t k = 0;
      Tag base, scope, deref, limit;
      Read(op.body, &k, &base);
      Read(op.body, &k, &scope);
      Read(op.body, &k, &deref);
      Read(op.body, &k, &limit);
      Search(c, mid, base.body, ToInt(scope.body), paged, cookie);
    }
  }

  void Search(int c, long id, const std::string& base, long scope, bool paged,
              const std::string& cookie) {
    std::string out;
    if (scope == 0) {
      if (base.empty()) {
        out = EntryOf(id, {"", "", "top", ""}) + End(id, 0);
      } else {
        out = End(id, 32);
        for (const Node& n : nodes_)
          if (n.dn == base) out = EntryOf(id, n) + End(id, 0);
      }
    } else if (scope == 1) {
      {
        std::lock_guard<std::mutex> lock(mutex_);
        ++asked_.oneLevel;
      }
      std::this_thread::sleep_for(listingDelay_);
      auto listed = children_.find(base);
      if (listed != children_.end())
        for (const Node* n : listed->second) out += EntryOf(id, *n);
      out += End(id, 0, paged ? Paging("") : "");
    } else {
      {
        std::lock_guard<std::mutex> lock(mutex_);
        ++(paged ? asked_.pagedSubtree : asked_.wholeSubtree);
      }
      size_t from = paged && !cookie.empty() ? std::stoul(cookie) : 0;
      size_t to = nodes_.size();
      if (!paged && mode_ != Subtree::Whole && mode_ != Subtree::UnaskedPaging) to = 1000;
      if (paged) to = std::min(to, from + 1000);
      if (!paged && mode_ == Subtree::Silent) return;
      if (paged) std::this_thread::sleep_for(pageDelay_);
      if (paged && mode_ == Subtree::Refused) {
        out = End(id, 53);
      } else {
        for (size_t i = from; i < to; ++i) out += EntryOf(id, nodes_[i]);
        if (!paged)
          out += End(id, to < nodes_.size() ? 4 : 0,
                     mode_ == Subtree::UnaskedPaging ? Paging("") : "");
        else
          out += End(id, 0, Paging(to < nodes_.size() ? std::to_string(to) : ""));
      }
    }
    Send(c, out);
  }

  Subtree mode_;
  std::chrono::milliseconds pageDelay_;
  std::chrono::milliseconds listingDelay_;
  std::vector<Node> nodes_;
  std::map<std::string, std::vector<const Node*>> children_;
  std::mutex mutex_;
  Asked asked_;
  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

std::string Property(IADs* o, const char* name) {
  BSTR prop = SysAllocString(W(name).c_str());
  VARIANT v;
  VariantInit(&v);
  std::string out;
  if (SUCCEEDED(o->Get(prop, &v)) && V_VT(&v) == VT_BSTR) out = vztest::U8(V_BSTR(&v));
  VariantClear(&v);
  SysFreeString(prop);
  return out;
}

// Every DN beneath the container, depth first, children in the order listed.
void Walk(IADsContainer* c, std::vector<std::string>* out) {
  IEnumVARIANT* e = nullptr;
  ASSERT_EQ(ADsBuildEnumerator(c, &e), S_OK);
  std::vector<IADsContainer*> kids;
  for (;;) {
    VARIANT v;
    VariantInit(&v);
    ULONG got = 0;
    if (ADsEnumerateNext(e, 1, &v, &got) != S_OK) break;
    IADs* child = nullptr;
    IADsContainer* cc = nullptr;
    if (SUCCEEDED(V_DISPATCH(&v)->QueryInterface(IID_IADs, reinterpret_cast<void**>(&child)))) {
      out->push_back(Property(child, "distinguishedName"));
      if (SUCCEEDED(child->QueryInterface(IID_IADsContainer, reinterpret_cast<void**>(&cc))))
        kids.push_back(cc);
      child->Release();
    }
    VariantClear(&v);
    for (IADsContainer* k : kids) {
      Walk(k, out);
      k->Release();
    }
    kids.clear();
  }
  ADsFreeEnumerator(e);
}

std::vector<std::string> WalkAll(const WalkServer& server) {
  std::vector<std::string> dns;
  IADsContainer* root = nullptr;
  auto path = W(server.Path());
  EXPECT_EQ(ADsOpenObject(path.c_str(), nullptr, nullptr, ADS_NO_AUTHENTICATION, IID_IADsContainer,
                          reinterpret_cast<void**>(&root)),
            S_OK);
  if (root == nullptr) return dns;
  Walk(root, &dns);
  root->Release();
  return dns;
}

TEST(Walk, SubtreeReadAskedAsTheServerAllowsAndTheWayKept) {
  ASSERT_STREQ(vzplat::BackendName(), "live");
  std::vector<std::string> expected;
  for (const Node& n : Directory())
    if (n.dn != kDomain) expected.push_back(n.dn);
  using std::chrono::milliseconds;
  struct Case {
    Subtree mode;
    milliseconds pageDelay, listingDelay;  // what the server takes per page, per listing
    const char* name;
    // subtree reads asked by the first walk and by the next: unpaged, paged pages
    int firstWhole, firstPaged, nextWhole, nextPaged;
    bool nextServed;  // the next walk served from a subtree read, not one level at a time
  };
  const milliseconds none(0);
  const Case cases[] = {
      {Subtree::Whole, none, none, "whole", 1, 0, 1, 0, true},
      {Subtree::Capped, none, none, "capped at 1,000", 1, 2, 0, 2, true},
      // Two pages of 2 s against some 1,200 listings of well under 1.6 ms
      // each, even on a busy machine: read one level at a time from then on.
      {Subtree::Capped, milliseconds(2000), none, "capped, paged slowly", 1, 2, 0, 0, false},
      // Paged slowly too, but each listing over 1 ms: still paged.
      {Subtree::Capped, milliseconds(150), milliseconds(1), "capped, listed more slowly", 1, 2, 0,
       2, true},
      {Subtree::UnaskedPaging, none, none, "unasked paging answer", 1, 2, 0, 2, true},
      {Subtree::Refused, none, none, "refused paged too", 1, 1, 0, 0, false},
      // The first walk goes on one level at a time once the read times out.
      {Subtree::Silent, none, none, "unanswered within the operation's time", 1, 0, 0, 2, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    vzplat::live::ForgetSubtreeWays();
    WalkServer server(c.mode, c.pageDelay, c.listingDelay);
    EXPECT_EQ(WalkAll(server), expected);
    WalkServer::Asked first = server.Take();
    EXPECT_EQ(first.wholeSubtree, c.firstWhole);
    EXPECT_EQ(first.pagedSubtree, c.firstPaged);
    EXPECT_EQ(WalkAll(server), expected);
    WalkServer::Asked next = server.Take();
    EXPECT_EQ(next.wholeSubtree, c.nextWhole);
    EXPECT_EQ(next.pagedSubtree, c.nextPaged);
    // Served from the subtree read, the walk lists few containers one level
    // at a time; without one, every container.
    if (c.mode == Subtree::Silent) {
      EXPECT_GT(first.oneLevel, 1000);
    }
    EXPECT_EQ(next.oneLevel < 10, c.nextServed) << next.oneLevel;
    EXPECT_EQ(vzplat::OutstandingSummary(), "");
    vzplat::live::CloseIdleConnections();
  }
  vzplat::live::ForgetSubtreeWays();
}

// One level at a time is chosen only clearly cheaper, and never on a walk
// too small or too quick to tell.
TEST(Walk, OneLevelChosenOnlyByAClearMargin) {
  using std::chrono::microseconds;
  using std::chrono::milliseconds;
  struct Case {
    const char* name;
    microseconds perListing;
    size_t entries;
    milliseconds read;
    bool oneLevel;
  };
  const Case cases[] = {
      {"twice as cheap", microseconds(150), 1000, milliseconds(301), true},
      {"not quite twice", microseconds(150), 1000, milliseconds(299), false},
      {"dearer one level at a time", microseconds(1000), 1000, milliseconds(900), false},
      {"enough entries", microseconds(1), 100, milliseconds(10000), true},
      {"too few entries", microseconds(1), 99, milliseconds(10000), false},
      {"long enough a read", microseconds(1), 1000, milliseconds(200), true},
      {"too quick a read", microseconds(1), 1000, milliseconds(199), false},
      {"no listing timed", microseconds(0), 1000, milliseconds(10000), false},
  };
  for (const Case& c : cases) {
    vzplat::live::PagedWalk walk;
    walk.read = c.read;
    walk.entries = c.entries;
    walk.perListing = c.perListing;
    EXPECT_EQ(vzplat::live::CheaperOneLevel(walk), c.oneLevel) << c.name;
  }
}

}  // namespace
