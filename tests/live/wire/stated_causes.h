// The causes the platform stated among the records a capture holds, each
// as its message ("ID (SERVICE): TEXT").
#pragma once

#include <string>
#include <vector>

#include "support/records.h"

namespace vzwire {

inline std::vector<std::string> StatedCauses(const vztest::RecordCapture& capture) {
  std::vector<std::string> out;
  for (const vztest::FullRec& r : capture.Full())
    if (r.module == "vzplatform" && r.rec.label == "Cause") out.push_back(r.rec.message);
  return out;
}

// Whether a stated cause's message begins with id.
inline bool StatesOf(const std::vector<std::string>& causes, const std::string& id) {
  for (const std::string& c : causes)
    if (c.rfind(id + " (", 0) == 0) return true;
  return false;
}

}  // namespace vzwire
