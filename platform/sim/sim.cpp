#include "sim/sim.h"

#include <stdexcept>

#include "nlohmann/json.hpp"

namespace vzplat::sim {

std::unique_ptr<Backend> MakeBackend(const nlohmann::json& doc) {
  if (!doc.is_object()) throw std::runtime_error("a network description is a JSON object");
  auto b = std::make_unique<Backend>();
  b->name = "sim";
  b->mpr = MakeMpr(doc);
  b->shares = MakeShares(doc);
  b->servers = MakeServers(doc);
  b->trusts = MakeTrusts(doc);
  AccountBookPtr accounts = LoadAccounts(doc);
  b->directory = MakeDirectory(doc, accounts);
  b->accounts = MakeAccounts(accounts);
  b->resolver = MakeResolver(doc);
  return b;
}

}  // namespace vzplat::sim
