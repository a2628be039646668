#include "live/lookahead.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "live/settings.h"

namespace vzplat::live {
namespace {

struct Job {
  enum class State { Waiting, Queued, Running, Done, Dropped };
  std::string name;
  ResolveFn resolve = nullptr;
  std::mutex mutex;
  std::condition_variable done;
  State state = State::Waiting;
  int rc = 0;
  std::vector<uint32_t> addresses;

  // Runs the lookup unless it was taken or dropped; true when this call ran it.
  bool Run() {
    {
      std::lock_guard<std::mutex> lock(mutex);
      if (state != State::Queued && state != State::Waiting) return false;
      state = State::Running;
    }
    std::vector<uint32_t> got;
    int answer = resolve(name, &got);
    std::lock_guard<std::mutex> lock(mutex);
    rc = answer;
    addresses = std::move(got);
    state = State::Done;
    done.notify_all();
    return true;
  }
};

// What every listing's threads share: the lookups they run at once, at most
// kLookupThreads for all listings. One mutex guards this, the registry of
// listings and each listing's queue.
std::mutex g_mutex;
std::condition_variable g_slot;  // a lookup ended, or a listing is going
int g_running = 0;

std::atomic<void (*)()> g_goingHook{nullptr};

}  // namespace

// A listing's own threads, made when its lookups begin and joined before it
// goes: none is kept between listings, so none is left running in a library
// that is unloaded once its calls have returned.
struct ListedNames::Listing {
  std::thread::id thread;
  std::vector<std::shared_ptr<Job>> unused;  // in the listing's order
  bool begun = false;
  std::deque<std::shared_ptr<Job>> queue;  // begun, for the threads to take
  bool going = false;
  std::vector<std::thread> threads;

  // Takes queued lookups until none is left or the listing goes.
  void Work() {
    std::unique_lock<std::mutex> lock(g_mutex);
    for (;;) {
      g_slot.wait(lock, [this] { return going || queue.empty() || g_running < kLookupThreads; });
      if (going || queue.empty()) return;
      std::shared_ptr<Job> job = std::move(queue.front());
      queue.pop_front();
      ++g_running;
      lock.unlock();
      job->Run();
      job.reset();
      lock.lock();
      --g_running;
      g_slot.notify_all();
    }
  }

  // A thread per queued lookup, up to kLookupThreads. A thread that cannot
  // be made is done without: what no thread takes, the caller runs as asked.
  void Start(size_t jobs) {
    size_t wanted = std::min(jobs, static_cast<size_t>(kLookupThreads));
    std::vector<std::thread> made;
    try {
      while (made.size() < wanted) made.emplace_back([this] { Work(); });
    } catch (...) {
    }
    std::lock_guard<std::mutex> lock(g_mutex);
    for (auto& t : made) threads.push_back(std::move(t));
  }
};

namespace {

std::vector<std::shared_ptr<ListedNames::Listing>> g_listings;  // latest last

}  // namespace

ListedNames::ListedNames(std::vector<std::string> names) {
  // Switched off, nothing is registered: every name goes to the resolver as
  // asked, one after the other.
  if (!On(Setting::Lookahead)) return;
  listing_ = std::make_shared<Listing>();
  listing_->thread = std::this_thread::get_id();
  for (auto& n : names) {
    auto job = std::make_shared<Job>();
    job->name = std::move(n);
    listing_->unused.push_back(std::move(job));
  }
  std::lock_guard<std::mutex> lock(g_mutex);
  g_listings.push_back(listing_);
}

// Waits for the lookups under way (a lookup cannot be cancelled: at most one
// lookup's time, as all of them run at once); those not begun are dropped.
ListedNames::~ListedNames() {
  if (!listing_) return;
  std::vector<std::shared_ptr<Job>> unused;
  std::vector<std::thread> threads;
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_listings.erase(std::find(g_listings.begin(), g_listings.end(), listing_));
    unused.swap(listing_->unused);
    listing_->queue.clear();
    listing_->going = true;
    threads.swap(listing_->threads);
  }
  g_slot.notify_all();
  for (auto& job : unused) {
    std::lock_guard<std::mutex> lock(job->mutex);
    if (job->state == Job::State::Queued || job->state == Job::State::Waiting)
      job->state = Job::State::Dropped;
  }
  if (auto hook = g_goingHook.load()) hook();
  for (auto& t : threads) t.join();
}

bool AnswerListed(const std::string& name, ResolveFn resolve, int* rc,
                  std::vector<uint32_t>* addresses) {
  std::shared_ptr<Job> job;
  ListedNames::Listing* begin = nullptr;
  size_t begun = 0;
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    auto self = std::this_thread::get_id();
    for (auto l = g_listings.rbegin(); l != g_listings.rend() && !job; ++l) {
      if ((*l)->thread != self) continue;
      auto& unused = (*l)->unused;
      auto it = std::find_if(unused.begin(), unused.end(),
                             [&](const std::shared_ptr<Job>& j) { return j->name == name; });
      if (it == unused.end()) continue;
      job = *it;
      unused.erase(it);
      if (!(*l)->begun) {
        (*l)->begun = true;
        for (auto& j : unused) {
          j->resolve = resolve;
          j->state = Job::State::Queued;
          (*l)->queue.push_back(j);
        }
        begin = l->get();
        begun = unused.size();
      }
    }
    if (!job) return false;
    if (job->resolve == nullptr) job->resolve = resolve;
  }
  // The listing is this thread's: it cannot go while this call runs.
  if (begun > 0) begin->Start(begun);
  // Not begun yet (this one, or queued behind others): this thread runs it.
  job->Run();
  std::unique_lock<std::mutex> lock(job->mutex);
  job->done.wait(lock, [&] { return job->state == Job::State::Done; });
  *rc = job->rc;
  *addresses = job->addresses;
  return true;
}

void SetListingGoingHook(void (*hook)()) { g_goingHook = hook; }

}  // namespace vzplat::live
