// The backend serving the process: chosen by the composition root on first
// use, replaced whole when a test or the console chooses again.
#include <atomic>
#include <mutex>
#include <thread>

#include "core/backend.h"
#include "core/state.h"

namespace vzplat {
namespace {

// One backend as each shard hands it out: a reference of its own per shard,
// so that threads copying it do not share one count.
struct Generation {
  std::shared_ptr<Backend> shard[kShards];
};

// A reader in Current, on its own line.
struct alignas(64) Readers {
  std::atomic<long> inside{0};
};

// Calls read the generation without the mutex (RCU-like): a new choice
// swaps the pointer, then waits until every shard has been seen without a
// reader, so none can still be copying from the old one, before dropping it.
// The old backend lives on as long as a caller holds it.
struct Selection {
  std::mutex mutex;  // choosing, first use included
  std::atomic<Generation*> current{nullptr};
  Readers readers[kShards];
};

Selection& TheSelection() {
  static Selection* s = new Selection;
  return *s;
}

// None chosen (a null backend) leaves the choice to the next first use.
Generation* Publish(Selection& s, std::shared_ptr<Backend> backend) {
  if (!backend) return s.current.exchange(nullptr);
  auto* g = new Generation;
  for (auto& slot : g->shard)
    slot = std::shared_ptr<Backend>(std::make_shared<std::shared_ptr<Backend>>(backend),
                                    backend.get());
  return s.current.exchange(g);
}

void Retire(Selection& s, Generation* old) {
  if (old == nullptr) return;
  for (Readers& r : s.readers)
    while (r.inside.load() != 0) std::this_thread::yield();
  delete old;
}

}  // namespace

std::shared_ptr<Backend> Current() {
  Selection& s = TheSelection();
  int shard = ThreadShard();
  Readers& mine = s.readers[shard];
  mine.inside.fetch_add(1);
  Generation* g = s.current.load();
  std::shared_ptr<Backend> backend;
  if (g != nullptr) backend = g->shard[shard];
  mine.inside.fetch_sub(1);
  if (backend) return backend;

  std::lock_guard<std::mutex> lock(s.mutex);
  g = s.current.load();
  if (g == nullptr) {
    Publish(s, FirstBackend());
    g = s.current.load();
  }
  return g->shard[shard];
}

void Serve(std::unique_ptr<Backend> backend) {
  Selection& s = TheSelection();
  std::lock_guard<std::mutex> lock(s.mutex);
  ResetState();
  Retire(s, Publish(s, std::move(backend)));
}

std::unique_ptr<Backend> Unserved() {
  auto b = std::make_unique<Backend>();
  b->name = "none";
  b->mpr = std::make_unique<MprEnumArea>();
  b->shares = std::make_unique<ShareArea>();
  b->servers = std::make_unique<ServerArea>();
  b->trusts = std::make_unique<TrustArea>();
  b->directory = std::make_unique<DirectoryArea>();
  b->accounts = std::make_unique<AccountArea>();
  b->resolver = std::make_unique<ResolverArea>();
  return b;
}

}  // namespace vzplat
