#include "live/listing.h"

#include <lber.h>
#include <ldap.h>

#include "live/entries.h"
#include "live/quiet_pipe.h"

namespace vzplat::live {

const char* const kEntryAttrs[] = {"name", "objectClass", "distinguishedName", "objectGUID",
                                   nullptr};

int Await(LDAP* ld, int id, LDAPMessage** res) {
  *res = nullptr;
  timeval tv{OperationTimeout(), 0};
  int type = ldap_result(ld, id, LDAP_MSG_ALL, &tv, res);
  int err = LDAP_OTHER;
  if (type <= 0) {
    // A zero means the time ran out. The request is abandoned, and the code is stored in the
    // handle for the read below to pick up.
    if (type == 0) {
      ldap_abandon_ext(ld, id, nullptr, nullptr);
      err = LDAP_TIMEOUT;
      ldap_set_option(ld, LDAP_OPT_RESULT_CODE, &err);
    }
    ldap_get_option(ld, LDAP_OPT_RESULT_CODE, &err);
    return err;
  }
  // The type is that of the first message in the chain. For these two the handle's code is
  // answered instead of a parsed one.
  if (type == LDAP_RES_SEARCH_REFERENCE || type == LDAP_RES_INTERMEDIATE) {
    ldap_get_option(ld, LDAP_OPT_RESULT_CODE, &err);
    return err;
  }
  err = LDAP_SUCCESS;
  // The last argument, 0, leaves *res for the caller to free, on failure too.
  int rc = ldap_parse_result(ld, *res, &err, nullptr, nullptr, nullptr, nullptr, 0);
  return err != LDAP_SUCCESS ? err : rc;
}

namespace {

// Await for a request sent ahead: its answer is no longer outstanding.
int AwaitAhead(Session& s, int id, LDAPMessage** res) {
  // Lowered before the wait, so the request counts as collected even when waiting fails.
  --s.unread;
  return Await(s.ld, id, res);
}

}  // namespace

std::string DiagnosticOf(LDAP* ld) {
  char* diag = nullptr;
  std::string text;
  if (ldap_get_option(ld, LDAP_OPT_DIAGNOSTIC_MESSAGE, &diag) == LDAP_OPT_SUCCESS &&
      diag != nullptr) {
    text = diag;
    ldap_memfree(diag);
  }
  return text;
}

int SendWholeListing(Session& s, const std::string& dn) {
  timeval tv{OperationTimeout(), 0};
  int id = -1;
  CountRoundTrip(s);
  QuietPipe quiet;
  int rc =
      ldap_search_ext(s.ld, dn.c_str(), LDAP_SCOPE_ONELEVEL, "(objectClass=*)",
                      const_cast<char**>(kEntryAttrs), 0, nullptr, nullptr, &tv, kPageSize, &id);
  if (rc != LDAP_SUCCESS) return -1;
  ++s.unread;
  return id;
}

Whole TakeWholeListing(Session& s, int id, std::deque<DirEntry>* out, Failure* failure) {
  LDAPMessage* res = nullptr;
  int rc = AwaitAhead(s, id, &res);
  // A code from the server (the size limit above all) is left to the paged
  // listing, which fails as it always did when the code was no limit.
  Whole outcome = rc == LDAP_SUCCESS ? Whole::Read : rc > 0 ? Whole::Paged : Whole::Failed;
  if (outcome == Whole::Failed) *failure = FromLdap(rc, DiagnosticOf(s.ld));
  size_t entries = 0;
  for (LDAPMessage* m = outcome == Whole::Read ? ldap_first_message(s.ld, res) : nullptr;
       m != nullptr && outcome == Whole::Read; m = ldap_next_message(s.ld, m)) {
    int type = ldap_msgtype(m);
    if (type == LDAP_RES_SEARCH_ENTRY) {
      DirEntry e;
      if (++entries > static_cast<size_t>(kPageSize)) {
        outcome = Whole::Paged;  // a server that ignored the limit
      } else if (ReadEntry(s.ld, m, &e, failure)) {
        out->push_back(std::move(e));
      } else {
        outcome = Whole::Failed;
      }
    } else if (type == LDAP_RES_SEARCH_RESULT) {
      // The end's own code (an answer opening with a reference is not
      // judged by it above), or a paging answer nobody asked for.
      LDAPControl** ctrls = nullptr;
      int err = LDAP_OTHER;
      ldap_parse_result(s.ld, m, &err, nullptr, nullptr, nullptr, &ctrls, 0);
      if (err != LDAP_SUCCESS || (ctrls != nullptr && ldap_control_find(LDAP_CONTROL_PAGEDRESULTS,
                                                                        ctrls, nullptr) != nullptr))
        outcome = Whole::Paged;
      if (ctrls != nullptr) ldap_controls_free(ctrls);
    }
  }
  if (res != nullptr) ldap_msgfree(res);
  if (outcome != Whole::Read) out->clear();
  if (outcome == Whole::Failed) Broken(s);
  return outcome;
}

PendingListing::PendingListing(std::shared_ptr<Session> s, int id)
    : s_(std::move(s)), id_(id), sent_(std::chrono::steady_clock::now()) {}

// Locks the session itself, so a thread holding that mutex must not destroy an object whose id is
// still set.
PendingListing::~PendingListing() {
  if (id_ < 0) return;
  std::lock_guard<std::mutex> lock(s_->mutex);
  Drop();
}

int PendingListing::Take() {
  if (id_ >= 0 && std::chrono::steady_clock::now() - sent_ > kFresh) Drop();
  int id = id_;
  // Giving up the id keeps the destructor from awaiting the same answer again.
  id_ = -1;
  return id;
}

void PendingListing::Drop() {
  LDAPMessage* res = nullptr;
  if (AwaitAhead(*s_, id_, &res) < 0) Broken(*s_);
  if (res != nullptr) ldap_msgfree(res);
  id_ = -1;
}

}  // namespace vzplat::live
