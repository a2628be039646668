// The process's own Kerberos tickets (the default cache and the principal it
// holds) and the realm the configuration names.
#pragma once

#include <string>

namespace vzplat::live {

struct OwnTickets {
  std::string cache;      // TYPE:NAME of the default cache
  std::string principal;  // empty when the cache holds no ticket
};

// Reads the default cache named now (KRB5CCNAME); a file cache unchanged
// since it was read, and settled before, is not read again.
OwnTickets ProcessTickets();

// How many times a cache was read for its principal (for tests).
long TicketCacheReads();

// The principal alone; empty when the process holds no ticket.
inline std::string ProcessPrincipal() { return ProcessTickets().principal; }

// A ticket-granting ticket that has run out: its cache's principal, the
// cache (TYPE:NAME) and when it ended.
struct ExpiredTicket {
  std::string principal;
  std::string cache;
  long long endtime = 0;  // seconds since the epoch
};

// Whether the cache named (empty: the default cache named now) holds its
// principal's ticket-granting ticket and every such ticket has ended before
// now (seconds since the epoch); false when it holds a live one or none.
bool TicketExpired(const std::string& cache, long long now, ExpiredTicket* out);

// After a request made with the cache's tickets failed: states ticket-expired
// (naming the principal, the cache and the end) when its ticket has run out;
// true when it did.
bool StateIfTicketExpired(const std::string& cache = std::string());

// The Kerberos default realm in lower case; empty when none is configured.
std::string DefaultRealm();

}  // namespace vzplat::live
