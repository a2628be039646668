// Captures the records the calling thread writes through vantrel.
#pragma once

#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "vantrel.h"

namespace vztest {

struct Rec {
  uint32_t level;
  std::string label;
  std::string message;  // UTF-8 of a wide message
  bool operator==(const Rec& o) const {
    return level == o.level && label == o.label && message == o.message;
  }
};
void PrintTo(const Rec& r, std::ostream* os);

struct FullRec {
  Rec rec;
  std::string module;
  std::string file;
  uint32_t line;
  bool wide;
};

class RecordCapture {
 public:
  RecordCapture();
  ~RecordCapture();
  RecordCapture(const RecordCapture&) = delete;
  RecordCapture& operator=(const RecordCapture&) = delete;

  // The library's records (the platform's own, module "vzplatform", are in Full()).
  std::vector<Rec> Records() const;
  std::vector<FullRec> Full() const;
  void Clear();
  // True when any record's label or message holds text.
  bool Mentions(const std::string& text) const;

 private:
  static int VANTREL_CDECL Sink(void* self, const VantrelRecord* rec);
  mutable std::mutex mutex_;
  std::thread::id owner_;
  std::vector<FullRec> records_;
  int id_;
};

}  // namespace vztest
