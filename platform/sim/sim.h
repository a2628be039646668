// The simulated network: each area loads its own section of the description
// (see examples/README.md for the format) and throws std::runtime_error with a
// reason when the section is malformed.
#pragma once

#include <memory>

#include "core/backend.h"
#include "nlohmann/json_fwd.hpp"
#include "sim/accounts.h"

namespace vzplat::sim {

std::unique_ptr<MprEnumArea> MakeMpr(const nlohmann::json& doc);
std::unique_ptr<ShareArea> MakeShares(const nlohmann::json& doc);
std::unique_ptr<ServerArea> MakeServers(const nlohmann::json& doc);
std::unique_ptr<TrustArea> MakeTrusts(const nlohmann::json& doc);
// The accounts section is the domains' one account database: log-ons and
// directory binds both check credentials against it.
AccountBookPtr LoadAccounts(const nlohmann::json& doc);
std::unique_ptr<DirectoryArea> MakeDirectory(const nlohmann::json& doc, AccountBookPtr accounts);
std::unique_ptr<AccountArea> MakeAccounts(AccountBookPtr accounts);
std::unique_ptr<ResolverArea> MakeResolver(const nlohmann::json& doc);

std::unique_ptr<Backend> MakeBackend(const nlohmann::json& doc);

}  // namespace vzplat::sim
