#include "live/live.h"

namespace vzplat::live {

std::unique_ptr<DirectoryArea> MakeDirectory();
std::unique_ptr<AccountArea> MakeAccounts();
std::unique_ptr<ResolverArea> MakeResolver();
std::unique_ptr<ShareArea> MakeShares();

std::unique_ptr<Backend> MakeBackend() {
  auto b = std::make_unique<Backend>();
  b->name = "live";
  b->mpr = std::make_unique<MprEnumArea>();
  b->shares = MakeShares();
  b->servers = std::make_unique<ServerArea>();
  b->trusts = std::make_unique<TrustArea>();
  b->directory = MakeDirectory();
  b->accounts = MakeAccounts();
  b->resolver = MakeResolver();
  return b;
}

}  // namespace vzplat::live
