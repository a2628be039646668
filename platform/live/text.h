// Names compared as the directory compares them: ASCII case ignored.
#pragma once

#include <string>

#include "core/state.h"

namespace vzplat::live {

inline bool EqualsNoCase(const std::string& a, const std::string& b) {
  return LowerAscii(a) == LowerAscii(b);
}

}  // namespace vzplat::live
