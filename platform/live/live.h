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

// Remote names of the share connections this process holds, in the order
// they were made.
std::vector<std::string> OpenShareConnections();

}  // namespace vzplat::live
