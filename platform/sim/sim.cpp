#include "sim/sim.h"

#include <algorithm>
#include <filesystem>
#include <stdexcept>
#include <vector>

#include "nlohmann/json.hpp"
#include "sim/description_file.h"

namespace vzplat::sim {
namespace {

// Every section a description may hold, each read by its own area.
constexpr const char* kSections[] = {"network",   "servers", "shares",  "trusts",
                                     "directory", "hosts",   "accounts"};

bool IsSection(const std::string& name) {
  for (const char* s : kSections)
    if (name == s) return true;
  return false;
}

std::string UnknownSection(const std::string& name) {
  std::string all;
  for (const char* s : kSections) all += std::string(all.empty() ? "" : ", ") + s;
  return "unknown section \"" + name + "\" (the sections are " + all + ")";
}

void OnlyKnownSections(const nlohmann::json& doc) {
  for (auto it = doc.begin(); it != doc.end(); ++it)
    if (!IsSection(it.key())) throw SectionError(it.key(), UnknownSection(it.key()));
}

// What make answers; a refusal of it belongs to the section named.
template <class Make>
auto InSection(const char* section, Make make) -> decltype(make()) {
  try {
    return make();
  } catch (const SectionError&) {
    // Caught ahead of its base std::exception, so a refusal that already names its section is not
    // relabelled.
    throw;
  } catch (const std::exception& e) {
    throw SectionError(section, e.what());
  }
}

// Where a description came from, so that a refusal names its file: one file,
// or a folder whose NAME.json files each hold the section NAME.
struct Source {
  std::string path;  // empty for text given directly
  bool folder = false;

  std::string FileOf(const std::string& section) const {
    if (path.empty()) return std::string();
    return folder ? (std::filesystem::path(path) / (section + ".json")).string() : path;
  }
};

std::string Named(const std::string& file, const std::string& what) {
  return file.empty() ? what : file + ": " + what;
}

nlohmann::json ParseFile(const std::string& path, size_t baseDepth, const std::string& section) {
  std::string text = ReadDescriptionFile(path);
  try {
    return ParseDescription(text, baseDepth, section);
  } catch (const std::exception& e) {
    throw std::runtime_error(Named(path, e.what()));
  }
}

nlohmann::json ReadDescription(const std::string& path, Source* source) {
  std::error_code ec;
  source->path = path;
  source->folder = std::filesystem::is_directory(path, ec);
  if (!source->folder) return ParseFile(path, 0, std::string());
  std::vector<std::filesystem::path> parts;
  for (const auto& entry : std::filesystem::directory_iterator(path, ec))
    if (entry.path().extension() == ".json") parts.push_back(entry.path());
  if (parts.empty())
    throw std::runtime_error(path + ": the folder holds no section file (NAME.json)");
  std::sort(parts.begin(), parts.end());
  nlohmann::json doc = nlohmann::json::object();
  // A file of no section is refused before it is read, so a folder costs
  // at most one bounded read per section.
  for (const auto& part : parts) {
    const std::string section = part.stem().string();
    if (!IsSection(section))
      throw std::runtime_error(Named(part.string(), UnknownSection(section)));
    doc[section] = ParseFile(part.string(), 1, section);
  }
  return doc;
}

std::unique_ptr<Backend> Build(const nlohmann::json& doc, const Source& source) {
  try {
    return MakeBackend(doc);
  } catch (const SectionError& e) {
    throw std::runtime_error(Named(source.FileOf(e.section()), e.what()));
  } catch (const std::exception& e) {
    throw std::runtime_error(Named(source.path, e.what()));
  }
}

// The simulation over what read answers; null with the refusal, which names
// the file and the place.
template <class Read>
std::unique_ptr<Backend> MakeFrom(Read read, std::string* error) {
  try {
    Source source;
    nlohmann::json doc = read(&source);
    return Build(doc, source);
  } catch (const std::exception& e) {
    *error = e.what();
    return nullptr;
  }
}

}  // namespace

std::unique_ptr<Backend> MakeBackend(const nlohmann::json& doc) {
  // Must come before the walk over sections, since key() is valid only on an object's iterator.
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

std::unique_ptr<Backend> MakeBackendFromText(const std::string& json, std::string* error) {
  return MakeFrom([&](Source*) { return ParseDescription(json); }, error);
}

std::unique_ptr<Backend> MakeBackendFromPath(const std::string& path, std::string* error) {
  return MakeFrom([&](Source* source) { return ReadDescription(path, source); }, error);
}

}  // namespace vzplat::sim
