#include "sim/sim.h"

#include <stdexcept>

#include "nlohmann/json.hpp"

namespace vzplat::sim {
namespace {

// Every section a description may hold, each read by its own area.
constexpr const char* kSections[] = {"network",   "servers", "shares",  "trusts",
                                     "directory", "hosts",   "accounts"};

void OnlyKnownSections(const nlohmann::json& doc) {
  for (auto it = doc.begin(); it != doc.end(); ++it) {
    bool known = false;
    for (const char* s : kSections) known = known || it.key() == s;
    if (known) continue;
    std::string all;
    for (const char* s : kSections) all += std::string(all.empty() ? "" : ", ") + s;
    throw SectionError(it.key(),
                       "unknown section \"" + it.key() + "\" (the sections are " + all + ")");
  }
}

// What make answers; a refusal of it belongs to the section named.
template <class Make>
auto InSection(const char* section, Make make) -> decltype(make()) {
  try {
    return make();
  } catch (const SectionError&) {
    throw;
  } catch (const std::exception& e) {
    throw SectionError(section, e.what());
  }
}

}  // namespace

std::unique_ptr<Backend> MakeBackend(const nlohmann::json& doc) {
  if (!doc.is_object()) throw std::runtime_error("a network description is a JSON object");
  OnlyKnownSections(doc);
  auto b = std::make_unique<Backend>();
  b->name = "sim";
  b->mpr = InSection("network", [&] { return MakeMpr(doc); });
  b->shares = InSection("shares", [&] { return MakeShares(doc); });
  b->servers = InSection("servers", [&] { return MakeServers(doc); });
  b->trusts = InSection("trusts", [&] { return MakeTrusts(doc); });
  AccountBookPtr accounts = InSection("accounts", [&] { return LoadAccounts(doc); });
  b->directory = InSection("directory", [&] { return MakeDirectory(doc, accounts); });
  b->accounts = MakeAccounts(accounts);
  b->resolver = InSection("hosts", [&] { return MakeResolver(doc); });
  return b;
}

}  // namespace vzplat::sim
