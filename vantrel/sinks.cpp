#include "sinks.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace vantrel {
namespace {

struct Entry {
  int id;
  VantrelSink sink;
  void* context;
  int calls = 0;  // under way; guarded by the registry's mutex
  std::atomic<bool> removed{false};
};

struct Registry {
  std::mutex mutex;
  std::condition_variable callEnded;
  std::vector<std::shared_ptr<Entry>> sinks;
  // sinks.size(), read without the mutex: a record with no sink to take it
  // passes without queueing on it. A sink added before a record is seen by it.
  std::atomic<size_t> count{0};
  std::vector<std::thread::id> delivering;  // once per delivery under way
  int nextId = 1;
};

Registry& TheRegistry() {
  static Registry* r = new Registry;  // to the end of the process: late destructors log
  return *r;
}

// Marks the sinks of one delivery as called until it ends, however it ends.
class Delivery {
 public:
  Delivery(Registry& r, std::vector<std::shared_ptr<Entry>> taken)
      : r_(r), taken_(std::move(taken)) {}
  ~Delivery() {
    std::lock_guard<std::mutex> lock(r_.mutex);
    for (auto& e : taken_) --e->calls;
    r_.delivering.erase(
        std::find(r_.delivering.begin(), r_.delivering.end(), std::this_thread::get_id()));
    r_.callEnded.notify_all();
  }
  Delivery(const Delivery&) = delete;
  Delivery& operator=(const Delivery&) = delete;
  const std::vector<std::shared_ptr<Entry>>& Sinks() const { return taken_; }

 private:
  Registry& r_;
  std::vector<std::shared_ptr<Entry>> taken_;
};

}  // namespace

int AddSink(VantrelSink sink, void* context) {
  auto e = std::make_shared<Entry>();
  e->sink = sink;
  e->context = context;
  Registry& r = TheRegistry();
  std::lock_guard<std::mutex> lock(r.mutex);
  e->id = r.nextId++;
  r.sinks.push_back(std::move(e));
  r.count.store(r.sinks.size(), std::memory_order_release);
  return r.sinks.back()->id;
}

void RemoveSink(int id) {
  Registry& r = TheRegistry();
  std::unique_lock<std::mutex> lock(r.mutex);
  auto it = std::find_if(r.sinks.begin(), r.sinks.end(),
                         [id](const std::shared_ptr<Entry>& e) { return e->id == id; });
  if (it == r.sinks.end()) return;
  std::shared_ptr<Entry> e = *it;
  r.sinks.erase(it);
  r.count.store(r.sinks.size(), std::memory_order_release);
  e->removed = true;
  // Inside a sink's call the wait could be for this very thread, or for a
  // thread that waits in turn for this one.
  auto self = std::this_thread::get_id();
  if (std::find(r.delivering.begin(), r.delivering.end(), self) != r.delivering.end()) return;
  r.callEnded.wait(lock, [&] { return e->calls == 0; });
}

bool AnySinks() { return TheRegistry().count.load(std::memory_order_acquire) != 0; }

void DeliverToSinks(const VantrelRecord& rec) {
  Registry& r = TheRegistry();
  std::vector<std::shared_ptr<Entry>> taken;
  if (r.count.load(std::memory_order_acquire) == 0) return;
  {
    std::lock_guard<std::mutex> lock(r.mutex);
    if (r.sinks.empty()) return;
    taken = r.sinks;
    r.delivering.push_back(std::this_thread::get_id());
    for (auto& e : taken) ++e->calls;
  }
  Delivery delivery(r, std::move(taken));
  for (const auto& e : delivery.Sinks())
    if (!e->removed) (void)e->sink(e->context, &rec);
}

}  // namespace vantrel
