// Short forms for comparing whole record sequences:
//   EXPECT_EQ(cap.Records(), Recs{{I, "label", "Start"}} + Tail());
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "support/records.h"

namespace vztest {

using Recs = std::vector<Rec>;

// One sequence after the other (found by argument lookup on Recs).
inline Recs operator+(Recs a, const Recs& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// The extended-error report of the directory exports after a failed ADSI
// call: code, text and provider, each on a line of its own.
inline std::string ExtendedErrorHead(uint32_t code) {
  const std::string gap = "\r\n\t\t\t\t\t\t\t\t";
  return gap + "Extended Error Code: " + std::to_string(code) + gap + "Error Text: ";
}
inline std::string ExtendedError(uint32_t code, const std::string& text) {
  return ExtendedErrorHead(code) + text + "\r\n\t\t\t\t\t\t\t\tProvider: LDAP Provider";
}

// The record levels, for `using namespace vztest::levels;`.
namespace levels {
constexpr uint32_t E = VANTREL_LEVEL_ERROR;
constexpr uint32_t I = VANTREL_LEVEL_INFO;
constexpr uint32_t Wn = VANTREL_LEVEL_WARNING;
}  // namespace levels

}  // namespace vztest
