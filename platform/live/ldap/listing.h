// A container's one-level listing in one answer when it is small: asked
// without paging for at most a page's worth (a server pages at a cost of
// several times the read), and when the container is bound for its
// children, sent together with the bound object's own read.
#pragma once

#include <chrono>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "live/ldap/session.h"

namespace vzplat::live {

// What an object needs of its entry.
const std::vector<std::string>& EntryAttrs();
constexpr int kPageSize = 500;

// Sends the one-level search of dn without paging, limited to kPageSize
// entries; -1 when it could not be sent. The caller holds s.mutex.
int SendWholeListing(Session& s, const std::string& dn);

enum class Whole {
  Read,    // *out holds the children in the server's order
  Failed,  // *failure: the connection failed, or an entry is refused
  Paged,   // no complete answer of at most kPageSize entries: list it paged
};
// Reads the answer to SendWholeListing's request id. The caller holds s.mutex.
Whole TakeWholeListing(Session& s, int id, std::deque<DirEntry>* out, Failure* failure);

// How a walk's subtree read is asked of a server, kept per server (host and
// port) for the process: first in one answer without paging, bounded as a
// paged read is (VZ_PLATFORM_LDAP_MOST_ENTRIES); when the server refuses that
// (a size limit, any other code, more entries than asked, a paging answer
// nobody asked for) or does not answer within the operation's time, paged;
// when it refuses that too, or a walk finds one level at a time clearly
// cheaper (walk_cost.h), never: the walk is read one level at a time.
enum class SubtreeWay { Whole, Paged, OneLevel };
SubtreeWay SubtreeWayOf(const Session& s);
void LearnSubtreeWay(const Session& s, SubtreeWay way);
void ForgetSubtreeWays();  // for tests: every server is asked afresh

// The subtree beneath s.boundDn in one answer without paging, judged as
// TakeWholeListing judges a listing. The caller holds s.mutex.
Whole ReadWholeSubtree(Session& s, std::deque<DirEntry>* out, Failure* failure);

// A listing sent before it was asked for. It serves the first enumeration
// when that begins within kFresh of sending; otherwise, and when nothing
// asks for it, its answer is read and dropped, so that a connection is never
// kept with an answer outstanding.
class PendingListing {
 public:
  static constexpr std::chrono::seconds kFresh{1};
  PendingListing(std::shared_ptr<Session> s, int id);
  ~PendingListing();
  PendingListing(const PendingListing&) = delete;
  PendingListing& operator=(const PendingListing&) = delete;
  // The request's id when still fresh, else -1 (its answer dropped); the
  // caller then owns the answer. The caller holds the session's mutex.
  int Take();

 private:
  void Drop();
  std::shared_ptr<Session> s_;
  int id_;
  std::chrono::steady_clock::time_point sent_;
};

}  // namespace vzplat::live
