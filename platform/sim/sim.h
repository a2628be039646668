// The simulated network: each area loads its own section of the description
// (see examples/README.md for the format) and throws std::runtime_error with a
// reason when the section is malformed.
#pragma once

#include <cstddef>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>

#include "core/backend.h"
#include "nlohmann/json_fwd.hpp"
#include "sim/accounts.h"

namespace vzplat::sim {

// The deepest nesting of objects and lists a description may have: a
// directory object takes two (itself and its children), so trees of about
// 1,000 levels load.
constexpr size_t kMaxDescriptionDepth = 2000;

// The document of a description's JSON text; refuses, with the place, a
// member given twice and nesting past kMaxDescriptionDepth. baseDepth: the
// levels above the text (1 for a section's own file); section: the section
// the text holds alone ("" for a whole description). The directory's lists of
// objects are packed (sim/packed.h).
nlohmann::json ParseDescription(const std::string& text, size_t baseDepth = 0,
                                const std::string& section = std::string());

// A refusal of the section named, so that a reader can name its file.
class SectionError : public std::runtime_error {
 public:
  SectionError(std::string section, const std::string& what)
      : std::runtime_error(what), section_(std::move(section)) {}
  const std::string& section() const { return section_; }

 private:
  std::string section_;
};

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

// The simulation over a parsed description. Throws SectionError for a section
// it does not know and for each section's refusal.
std::unique_ptr<Backend> MakeBackend(const nlohmann::json& doc);
// The simulation over a description's JSON text, or over the file or folder
// at path (a folder holds NAME.json per section). Null with the refusal in
// *error, which names the file and the place.
std::unique_ptr<Backend> MakeBackendFromText(const std::string& json, std::string* error);
std::unique_ptr<Backend> MakeBackendFromPath(const std::string& path, std::string* error);

}  // namespace vzplat::sim
