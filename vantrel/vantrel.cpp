#define VANTREL_BUILD
#include "vantrel.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <string>
#include <thread>

#if defined(_WIN32)
#include <windows.h>
#endif

#include "line.h"
#include "sinks.h"

namespace {

struct Log {
  std::mutex mutex;
  std::FILE* file = nullptr;
  // Whether file is set, read without the mutex: records with no file to go
  // to pass without queueing on it.
  std::atomic<bool> toFile{false};
  bool fileFromEnvironment = false;
  bool debugToStderr = false;
};

Log& TheLog() {
  static Log* log = [] {
    auto* l = new Log;  // lives to the end of the process: records may come from late destructors
    if (const char* path = std::getenv("VANTREL_LOG"); path != nullptr && *path != 0)
      l->file = std::fopen(path, "a");
    l->toFile = l->file != nullptr;
    if (const char* dbg = std::getenv("VANTREL_DEBUG"); dbg != nullptr && *dbg == '1')
      l->debugToStderr = true;
    return l;
  }();
  return *log;
}

uint64_t ThreadNumber() {
#if defined(_WIN32)
  return GetCurrentThreadId();
#else
  return std::hash<std::thread::id>{}(std::this_thread::get_id()) & 0xFFFFFFFFu;
#endif
}

void DebugChannel(Log& log, const std::string& line) {
#if defined(_WIN32)
  OutputDebugStringA(line.c_str());
#endif
  if (log.debugToStderr) std::fputs(line.c_str(), stderr);
}

// Whether anything reads the debug channel: on Windows a debugger or a viewer
// may listen at any time unseen, elsewhere only VANTREL_DEBUG=1 does.
bool DebugListened(const Log& log) {
#if defined(_WIN32)
  (void)log;
  return true;
#else
  return log.debugToStderr;
#endif
}

// Whether a record would reach anyone: the log file, the debug channel or a sink.
bool Heard() {
  Log& log = TheLog();
  return DebugListened(log) || vantrel::AnySinks() || log.toFile.load(std::memory_order_acquire);
}

void Deliver(const VantrelRecord& rec) noexcept {
  try {
    Log& log = TheLog();
    bool toFile = log.toFile.load(std::memory_order_acquire);
    // The line is made only for a reader of lines: sinks take the record.
    bool debug = DebugListened(log);
    std::string line;
    if (toFile || debug)
      line = vantrel::FormatLine(rec, std::chrono::system_clock::now(), ThreadNumber());
    if (toFile) {
      std::lock_guard<std::mutex> lock(log.mutex);
      if (log.file != nullptr) {
        std::fputs(line.c_str(), log.file);
        std::fflush(log.file);
      }
    }
    if (debug) DebugChannel(log, line);
    vantrel::DeliverToSinks(rec);
  } catch (...) {
    // A failing sink never reaches the caller.
  }
}

}  // namespace

extern "C" {

#if defined(_WIN32)
// Pinned, the log is mapped once per process however often callers load and
// unload vereroz.dll: the runtime's thread slot (see vereroz/newdelete.cpp).
BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_ATTACH) {
    HMODULE self = nullptr;
    // With the from-address flag the second argument is any address inside this module, not a
    // name, hence the cast.
    GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_PIN,
                       reinterpret_cast<LPCWSTR>(&TheLog), &self);
  }
  return TRUE;
}
#endif

void VANTREL_CDECL LogEventA(uint32_t level, const char* module, const char* function,
                             const char* file, uint32_t line, const char* message) {
  VantrelRecord rec{level,  module, function, file, line, message != nullptr ? message : "",
                    nullptr};
  Deliver(rec);
}

void VANTREL_CDECL LogEventW(uint32_t level, const char* module, const char* function,
                             const char* file, uint32_t line, const VT_WCHAR* message) {
  try {
    if (!Heard()) return;  // nobody to read the text it would be turned into
    std::string utf8 = vantrel::Utf8(message);
    VantrelRecord rec{level, module, function, file, line, utf8.c_str(), message};
    Deliver(rec);
  } catch (...) {
  }
}

int VANTREL_CDECL VantrelAddSink(VantrelSink sink, void* context) {
  if (sink == nullptr) return 0;
  try {
    return vantrel::AddSink(sink, context);
  } catch (...) {
    return 0;
  }
}

void VANTREL_CDECL VantrelRemoveSink(int id) {
  try {
    vantrel::RemoveSink(id);
  } catch (...) {
  }
}

int VANTREL_CDECL VantrelSetLogFile(const char* path) {
  Log& log = TheLog();
  std::lock_guard<std::mutex> lock(log.mutex);
  if (log.file != nullptr) std::fclose(log.file);
  log.file = nullptr;
  log.toFile = false;
  if (path == nullptr || *path == 0) return 0;
  log.file = std::fopen(path, "a");
  log.toFile = log.file != nullptr;
  return log.file != nullptr ? 0 : -1;
}

}  // extern "C"
