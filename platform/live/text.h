// Text helpers of the live backend: names compared as the directory compares
// them (ASCII case ignored), and outside text made fit for a message.
#pragma once

#include <string>

#include "core/state.h"

namespace vzplat::live {

inline bool EqualsNoCase(const std::string& a, const std::string& b) {
  return LowerAscii(a) == LowerAscii(b);
}

// The text with every byte outside printable ASCII written \xx.
inline std::string Shown(const std::string& s) {
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : s) {
    if (c >= 0x20 && c < 0x7F && c != '\\') {
      out += static_cast<char>(c);
    } else {
      out += '\\';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

}  // namespace vzplat::live
