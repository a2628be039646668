// The directory's model from its section of a network description.
#pragma once

#include <memory>

#include "nlohmann/json_fwd.hpp"
#include "sim/accounts.h"
#include "sim/directory_model.h"

namespace vzplat::sim::dir {

// The model the section describes; throws the section's refusal (naming where
// it stands) when a member is unknown, of the wrong kind or contradicts another.
std::shared_ptr<Model> LoadDirectory(const nlohmann::json& section, const AccountBook& book);

}  // namespace vzplat::sim::dir
