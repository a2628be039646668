// The live backend: real protocol libraries behind the platform operations.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "core/backend.h"

namespace vzplat::live {

std::unique_ptr<Backend> MakeBackend();

// LDAP requests sent by this process so far (for measurements).
long RoundTrips();

// LDAP connections: made so far, handed out again from the idle ones, open
// now (in use or idle), idle now.
struct ConnectionCounts {
  long made = 0;
  long reused = 0;
  long open = 0;
  long idle = 0;
};
ConnectionCounts Connections();
// Closes every idle connection.
void CloseIdleConnections();
// Remote names of the share connections this process holds, in the order
// they were made.
std::vector<std::string> OpenShareConnections();

}  // namespace vzplat::live
