// NetServerEnum at level 101: the browse list where a browser answers, else
// the computer objects of the domain's directory, each asked whether it
// offers the file server.
#include "core/servers.h"

#include <ldap.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <map>
#include <mutex>
#include <thread>

#include "core/backend.h"
#include "live/forest.h"
#include "live/ldap/search.h"
#include "live/neighbourhood.h"
#include "live/probe.h"

namespace vzplat::live {
namespace {

// How long a resume handle can go on reading the listing its first call made; after that the
// domain is listed again.
constexpr auto kListingKept = std::chrono::seconds(60);

struct Listing {
  std::chrono::steady_clock::time_point made;
  std::vector<ServerInfo> servers;
};

class LiveServers final : public ServerArea {
 public:
  NET_API_STATUS ServerEnum(LPCWSTR, DWORD level, LPBYTE* buffer, DWORD prefMaxLen,
                            LPDWORD entriesRead, LPDWORD totalEntries, DWORD serverType,
                            LPCWSTR domain, LPDWORD resumeHandle) override {
    if (buffer == nullptr || entriesRead == nullptr || totalEntries == nullptr)
      return ERROR_INVALID_PARAMETER;
    *buffer = nullptr;
    *entriesRead = 0;
    *totalEntries = 0;
    if (level != 101) return ERROR_INVALID_LEVEL;
    std::string name = ToUtf8(domain);
    if (name.empty()) name = ComputerDomain();
    if (name.empty()) return ERROR_NO_BROWSER_SERVERS_FOUND;

    // A call that goes on from a resume handle reads the listing the first
    // call made, so that the pages fit together.
    std::vector<ServerInfo> servers;
    bool goesOn = resumeHandle != nullptr && *resumeHandle != 0;
    if (!goesOn || !Kept(name, &servers)) {
      std::string text;
      if (NeighbourhoodServers(name, &servers, &text) != ERROR_SUCCESS)
        return ERROR_NO_BROWSER_SERVERS_FOUND;
      Keep(name, servers);
    }
    std::vector<const ServerInfo*> match;
    for (const ServerInfo& s : servers)
      if (ServerTypeMatches(s.type, serverType)) match.push_back(&s);
    return AnswerServers(match, 0, prefMaxLen, buffer, entriesRead, totalEntries, resumeHandle);
  }

 private:
  bool Kept(const std::string& name, std::vector<ServerInfo>* out) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = kept_.find(LowerAscii(name));
    if (it == kept_.end() || std::chrono::steady_clock::now() - it->second.made > kListingKept)
      return false;
    *out = it->second.servers;
    return true;
  }
  void Keep(const std::string& name, const std::vector<ServerInfo>& servers) {
    std::lock_guard<std::mutex> lock(mutex_);
    kept_[LowerAscii(name)] = Listing{std::chrono::steady_clock::now(), servers};
  }

  std::mutex mutex_;
  std::map<std::string, Listing> kept_;
};

}  // namespace

std::unique_ptr<ServerArea> MakeServers() { return std::make_unique<LiveServers>(); }

}  // namespace vzplat::live
