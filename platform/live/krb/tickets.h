// The process's own Kerberos tickets (the default cache and the principal it
// holds) and the realm the configuration names.
#pragma once

#include <string>

namespace vzplat::live {

struct OwnTickets {
  std::string cache;      // TYPE:NAME of the default cache
  std::string principal;  // empty when the cache holds no ticket
};

OwnTickets ProcessTickets();

// The principal alone; empty when the process holds no ticket.
inline std::string ProcessPrincipal() { return ProcessTickets().principal; }

// The Kerberos default realm in lower case; empty when none is configured.
std::string DefaultRealm();

}  // namespace vzplat::live
