// Which backend serves the process, and the controls that load networks.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>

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
  std::shared_ptr<Backend> backend;
};

Selection& TheSelection() {
  static Selection* s = new Selection;
  return *s;
}

bool LoadSim(const std::string& json, std::string* error) {
  try {
    auto doc = nlohmann::json::parse(json);
    auto backend = sim::MakeBackend(doc);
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

bool ReadOneFile(const std::string& path, std::string* text, std::string* error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    if (error != nullptr) *error = "cannot open " + path;
    return false;
  }
  std::ostringstream all;
  all << in.rdbuf();
  *text = all.str();
  return true;
}

// A description is one JSON file, or a folder whose NAME.json files each hold
// the section NAME.
bool ReadFile(const std::string& path, std::string* text, std::string* error) {
  std::error_code ec;
  if (!std::filesystem::is_directory(path, ec)) return ReadOneFile(path, text, error);
  std::vector<std::filesystem::path> parts;
  for (const auto& entry : std::filesystem::directory_iterator(path, ec))
    if (entry.path().extension() == ".json") parts.push_back(entry.path());
  std::sort(parts.begin(), parts.end());
  std::string all = "{";
  for (size_t i = 0; i < parts.size(); ++i) {
    std::string body;
    if (!ReadOneFile(parts[i].string(), &body, error)) return false;
    all += (i == 0 ? "\n\"" : ",\n\"") + parts[i].stem().string() + "\": " + body;
  }
  *text = all + "}";
  return true;
}

// A description that cannot be served is said on standard error and answered
// with an empty network, never silently with another one.
std::unique_ptr<Backend> EmptyNetwork(const std::string& why) {
  std::fprintf(stderr, "vereroz platform: %s; serving an empty network\n", why.c_str());
  return sim::MakeBackend(nlohmann::json::object());
}

std::unique_ptr<Backend> Choose() {
  std::string which =
      std::getenv("VZ_PLATFORM_BACKEND") != nullptr ? std::getenv("VZ_PLATFORM_BACKEND") : "";
#ifdef VZ_HAVE_LIVE
  if (which == "live") return live::MakeBackend();
#else
  if (which == "live") return EmptyNetwork("this build has no live backend");
#endif
  if (!which.empty() && which != "sim") return EmptyNetwork("unknown backend \"" + which + "\"");
  std::string json = kDefaultNetworkJson;
  if (const char* file = std::getenv("VZ_PLATFORM_NETWORK"); file != nullptr && *file != 0) {
    std::string error;
    if (!ReadFile(file, &json, &error)) return EmptyNetwork(error);
  }
  try {
    return sim::MakeBackend(nlohmann::json::parse(json));
  } catch (const std::exception& e) {
    return EmptyNetwork(std::string("network description refused: ") + e.what());
  }
}

}  // namespace

std::shared_ptr<Backend> Current() {
  Selection& s = TheSelection();
  std::lock_guard<std::mutex> lock(s.mutex);
  if (!s.backend) s.backend = Choose();
  return s.backend;
}

const char* BackendName() { return Current()->name; }

bool LoadNetworkJson(const std::string& json, std::string* error) { return LoadSim(json, error); }

bool LoadNetworkFile(const std::string& path, std::string* error) {
  std::string text;
  return ReadFile(path, &text, error) && LoadSim(text, error);
}

bool LoadDefaultNetwork(std::string* error) { return LoadSim(kDefaultNetworkJson, error); }

}  // namespace vzplat
