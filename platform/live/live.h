// The live backend: real protocol libraries behind the platform operations.
#pragma once

#include <memory>

#include "core/backend.h"

namespace vzplat::live {

std::unique_ptr<Backend> MakeBackend();

}  // namespace vzplat::live
