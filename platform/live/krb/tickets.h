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

// The Kerberos default realm in lower case; empty when none is configured.
std::string DefaultRealm();

}  // namespace vzplat::live
