#include "session.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include "nlohmann/json.hpp"
#include "os.h"
#include "text.h"

namespace vzc {

namespace {

constexpr size_t kEvidenceKept = 256;

// "[LEVEL] label: message (file:line)"; labels that end in ":" or a blank
// already lead into their message.
std::string TraceLine(const VantrelRecord& rec) {
  std::string label = rec.function != nullptr ? rec.function : "";
  bool joined = !label.empty() && (label.back() == ':' || label.back() == ' ');
  return std::string("[") + VantrelLevelName(rec.level) + "] " + label +
         (joined ? (label.back() == ':' ? " " : "") : ": ") +
         EscapeControls(rec.message != nullptr ? rec.message : "") + " (" +
         BaseName(rec.file != nullptr ? rec.file : "") + ":" + std::to_string(rec.line) + ")\n";
}

void ShowProgress(RecordWatch* watch) {
  auto now = std::chrono::steady_clock::now();
  if (watch->progressShown && now - watch->lastShown <= std::chrono::milliseconds(100)) return;
  std::fprintf(stderr, "\rvereroz: %ld records so far", watch->seen);
  std::fflush(stderr);
  watch->progressShown = true;
  watch->lastShown = now;
}

int VANTREL_CDECL OnRecord(void* context, const VantrelRecord* rec) {
  try {
    auto* watch = static_cast<RecordWatch*>(context);
    if (rec == nullptr || watch == nullptr) return 0;
    ++watch->seen;
    if (rec->level == VANTREL_LEVEL_ERROR && rec->module != nullptr &&
        std::strcmp(rec->module, "vzplatform") == 0 && watch->refusal.empty())
      watch->refusal = rec->message != nullptr ? rec->message : "";
    // A walk's failures on single items are warnings; a failed call leaves
    // few records of its own, so a bound keeps the first of them.
    if (KeepsEvidence(rec->level, rec->message) && watch->evidence.size() < kEvidenceKept)
      watch->evidence.push_back({rec->level, rec->function != nullptr ? rec->function : "",
                                 rec->message != nullptr ? rec->message : ""});
    if (watch->trace) {
      std::fputs(TraceLine(*rec).c_str(), stderr);
      std::fflush(stderr);
    } else if (watch->progress) {
      ShowProgress(watch);
    }
    return 0;
  } catch (...) {
    return 1;
  }
}

bool ReadAll(const std::string& path, std::string* text) {
#if defined(_WIN32)
  std::ifstream in(std::filesystem::path(Utf8ToWide(path)), std::ios::binary);
#else
  std::ifstream in(path, std::ios::binary);
#endif
  if (!in) return false;
  std::ostringstream all;
  all << in.rdbuf();
  *text = all.str();
  return true;
}

// What can be said before the library is loaded: a file that is missing,
// unreadable or not JSON. What the simulation refuses in well-formed JSON
// comes back from the platform's record (Session::Refusal).
bool CheckDescription(const std::string& path, std::string* error) {
  std::vector<std::string> files;
  if (IsDirectory(path)) {
    std::error_code ec;
#if defined(_WIN32)
    for (const auto& e : std::filesystem::directory_iterator(Utf8ToWide(path), ec))
      if (e.path().extension() == L".json") files.push_back(WideToUtf8(e.path().wstring()));
#else
    for (const auto& e : std::filesystem::directory_iterator(path, ec))
      if (e.path().extension() == ".json") files.push_back(e.path().string());
#endif
    if (files.empty()) {
      *error = "the network folder " + path + " holds no section file (NAME.json)";
      return false;
    }
    std::sort(files.begin(), files.end());
  } else {
    files.push_back(path);
  }
  for (const std::string& f : files) {
    std::string text;
    if (!ReadAll(f, &text)) {
      *error = "cannot read the network description " + f;
      return false;
    }
    try {
      nlohmann::json doc = nlohmann::json::parse(text);
      if (files.size() == 1 && !IsDirectory(path) && !doc.is_object()) {
        *error = "the network description " + f + " is not a JSON object of sections";
        return false;
      }
    } catch (const std::exception& e) {
      *error = "the network description " + f + " is not valid JSON: " + e.what();
      return false;
    }
  }
  return true;
}

}  // namespace

void RecordWatch::Finish() {
  if (progressShown) {
    std::fputs("\r                                        \r", stderr);
    std::fflush(stderr);
    progressShown = false;
  }
}

Session::~Session() {
  watch_.Finish();
  if (sinkId_ != 0 && removeSink_ != nullptr) removeSink_(sinkId_);
}

int Session::ChooseBackend(std::string* error) {
  if (!options_.network.empty()) {
    if (!PathExists(options_.network)) {
      *error = "no network description at " + options_.network;
      return kExitUsage;
    }
    if (!CheckDescription(options_.network, error)) return kExitUsage;
    SetEnv("VZ_PLATFORM_BACKEND", "sim");
    SetEnv("VZ_PLATFORM_NETWORK", AbsolutePath(options_.network));
    return kExitTrue;
  }
#if !defined(_WIN32)
  // The real network unless the person's environment already chose.
  if (!HasEnv("VZ_PLATFORM_BACKEND")) SetEnv("VZ_PLATFORM_BACKEND", "live");
#endif
  return kExitTrue;
}

int Session::Open(bool longWalk, std::string* error) {
  int rc = ChooseBackend(error);
  if (rc != kExitTrue) return rc;
  std::string path = options_.library.empty() ? DefaultLibraryPath() : options_.library;
  if (!library_.Load(path, error)) return kExitLoad;

  // Always watched: the platform says there why it serves no network, and
  // the records tell why a call failed.
  watch_.trace = options_.trace;
  watch_.progress = longWalk && !options_.trace && IsTerminal(Stream::Err);
  std::string why;
  auto add = library_.EventLogExport<VantrelAddSinkFn>(kVantrelAddSink, &why);
  removeSink_ = library_.EventLogExport<VantrelRemoveSinkFn>(kVantrelRemoveSink, &why);
  if (add != nullptr) sinkId_ = add(OnRecord, &watch_);
  if (sinkId_ == 0 && watch_.trace) {
    *error = "cannot watch the event log: " + (why.empty() ? std::string("no sink added") : why);
    return kExitLoad;
  }
  return kExitTrue;
}

std::string Session::Refusal() const {
  std::string r = watch_.refusal;
  // The platform was given the description's absolute path.
  if (!options_.network.empty()) {
    std::string given = AbsolutePath(options_.network);
    size_t at = r.find(given);
    if (at != std::string::npos) r.replace(at, given.size(), options_.network);
  }
  return r;
}

}  // namespace vzc
