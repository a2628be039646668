// The live backend: real protocol libraries behind the platform operations.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "core/backend.h"

namespace vzplat::live {

std::unique_ptr<Backend> MakeBackend();

// One factory for each area, in the area's own file.
std::unique_ptr<AccountArea> MakeAccounts();
std::unique_ptr<DirectoryArea> MakeDirectory();
std::unique_ptr<MprEnumArea> MakeMpr();
std::unique_ptr<ResolverArea> MakeResolver();
std::unique_ptr<ServerArea> MakeServers();
std::unique_ptr<ShareArea> MakeShares();
std::unique_ptr<TrustArea> MakeTrusts();

// LDAP requests sent by this process so far (for measurements).
long RoundTrips();

// LDAP connections: made so far, handed out again from the idle ones, open
// now (in use or idle), idle now.
struct ConnectionCounts {
  long made = 0;
  long reused = 0;
  long open = 0;
  long idle = 0;
};
ConnectionCounts Connections();
// Closes every idle connection.
void CloseIdleConnections();
// Remote names of the share connections this process holds, in the order
// they were made.
std::vector<std::string> OpenShareConnections();

}  // namespace vzplat::live
