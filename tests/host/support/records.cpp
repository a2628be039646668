#include "support/records.h"

namespace vztest {

void PrintTo(const Rec& r, std::ostream* os) {
  *os << "{" << r.level << ", \"" << r.label << "\", \"" << r.message << "\"}";
}

RecordCapture::RecordCapture()
    : owner_(std::this_thread::get_id()), id_(VantrelAddSink(&Sink, this)) {}

RecordCapture::~RecordCapture() { VantrelRemoveSink(id_); }

int VANTREL_CDECL RecordCapture::Sink(void* self, const VantrelRecord* rec) {
  auto* cap = static_cast<RecordCapture*>(self);
  if (std::this_thread::get_id() != cap->owner_) return 0;
  std::lock_guard<std::mutex> lock(cap->mutex_);
  cap->records_.push_back(
      {{rec->level, rec->function ? rec->function : "", rec->message ? rec->message : ""},
       rec->module ? rec->module : "",
       rec->file ? rec->file : "",
       rec->line,
       rec->wide != nullptr});
  return 0;
}

std::vector<Rec> RecordCapture::Records() const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<Rec> out;
  for (const auto& f : records_)
    if (f.module != "vzplatform") out.push_back(f.rec);
  return out;
}

std::vector<FullRec> RecordCapture::Full() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return records_;
}

void RecordCapture::Clear() {
  std::lock_guard<std::mutex> lock(mutex_);
  records_.clear();
}

bool RecordCapture::Mentions(const std::string& text) const {
  std::lock_guard<std::mutex> lock(mutex_);
  for (const auto& f : records_)
    if (f.rec.label.find(text) != std::string::npos ||
        f.rec.message.find(text) != std::string::npos)
      return true;
  return false;
}

}  // namespace vztest
