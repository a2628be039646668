#include "sim/sim.h"

#include "nlohmann/json.hpp"

namespace vzplat::sim {

// Not simulated yet: the area answers as a machine without the service.
std::unique_ptr<MprEnumArea> MakeMpr(const nlohmann::json&) { return std::make_unique<MprEnumArea>(); }

}  // namespace vzplat::sim
