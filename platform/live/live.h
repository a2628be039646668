// The live backend: real protocol libraries behind the platform operations.
#pragma once

#include <memory>

#include "core/backend.h"

namespace vzplat::live {

std::unique_ptr<Backend> MakeBackend();

// LDAP requests sent by this process so far (for measurements).
long RoundTrips();

}  // namespace vzplat::live
