// Which backend serves the process, and the controls that load networks.
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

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

std::string ReadOneFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot open " + path);
  std::ostringstream all;
  all << in.rdbuf();
  return all.str();
}

nlohmann::json ParseFile(const std::string& path, size_t baseDepth) {
  std::string text = ReadOneFile(path);
  try {
    return sim::ParseDescription(text, baseDepth);
  } catch (const std::exception& e) {
    throw std::runtime_error(Named(path, e.what()));
  }
}

nlohmann::json ReadDescription(const std::string& path, Source* source) {
  std::error_code ec;
  source->path = path;
  source->folder = std::filesystem::is_directory(path, ec);
  if (!source->folder) return ParseFile(path, 0);
  std::vector<std::filesystem::path> parts;
  for (const auto& entry : std::filesystem::directory_iterator(path, ec))
    if (entry.path().extension() == ".json") parts.push_back(entry.path());
  if (parts.empty())
    throw std::runtime_error(path + ": the folder holds no section file (NAME.json)");
  std::sort(parts.begin(), parts.end());
  nlohmann::json doc = nlohmann::json::object();
  for (const auto& part : parts) doc[part.stem().string()] = ParseFile(part.string(), 1);
  return doc;
}

std::unique_ptr<Backend> Build(const nlohmann::json& doc, const Source& source) {
  try {
    return sim::MakeBackend(doc);
  } catch (const sim::SectionError& e) {
    throw std::runtime_error(Named(source.FileOf(e.section()), e.what()));
  } catch (const std::exception& e) {
    throw std::runtime_error(Named(source.path, e.what()));
  }
}

// The simulation over what read answers; null with the refusal, which names
// the file and the place.
template <class Read>
std::unique_ptr<Backend> MakeSim(Read read, std::string* error) {
  try {
    Source source;
    nlohmann::json doc = read(&source);
    return Build(doc, source);
  } catch (const std::exception& e) {
    *error = e.what();
    return nullptr;
  }
}

std::unique_ptr<Backend> MakeSimJson(const std::string& json, std::string* error) {
  return MakeSim([&](Source*) { return sim::ParseDescription(json); }, error);
}

std::unique_ptr<Backend> MakeSimFrom(const std::string& path, std::string* error) {
  return MakeSim([&](Source* source) { return ReadDescription(path, source); }, error);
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
  auto backend =
      network.empty() ? MakeSimJson(kDefaultNetworkJson, reason) : MakeSimFrom(network, reason);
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
