#include "session.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <vector>

#include "nlohmann/json.hpp"
#include "os.h"
#include "text.h"

namespace vzc {

namespace {

// Bounds the memory a long walk can use; once it is reached, later records are not kept as
// evidence.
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

void ShowProgress(RecordWatch* watch, bool always = false) {
  auto now = std::chrono::steady_clock::now();
  if (!always && watch->progressShown && now - watch->lastShown <= std::chrono::milliseconds(100))
    return;
  if (watch->containersTotal > 0)
    std::fprintf(stderr, "\rvereroz: %ld of %ld containers asked", watch->containersDone,
                 watch->containersTotal);
  else
    std::fprintf(stderr, "\rvereroz: %ld records so far", watch->seen);
  std::fflush(stderr);
  watch->progressShown = true;
  watch->lastShown = now;
}

thread_local JobRecords* tJob = nullptr;

int VANTREL_CDECL OnRecord(void* context, const VantrelRecord* rec) {
  try {
    auto* watch = static_cast<RecordWatch*>(context);
    if (rec == nullptr || watch == nullptr) return 0;
    std::vector<LogRecord>* evidence = tJob != nullptr ? &tJob->evidence : &watch->evidence;
    UnresolvedNames* unresolved = tJob != nullptr ? &tJob->unresolved : &watch->unresolved;
    // A job's own records are its thread's alone; the rest is shared.
    std::unique_lock<std::mutex> hold(watch->lock, std::defer_lock);
    if (tJob == nullptr) hold.lock();
    unresolved->See(rec->level, rec->module, rec->function, rec->message);
    // A walk's failures on single items are warnings; a failed call leaves
    // few records of its own, so a bound keeps the first of them.
    if (KeepsEvidence(rec->level, rec->module, rec->function, rec->message) &&
        evidence->size() < kEvidenceKept)
      evidence->push_back({rec->level, rec->function != nullptr ? rec->function : "",
                           rec->message != nullptr ? rec->message : "",
                           rec->module != nullptr ? rec->module : ""});
    if (!hold.owns_lock()) hold.lock();
    ++watch->seen;
    if (rec->level == VANTREL_LEVEL_ERROR && rec->module != nullptr &&
        std::strcmp(rec->module, "vzplatform") == 0 && watch->refusal.empty())
      watch->refusal = rec->message != nullptr ? rec->message : "";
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

// A description's files are read whole: regular files only, and no larger
// than the simulation reads, so that a device, a pipe or a huge file neither
// holds the console nor exhausts its memory.
constexpr size_t kDescriptionFileBytes = size_t{16} << 20;
// The console looks no deeper: past it the simulation refuses the nesting
// and names the place.
constexpr size_t kDeepestLooked = 2000;

std::filesystem::path FsPath(const std::string& path) {
#if defined(_WIN32)
  return std::filesystem::path(Utf8ToWide(path));
#else
  return std::filesystem::path(path);
#endif
}

// The text of a description file, or false with the refusal. Its type and
// size are looked at before it is opened, and again once it is open.
bool ReadDescriptionFile(const std::string& path, std::string* text, std::string* error) {
  const std::string named = "the network description " + path;
  std::error_code ec;
  auto status = std::filesystem::status(FsPath(path), ec);
  if (!ec && status.type() != std::filesystem::file_type::regular) {
    *error = named + " is not a regular file";
    return false;
  }
  uintmax_t size = ec ? 0 : std::filesystem::file_size(FsPath(path), ec);
  if (ec || size > kDescriptionFileBytes) {
    *error = ec ? named + " cannot be read"
                : named + " is larger than " + std::to_string(kDescriptionFileBytes >> 20) +
                      " MiB, the most a network description file may hold";
    return false;
  }
  // One byte more than the size seen tells a file that grew meanwhile.
  text->assign(static_cast<size_t>(size) + 1, '\0');
  FileHead head = ReadFileHead(path, &(*text)[0], text->size());
  if (head.notRegular || head.count < 0 || static_cast<size_t>(head.count) == text->size()) {
    *error = named + (head.notRegular  ? " is not a regular file"
                      : head.count < 0 ? " cannot be read"
                                       : " changed while it was read");
    return false;
  }
  text->resize(static_cast<size_t>(head.count));
  return true;
}

// Follows the parser's events without building the document: whether the
// text is JSON and its top an object, to the depth the console looks.
struct JsonLook {
  size_t depth = 0;
  bool topSeen = false;
  bool topIsObject = false;
  std::string error;

  bool Value() { return Top(false); }
  bool null() { return Value(); }
  bool boolean(bool) { return Value(); }
  bool number_integer(nlohmann::json::number_integer_t) { return Value(); }
  bool number_unsigned(nlohmann::json::number_unsigned_t) { return Value(); }
  bool number_float(nlohmann::json::number_float_t, const std::string&) { return Value(); }
  bool string(std::string&) { return Value(); }
  bool binary(nlohmann::json::binary_t&) { return Value(); }
  bool key(std::string&) { return true; }
  bool start_object(size_t) { return Top(true) && Enter(); }
  bool start_array(size_t) { return Top(false) && Enter(); }
  bool end_object() { return Leave(); }
  bool end_array() { return Leave(); }
  bool parse_error(size_t, const std::string&, const nlohmann::json::exception& e) {
    error = e.what();
    return false;
  }

 private:
  bool Top(bool isObject) {
    if (!topSeen) topIsObject = isObject;
    topSeen = true;
    return true;
  }
  // Stops the parse, with no error, at the depth the console looks to.
  bool Enter() { return ++depth <= kDeepestLooked; }
  bool Leave() {
    --depth;
    return true;
  }
};

// What can be said before the library is loaded: a file that is missing,
// unreadable, of another type, too large or not JSON. What the simulation
// refuses in well-formed JSON comes back from the platform's record
// (Session::Refusal).
bool CheckDescriptionFile(const std::string& f, bool wholeDescription, std::string* error) {
  std::string text;
  if (!ReadDescriptionFile(f, &text, error)) return false;
  JsonLook look;
  nlohmann::json::sax_parse(text, &look);
  if (!look.error.empty()) {
    *error = "the network description " + f + " is not valid JSON: " + look.error;
    return false;
  }
  if (wholeDescription && !look.topIsObject) {
    *error = "the network description " + f + " is not a JSON object of sections";
    return false;
  }
  return true;
}

bool CheckDescription(const std::string& path, std::string* error) {
  if (!IsDirectory(path)) return CheckDescriptionFile(path, true, error);
  std::vector<std::string> files;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(FsPath(path), ec)) {
#if defined(_WIN32)
    if (e.path().extension() == L".json") files.push_back(WideToUtf8(e.path().wstring()));
#else
    if (e.path().extension() == ".json") files.push_back(e.path().string());
#endif
  }
  if (files.empty()) {
    *error = "the network folder " + path + " holds no section file (NAME.json)";
    return false;
  }
  std::sort(files.begin(), files.end());
  for (const std::string& f : files)
    if (!CheckDescriptionFile(f, false, error)) return false;
  return true;
}

}  // namespace

void RecordWatch::Finish() {
  if (progressShown) {
    // The blanks cover the progress text and the second carriage return puts the cursor back at
    // the margin. Resetting the flag makes a further call do nothing, so the destructor may call
    // this again.
    std::fputs("\r                                        \r", stderr);
    std::fflush(stderr);
    progressShown = false;
  }
}

void RecordWatch::ContainerDone() {
  std::lock_guard<std::mutex> hold(lock);
  ++containersDone;
  // The last is always shown: a fast inventory would otherwise show none.
  if (progress) ShowProgress(this, containersDone == containersTotal);
}

JobScope::JobScope(JobRecords* job) : previous_(tJob) { tJob = job; }
JobScope::~JobScope() { tJob = previous_; }

Session::~Session() {
  watch_.Finish();
  // The log holds a pointer to watch_, so the sink must be removed here, while that member still
  // exists.
  if (sinkId_ != 0 && removeSink_ != nullptr) removeSink_(sinkId_);
}

// kExitTrue means go on; any other value is the exit code to end with. A network option replaces
// what the environment says, whereas the default further down respects it.
int Session::ChooseBackend(std::string* error) {
  if (!options_.network.empty()) {
    if (!PathExists(options_.network)) {
      *error = "no network description at " + options_.network;
      return kExitUsage;
    }
    if (!CheckDescription(options_.network, error)) return kExitUsage;
    SetEnv("VZ_PLATFORM_BACKEND", "sim");
    // Made absolute so it does not depend on the working directory. Refusal turns it back into the
    // form the user gave.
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
  // Redrawing with carriage returns only works on a terminal; in a redirected file the lines would
  // pile up.
  watch_.progress = longWalk && !options_.trace && IsTerminal(Stream::Err);
  std::string why;
  auto add = library_.EventLogExport<VantrelAddSinkFn>(kVantrelAddSink, &why);
  removeSink_ = library_.EventLogExport<VantrelRemoveSinkFn>(kVantrelRemoveSink, &why);
  // The watch is set up before this call, since records may arrive as soon as the sink is added.
  if (add != nullptr) sinkId_ = add(OnRecord, &watch_);
  // Without a sink only a requested trace is fatal. Otherwise the session goes on, with no refusal
  // or evidence to show.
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
    // With "net.json" given in "/work", a record naming "/work/net.json" is shown with "net.json".
    // Only the first occurrence is replaced.
    size_t at = r.find(given);
    if (at != std::string::npos) r.replace(at, given.size(), options_.network);
  }
  return r;
}

}  // namespace vzc
