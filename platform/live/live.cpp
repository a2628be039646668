#include "live/live.h"

namespace vzplat::live {

std::unique_ptr<Backend> MakeBackend() {
  auto b = std::make_unique<Backend>();
  b->name = "live";
  b->mpr = std::make_unique<MprEnumArea>();
  b->shares = std::make_unique<ShareArea>();
  b->servers = std::make_unique<ServerArea>();
  b->trusts = std::make_unique<TrustArea>();
  b->directory = std::make_unique<DirectoryArea>();
  b->accounts = std::make_unique<AccountArea>();
  b->resolver = std::make_unique<ResolverArea>();
  return b;
}

}  // namespace vzplat::live
