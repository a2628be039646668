// Where the live network neighbourhood comes from: the browse service first,
// the directory where no browser answers. The browse half lives in
// samba/browse.cpp, the directory half and the choice between them in
// neighbourhood.cpp; mpr.cpp and servers.cpp answer from both.
#pragma once

#include <string>
#include <vector>

#include "core/servers.h"
#include "standin/windows.h"

namespace vzplat::live {

// ---- the browse service ----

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
// Setting::BrowseTimeout seconds.
bool BrowseServers(const std::u16string& domain, std::vector<ServerEntry>& servers);

// ---- the directory ----

// Whether the browse service is asked at all (VZ_PLATFORM_BROWSE=0 turns it off).
bool BrowsingOn();

struct DirectoryDomain {
  std::string netbios;
  std::string dns;  // empty for a down-level domain
};

// The computer's own domain first, then the other domains of its forest and
// the domains it trusts or that trust it, in the order of its trust records.
// On failure a Win32 code and the reason.
DWORD DirectoryDomains(std::vector<DirectoryDomain>* out, std::string* text);

// The computers of a directory domain (by NetBIOS or DNS name) as servers,
// sorted by name.
DWORD DirectoryServers(const std::string& domain, std::vector<vzplat::ServerInfo>* out,
                       std::string* text);

// The servers of a domain or workgroup: the browse list where a browser
// answers, else the domain's directory.
DWORD NeighbourhoodServers(const std::string& domain, std::vector<vzplat::ServerInfo>* out,
                           std::string* text);

}  // namespace vzplat::live
