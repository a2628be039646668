// The directory's half of the live network neighbourhood: what the
// directory of the computer's domain shows where no browser answers.
#pragma once

#include <string>
#include <vector>

#include "core/servers.h"
#include "live/neighbourhood.h"

namespace vzplat::live {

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
DWORD DirectoryServers(const std::string& domain, std::vector<ServerInfo>* out, std::string* text);

// The servers of a domain or workgroup: the browse list where a browser
// answers, else the domain's directory.
DWORD NeighbourhoodServers(const std::string& domain, std::vector<ServerInfo>* out,
                           std::string* text);

}  // namespace vzplat::live
