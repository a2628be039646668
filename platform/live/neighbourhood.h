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

// How a browse call that listed nothing ended: no browser answered (none
// found, or none in time), or one answered and refused the anonymous
// session or listing the platform browses with.
enum class Browsed { NoAnswer, Refused };

// What a failed listing's errno says of the browse service.
Browsed BrowsedOf(int error);

// Domains and workgroups the network's browse service lists; false when no
// browser answers, with how it ended in *how (when given).
bool BrowseDomains(std::vector<std::u16string>& names, Browsed* how = nullptr);

// Servers the browse service lists for a domain or workgroup; false when no
// browser answers for it, with how it ended in *how (when given). Each
// server is asked for its type within Setting::BrowseTimeout seconds; a
// server whose service refuses the anonymous question is stated
// (anonymous-refused).
bool BrowseServers(const std::u16string& domain, std::vector<ServerEntry>& servers,
                   Browsed* how = nullptr);

// The stated cause of a browse call that listed nothing: no-browse-answer
// or browse-refused, naming what was asked (the network's list, or that of
// a domain or workgroup), then what more is known.
void StateBrowsed(Browsed how, const std::string& asked, const std::string& more = "");

// The platform's text of the failure of a listing of domains: what the
// browse service did, then the directory's reason, in at most `most` bytes
// (the provider's error buffer): a reason that does not fit whole is left
// to the platform's records, never cut.
std::string DomainsFailureText(Browsed how, const std::string& reason, size_t most);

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
// answers, else the domain's directory. A failure of both is stated:
// browse-refused, no-ticket, no-such-domain or no-browse-answer.
DWORD NeighbourhoodServers(const std::string& domain, std::vector<vzplat::ServerInfo>* out,
                           std::string* text);

}  // namespace vzplat::live
