// A server's own description from its server service (srvsvc, level 101),
// through Samba's libnetapi. Kept apart from the platform's declarations:
// libnetapi's header declares the Windows names itself.
#pragma once

#include <cstdint>
#include <string>

namespace vzplat::live {

struct ServiceInfo {
  uint32_t platformId = 0;
  uint32_t versionMajor = 0;
  uint32_t versionMinor = 0;
  uint32_t type = 0;
  std::string comment;
};

// Asks the server anonymously; false when it does not answer or refuses.
// Callers hold SambaLock().
bool QueryServerInfo(const std::string& server, ServiceInfo* info);

}  // namespace vzplat::live
