// The backend serving the process: chosen by the composition root on first
// use, replaced whole when a test or the console chooses again.
#include <mutex>

#include "core/backend.h"
#include "core/state.h"

namespace vzplat {
namespace {

struct Selection {
  std::mutex mutex;
  std::shared_ptr<Backend> backend;
};

Selection& TheSelection() {
  static Selection* s = new Selection;
  return *s;
}

}  // namespace

std::shared_ptr<Backend> Current() {
  Selection& s = TheSelection();
  std::lock_guard<std::mutex> lock(s.mutex);
  if (!s.backend) s.backend = FirstBackend();
  return s.backend;
}

void Serve(std::unique_ptr<Backend> backend) {
  Selection& s = TheSelection();
  std::lock_guard<std::mutex> lock(s.mutex);
  ResetState();
  s.backend = std::move(backend);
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
