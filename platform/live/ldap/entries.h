// What an answer's entries and pages must be before they are handed out: an
// entry that is not what it claims is refused, never changed, and a paged
// answer that never ends is cut off with a failure.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>

#include "live/ldap/session.h"

typedef struct ldapmsg LDAPMessage;

namespace vzplat::live {

// Reads one entry: its DN (distinguishedName, else the entry's own), name,
// most specific class and objectGUID. False, with *failure, when the DN, the
// name or a class is not valid UTF-8 or holds NUL, or the entry is not
// well formed.
bool ReadEntry(LDAP* ld, LDAPMessage* e, DirEntry* out, Failure* failure);

// False when the entry's attribute list cannot be read to its end (it claims
// more than its message holds).
bool WellFormed(LDAP* ld, LDAPMessage* e);

// True when text is valid UTF-8 holding no NUL.
bool CleanText(const std::string& text);

// The bounds of one paged listing or read (every paged search of the
// backend counts its pages here): entries in all (VZ_PLATFORM_LDAP_MOST_ENTRIES,
// 500,000), pages in a row without an entry (20), and the listing's time
// (VZ_PLATFORM_LDAP_LISTING_TIMEOUT seconds, 120).
class PageBudget {
 public:
  PageBudget();
  // Counts a page of n entries; false, with *failure, past a bound.
  bool Page(size_t n, Failure* failure);

 private:
  size_t entries_ = 0;
  int barren_ = 0;
  std::chrono::steady_clock::time_point deadline_;
};

}  // namespace vzplat::live
