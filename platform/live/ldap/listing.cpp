#include "live/ldap/listing.h"

#include <lber.h>
#include <ldap.h>

#include <climits>
#include <map>
#include <mutex>

#include "live/ldap/entries.h"
#include "live/ldap/search.h"
#include "live/settings.h"

namespace vzplat::live {

const std::vector<std::string>& EntryAttrs() {
  static const std::vector<std::string> kAttrs = {"name", "objectClass", "distinguishedName",
                                                  "objectGUID"};
  return kAttrs;
}

namespace {

// Await for a request sent ahead: its answer is no longer outstanding.
int AwaitAhead(Session& s, int id, Message* res) {
  --s.unread;
  return Await(s.ld, id, res);
}

}  // namespace

int SendWholeListing(Session& s, const std::string& dn) {
  SearchRequest r;
  r.base = dn;
  r.scope = LDAP_SCOPE_ONELEVEL;
  r.attrs = EntryAttrs();
  r.sizeLimit = kPageSize;
  int id = -1;
  if (SendSearch(s, r, nullptr, &id) != LDAP_SUCCESS) return -1;
  ++s.unread;
  return id;
}

namespace {

// Judges an answer asked for without paging, of at most limit entries.
Whole JudgeWhole(Session& s, int rc, const Message& res, size_t limit, std::deque<DirEntry>* out,
                 Failure* failure) {
  // A code from the server (the size limit above all) is left to the paged
  // read, which fails as it always did when the code was no limit.
  Whole outcome = rc == LDAP_SUCCESS ? Whole::Read : rc > 0 ? Whole::Paged : Whole::Failed;
  if (outcome == Whole::Failed) *failure = FromLdap(rc, DiagnosticOf(s.ld));
  size_t entries = 0;
  for (LDAPMessage* m = outcome == Whole::Read ? ldap_first_message(s.ld, res.Get()) : nullptr;
       m != nullptr && outcome == Whole::Read; m = ldap_next_message(s.ld, m)) {
    int type = ldap_msgtype(m);
    if (type == LDAP_RES_SEARCH_ENTRY) {
      DirEntry e;
      if (++entries > limit) {
        outcome = Whole::Paged;  // a server that ignored the limit
      } else if (ReadEntry(s.ld, m, &e, failure)) {
        out->push_back(std::move(e));
      } else {
        outcome = Whole::Failed;
      }
    } else if (type == LDAP_RES_SEARCH_RESULT) {
      // The end's own code (an answer opening with a reference is not
      // judged by it above), or a paging answer nobody asked for.
      Controls ctrls;
      int err = LDAP_OTHER;
      ldap_parse_result(s.ld, m, &err, nullptr, nullptr, nullptr, ctrls.Out(), 0);
      if (err != LDAP_SUCCESS ||
          (ctrls && ldap_control_find(LDAP_CONTROL_PAGEDRESULTS, ctrls.Get(), nullptr) != nullptr))
        outcome = Whole::Paged;
    }
  }
  if (outcome != Whole::Read) out->clear();
  if (outcome == Whole::Failed) Broken(s);
  return outcome;
}

std::mutex g_waysMutex;
std::map<std::string, SubtreeWay> g_ways;  // server (host:port, lower case) -> way

std::string ServerKey(const Session& s) {
  return LowerAscii(s.host) + ":" + std::to_string(s.port);
}

}  // namespace

Whole TakeWholeListing(Session& s, int id, std::deque<DirEntry>* out, Failure* failure) {
  Message res;
  int rc = AwaitAhead(s, id, &res);
  return JudgeWhole(s, rc, res, static_cast<size_t>(kPageSize), out, failure);
}

SubtreeWay SubtreeWayOf(const Session& s) {
  std::lock_guard<std::mutex> lock(g_waysMutex);
  auto it = g_ways.find(ServerKey(s));
  return it == g_ways.end() ? SubtreeWay::Whole : it->second;
}

void LearnSubtreeWay(const Session& s, SubtreeWay way) {
  std::lock_guard<std::mutex> lock(g_waysMutex);
  g_ways[ServerKey(s)] = way;
}

void ForgetSubtreeWays() {
  std::lock_guard<std::mutex> lock(g_waysMutex);
  g_ways.clear();
}

Whole ReadWholeSubtree(Session& s, std::deque<DirEntry>* out, Failure* failure) {
  long long most = Number(Setting::LdapMostEntries);
  SearchRequest r;
  r.base = s.boundDn;
  r.scope = LDAP_SCOPE_SUBTREE;
  r.attrs = EntryAttrs();
  r.sizeLimit = most > INT_MAX ? INT_MAX : static_cast<int>(most);
  Message res;
  int rc = RunSearch(s, r, nullptr, &res);
  // Too big to answer in one go within the operation's time: asked paged from
  // now on, never made to wait that long again.
  if (rc == LDAP_TIMEOUT) LearnSubtreeWay(s, SubtreeWay::Paged);
  return JudgeWhole(s, rc, res, static_cast<size_t>(r.sizeLimit), out, failure);
}

PendingListing::PendingListing(std::shared_ptr<Session> s, int id)
    : s_(std::move(s)), id_(id), sent_(std::chrono::steady_clock::now()) {}

PendingListing::~PendingListing() {
  if (id_ < 0) return;
  std::lock_guard<std::mutex> lock(s_->mutex);
  Drop();
}

int PendingListing::Take() {
  if (id_ >= 0 && std::chrono::steady_clock::now() - sent_ > kFresh) Drop();
  int id = id_;
  id_ = -1;
  return id;
}

void PendingListing::Drop() {
  Message res;
  if (AwaitAhead(*s_, id_, &res) < 0) Broken(*s_);
  id_ = -1;
}

}  // namespace vzplat::live
