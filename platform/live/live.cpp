#include "live/live.h"

namespace vzplat::live {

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
