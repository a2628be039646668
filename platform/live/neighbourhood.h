// Where the live network neighbourhood comes from: the browse service first,
// the directory where no browser answers. The browse half lives in browse.cpp,
// the directory half in the directory's own files.
#pragma once

#include <string>
#include <vector>

#include "standin/windows.h"

namespace vzplat::live {

struct ServerEntry {
  std::u16string name;
  DWORD type = 0;  // SV_TYPE_* bits
  DWORD platformId = 500;
  DWORD versionMajor = 0;
  DWORD versionMinor = 0;
  std::u16string comment;
  // False when the server's own service did not answer in time: name and
  // comment are the browse list's, the type is unknown (0).
  bool typeKnown = false;
};

// Domains and workgroups the network's browse service lists; false when no
// browser answers.
bool BrowseDomains(std::vector<std::u16string>& names);

// Servers the browse service lists for a domain or workgroup; false when no
// browser answers for it. Each server is asked for its type within
// ServerTimeout() seconds (samba.h).
bool BrowseServers(const std::u16string& domain, std::vector<ServerEntry>& servers);

}  // namespace vzplat::live
