// The library's owners are the platform's one owner template.
#pragma once

#include "vzplatform/owner.h"

namespace vz {

using vzplat::Owner;
using vzplat::UniqueHandle;

}  // namespace vz
