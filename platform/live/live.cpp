/*
 * Builds the live backend by calling one factory for each area and storing the results in a new
 * Backend.
 */
#include "live/live.h"

namespace vzplat::live {

// These declarations are in no header here, so a changed factory signature must be repeated by
// hand.
std::unique_ptr<DirectoryArea> MakeDirectory();
std::unique_ptr<AccountArea> MakeAccounts();
std::unique_ptr<ResolverArea> MakeResolver();
std::unique_ptr<MprEnumArea> MakeMpr();
std::unique_ptr<ServerArea> MakeServers();
std::unique_ptr<TrustArea> MakeTrusts();
std::unique_ptr<ShareArea> MakeShares();

std::unique_ptr<Backend> MakeBackend() {
  auto b = std::make_unique<Backend>();
  b->name = "live";
  b->mpr = MakeMpr();
  b->shares = MakeShares();
  b->servers = MakeServers();
  b->trusts = MakeTrusts();
  b->directory = MakeDirectory();
  b->accounts = MakeAccounts();
  b->resolver = MakeResolver();
  return b;
}

}  // namespace vzplat::live
