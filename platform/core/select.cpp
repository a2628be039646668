// Which backend serves the process, and the controls that load networks.
#include <algorithm>
#include <cstdio>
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
#ifdef VZ_HAVE_LIVE
#include "live/live.h"
#endif

namespace vzplat {

extern const char* const kDefaultNetworkJson;

namespace {

struct Selection {
  std::mutex mutex;
  std::unique_ptr<Backend> backend;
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

std::string Named(const std::string& file, const std::string& what) { return file.empty() ? what : file + ": " + what; }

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

// read answers the document and fills the source it came from.
template <class Read>
bool LoadSim(Read read, std::string* error) {
  try {
    Source source;
    nlohmann::json doc = read(&source);
    auto backend = Build(doc, source);
    Selection& s = TheSelection();
    std::lock_guard<std::mutex> lock(s.mutex);
    ResetState();
    s.backend = std::move(backend);
    return true;
  } catch (const std::exception& e) {
    if (error != nullptr) *error = e.what();
    return false;
  }
}

bool LoadText(const std::string& json, std::string* error) {
  return LoadSim([&](Source*) { return sim::ParseDescription(json); }, error);
}

// A description that cannot be served is said on standard error and answered
// with an empty network, never silently with another one.
std::unique_ptr<Backend> EmptyNetwork(const std::string& why) {
  std::fprintf(stderr, "vereroz platform: %s; serving an empty network\n", why.c_str());
  return sim::MakeBackend(nlohmann::json::object());
}

std::unique_ptr<Backend> Choose() {
  std::string which = std::getenv("VZ_PLATFORM_BACKEND") != nullptr ? std::getenv("VZ_PLATFORM_BACKEND") : "";
#ifdef VZ_HAVE_LIVE
  if (which == "live") return live::MakeBackend();
#else
  if (which == "live") return EmptyNetwork("this build has no live backend");
#endif
  if (!which.empty() && which != "sim") return EmptyNetwork("unknown backend \"" + which + "\"");
  try {
    Source source;
    const char* file = std::getenv("VZ_PLATFORM_NETWORK");
    nlohmann::json doc = file != nullptr && *file != 0 ? ReadDescription(file, &source)
                                                       : sim::ParseDescription(kDefaultNetworkJson);
    return Build(doc, source);
  } catch (const std::exception& e) {
    return EmptyNetwork(std::string("network description refused: ") + e.what());
  }
}

}  // namespace

Backend& Current() {
  Selection& s = TheSelection();
  std::lock_guard<std::mutex> lock(s.mutex);
  if (!s.backend) s.backend = Choose();
  return *s.backend;
}

const char* BackendName() { return Current().name.c_str(); }

bool LoadNetworkJson(const std::string& json, std::string* error) { return LoadText(json, error); }

bool LoadNetworkFile(const std::string& path, std::string* error) {
  return LoadSim([&](Source* source) { return ReadDescription(path, source); }, error);
}

bool LoadDefaultNetwork(std::string* error) { return LoadText(kDefaultNetworkJson, error); }

}  // namespace vzplat
