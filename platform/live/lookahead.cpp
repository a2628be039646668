#include "live/lookahead.h"

#include <algorithm>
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

// The shared threads, made as first needed and kept for the process (they
// wait for work; nothing is left to them when the process ends).
class Pool {
 public:
  void Add(std::vector<std::shared_ptr<Job>> jobs) {
    size_t added = jobs.size();
    {
      std::lock_guard<std::mutex> lock(mutex_);
      for (auto& j : jobs) queue_.push_back(std::move(j));
      while (threads_ < kLookupThreads && threads_ < static_cast<int>(queue_.size()) + busy_) {
        ++threads_;
        std::thread([this] { Work(); }).detach();
      }
    }
    // A thread woken per job, not every waiting one for each listing.
    for (size_t i = 0; i < added && i < static_cast<size_t>(kLookupThreads); ++i)
      work_.notify_one();
  }

 private:
  void Work() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      work_.wait(lock, [this] { return !queue_.empty(); });
      std::shared_ptr<Job> job = std::move(queue_.front());
      queue_.pop_front();
      ++busy_;
      lock.unlock();
      job->Run();
      job.reset();
      lock.lock();
      --busy_;
    }
  }
  std::mutex mutex_;
  std::condition_variable work_;
  std::deque<std::shared_ptr<Job>> queue_;
  int threads_ = 0;
  int busy_ = 0;
};

Pool& ThePool() {
  static Pool* pool = new Pool;  // its threads outlive every static destructor
  return *pool;
}

}  // namespace

struct ListedNames::Listing {
  std::thread::id thread;
  std::vector<std::shared_ptr<Job>> unused;  // in the listing's order
  bool begun = false;
};

namespace {

std::mutex g_mutex;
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

ListedNames::~ListedNames() {
  if (!listing_) return;
  std::vector<std::shared_ptr<Job>> unused;
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_listings.erase(std::find(g_listings.begin(), g_listings.end(), listing_));
    unused.swap(listing_->unused);
  }
  for (auto& job : unused) {
    std::lock_guard<std::mutex> lock(job->mutex);
    if (job->state == Job::State::Queued || job->state == Job::State::Waiting)
      job->state = Job::State::Dropped;
  }
}

bool AnswerListed(const std::string& name, ResolveFn resolve, int* rc,
                  std::vector<uint32_t>* addresses) {
  std::shared_ptr<Job> job;
  std::vector<std::shared_ptr<Job>> begin;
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
          begin.push_back(j);
        }
      }
    }
    if (!job) return false;
    if (job->resolve == nullptr) job->resolve = resolve;
  }
  if (!begin.empty()) ThePool().Add(std::move(begin));
  // Not begun yet (this one, or queued behind others): this thread runs it.
  job->Run();
  std::unique_lock<std::mutex> lock(job->mutex);
  job->done.wait(lock, [&] { return job->state == Job::State::Done; });
  *rc = job->rc;
  *addresses = job->addresses;
  return true;
}

}  // namespace vzplat::live
