// One run of the console: the backend chosen in the environment, the library
// loaded, the event log watched.
#pragma once

#include <chrono>
#include <mutex>
#include <string>
#include <vector>

#include "explain.h"
#include "library.h"
#include "unresolved.h"

namespace vzc {

enum Exit : int { kExitTrue = 0, kExitFalse = 1, kExitUsage = 2, kExitLoad = 3 };

struct GlobalOptions {
  bool json = false;
  bool trace = false;
  bool ascii = false;
  std::string network;  // a description file or folder: the simulated backend
  std::string library;  // the library file; next to the executable when empty
};

// Watches the records of the event log: prints them (--trace) and counts them
// for the progress line of a long walk.
struct RecordWatch {
  std::mutex lock;  // the sink is called on every thread that writes a record
  bool trace = false;
  bool progress = false;
  long seen = 0;
  std::string refusal;  // the platform's reason for serving no network
  bool progressShown = false;
  std::chrono::steady_clock::time_point lastShown{};
  std::vector<LogRecord> evidence;  // the failures of the call, for its explanation
  UnresolvedNames unresolved;       // every name a lookup found no address for
  // Set for an inventory: its progress counts containers.
  long containersDone = 0, containersTotal = 0;
  void Finish();
  void ContainerDone();
};

// The records of one call made on a thread of its own: while a JobRecords
// is in scope there, that thread's evidence and unnamed lookups go to it and
// not to the session's, whose records of other threads would interleave.
struct JobRecords {
  std::vector<LogRecord> evidence;
  UnresolvedNames unresolved;
};
class JobScope {
 public:
  explicit JobScope(JobRecords* job);
  ~JobScope();
  JobScope(const JobScope&) = delete;
  JobScope& operator=(const JobScope&) = delete;

 private:
  JobRecords* previous_;
};

class Session {
 public:
  explicit Session(const GlobalOptions& options) : options_(options) {}
  ~Session();

  // Sets the backend in the environment and loads the library. On failure
  // answers the exit code and a message.
  int Open(bool longWalk, std::string* error);
  const Library& Lib() const { return library_; }
  // Ends the progress line before the answer is printed.
  void Quiet() {
    std::lock_guard<std::mutex> hold(watch_.lock);
    watch_.Finish();
  }
  // An inventory's progress: containers to ask, and one more answered.
  void ContainersToAsk(long total) {
    std::lock_guard<std::mutex> hold(watch_.lock);
    watch_.containersTotal = total;
  }
  void ContainerDone() { watch_.ContainerDone(); }
  // Why the platform served no network (a refused description, an unknown
  // backend), as the person named it; empty when it served one.
  std::string Refusal() const;
  // The failure records of the calls so far.
  const std::vector<LogRecord>& Evidence() const { return watch_.evidence; }
  // The names the calls so far found no address for.
  const UnresolvedNames& Unresolved() const { return watch_.unresolved; }

 private:
  int ChooseBackend(std::string* error);

  GlobalOptions options_;
  Library library_;
  RecordWatch watch_;
  int sinkId_ = 0;
  VantrelRemoveSinkFn removeSink_ = nullptr;
};

}  // namespace vzc
