// Which backend serves the process, and the controls that load networks.
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>

#include "backend.h"
#include "nlohmann/json.hpp"
#include "sim/sim.h"
#include "state.h"
#include "vantrel.h"
#ifdef VZ_HAVE_LIVE
#include "live/live.h"
#endif

namespace vzplat {

extern const char* const kDefaultNetworkJson;

namespace {

// The platform's own records: the level of an error, under its own module.
constexpr uint32_t kLogError = 1;
constexpr const char* kRecordModule = "vzplatform";

struct Selection {
  std::mutex mutex;
  std::shared_ptr<Backend> backend;
};

Selection& TheSelection() {
  static Selection* s = new Selection;
  return *s;
}

// A refusal of the loader begins with its section ("directory: domains[0]:
// ...", "network.providers[0]: ..."). In a folder the section is a file of
// its own: name that file before the place in it.
std::string WhereRefused(const std::string& path, bool folder, const std::string& what) {
  size_t end = what.find_first_of(":.[");
  if (folder && end != std::string::npos && end > 0) {
    std::filesystem::path file = std::filesystem::path(path) / (what.substr(0, end) + ".json");
    std::error_code ec;
    if (std::filesystem::is_regular_file(file, ec)) {
      bool bare = what.compare(end, 2, ": ") == 0;  // "section: place: reason"
      return file.string() + ": " + (bare ? what.substr(end + 2) : what);
    }
  }
  return path + ": " + what;
}

bool ReadOneFile(const std::string& path, std::string* text, std::string* error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    *error = "cannot open " + path;
    return false;
  }
  std::ostringstream all;
  all << in.rdbuf();
  *text = all.str();
  return true;
}

bool ParseOne(const std::string& path, nlohmann::json* doc, std::string* error) {
  std::string text;
  if (!ReadOneFile(path, &text, error)) return false;
  try {
    *doc = nlohmann::json::parse(text);
    return true;
  } catch (const std::exception& e) {
    *error = path + ": not valid JSON: " + e.what();
    return false;
  }
}

// A description is one JSON file, or a folder whose NAME.json files each hold
// the section NAME.
bool ReadDescription(const std::string& path, nlohmann::json* doc, std::string* error) {
  std::error_code ec;
  if (!std::filesystem::is_directory(path, ec)) return ParseOne(path, doc, error);
  std::vector<std::filesystem::path> parts;
  for (const auto& entry : std::filesystem::directory_iterator(path, ec))
    if (entry.path().extension() == ".json") parts.push_back(entry.path());
  if (parts.empty()) {
    *error = path + ": the folder holds no section file (NAME.json)";
    return false;
  }
  std::sort(parts.begin(), parts.end());
  *doc = nlohmann::json::object();
  for (const auto& part : parts)
    if (!ParseOne(part.string(), &(*doc)[part.stem().string()], error)) return false;
  return true;
}

// The simulation over a description; null with the loader's refusal.
std::unique_ptr<Backend> MakeSim(const nlohmann::json& doc, std::string* error) {
  try {
    return sim::MakeBackend(doc);
  } catch (const std::exception& e) {
    *error = e.what();
    return nullptr;
  }
}

// The same over a description's text.
std::unique_ptr<Backend> MakeSimJson(const std::string& json, std::string* error) {
  try {
    return MakeSim(nlohmann::json::parse(json), error);
  } catch (const std::exception& e) {
    *error = e.what();
    return nullptr;
  }
}

// The same over a description file or folder; the refusal names its place.
std::unique_ptr<Backend> MakeSimFrom(const std::string& path, std::string* error) {
  nlohmann::json doc;
  if (!ReadDescription(path, &doc, error)) return nullptr;
  auto backend = MakeSim(doc, error);
  std::error_code ec;
  if (backend == nullptr)
    *error = WhereRefused(path, std::filesystem::is_directory(path, ec), *error);
  return backend;
}

// Serves the process from now on, with the accounting and plans reset.
bool Serve(std::unique_ptr<Backend> backend) {
  Selection& s = TheSelection();
  std::lock_guard<std::mutex> lock(s.mutex);
  ResetState();
  s.backend = std::move(backend);
  return true;
}

// A machine without the network's services: every area answers as the
// platform does where a service is absent.
std::unique_ptr<Backend> Unserved() {
  auto b = std::make_unique<Backend>();
  b->name = "none";
  b->mpr = std::make_unique<MprEnumArea>();
  b->shares = std::make_unique<ShareArea>();
  b->servers = std::make_unique<ServerArea>();
  b->trusts = std::make_unique<TrustArea>();
  b->directory = std::make_unique<DirectoryArea>();
  b->accounts = std::make_unique<AccountArea>();
  b->resolver = std::make_unique<ResolverArea>();
  return b;
}

// The backend named, over the description named (empty: the built-in one).
// Null, with the reason, when it cannot be served.
std::unique_ptr<Backend> Make(const std::string& which, const std::string& network,
                              std::string* reason) {
#ifdef VZ_HAVE_LIVE
  if (which == "live") return live::MakeBackend();
#else
  if (which == "live") {
    *reason = "this build has no live backend";
    return nullptr;
  }
#endif
  if (!which.empty() && which != "sim") {
    *reason = "unknown backend \"" + which + "\"";
    return nullptr;
  }
  auto backend = network.empty() ? MakeSimJson(kDefaultNetworkJson, reason)
                                 : MakeSimFrom(network, reason);
  if (backend == nullptr) *reason = "network description refused: " + *reason;
  return backend;
}

// A choice that cannot be served leaves the machine without the services,
// never with another network, and says why in the event log.
std::unique_ptr<Backend> Choose(const std::string& which, const std::string& network,
                                std::string* reason) {
  auto backend = Make(which, network, reason);
  if (backend != nullptr) return backend;
  LogEventA(kLogError, kRecordModule, "Platform", __FILE__, __LINE__, reason->c_str());
  return Unserved();
}

std::string Setting(const char* name) {
  const char* v = std::getenv(name);
  return v != nullptr ? v : "";
}

}  // namespace

std::shared_ptr<Backend> Current() {
  Selection& s = TheSelection();
  std::lock_guard<std::mutex> lock(s.mutex);
  if (!s.backend) {
    std::string ignored;
    s.backend = Choose(Setting("VZ_PLATFORM_BACKEND"), Setting("VZ_PLATFORM_NETWORK"), &ignored);
  }
  return s.backend;
}

const char* BackendName() { return Current()->name; }

bool ChooseBackend(const std::string& which, const std::string& network, std::string* reason) {
  std::string why;
  auto backend = Choose(which, network, &why);
  if (reason != nullptr) *reason = why;
  Serve(std::move(backend));
  return why.empty();
}

bool LoadNetworkJson(const std::string& json, std::string* error) {
  std::string why;
  auto backend = MakeSimJson(json, &why);
  if (backend != nullptr) return Serve(std::move(backend));
  if (error != nullptr) *error = why;
  return false;
}

bool LoadNetworkFile(const std::string& path, std::string* error) {
  std::string why;
  auto backend = MakeSimFrom(path, &why);
  if (backend != nullptr) return Serve(std::move(backend));
  if (error != nullptr) *error = why;
  return false;
}

bool LoadDefaultNetwork(std::string* error) { return LoadNetworkJson(kDefaultNetworkJson, error); }

}  // namespace vzplat
