// One answer of NetServerEnum at level 101: the servers of a domain that
// match the asked type, a page at a time under a resume handle.
#pragma once

#include <vector>

#include "core/state.h"

namespace vzplat {

struct ServerInfo {
  WString name;
  DWORD type = 0;  // SV_TYPE_* bits
  DWORD platformId = PLATFORM_ID_NT;
  DWORD versionMajor = 0;
  DWORD versionMinor = 0;
  WString comment;
};

// SV_TYPE_ALL asks for every server, any other value for those with one of its bits.
bool ServerTypeMatches(DWORD type, DWORD asked);

// Answers the servers from *resumeHandle on (the index of the next one): at
// most pageSize of them (0: no page limit), as many as fit prefMaxLen (at
// least one), in one buffer for NetApiBufferFree. ERROR_MORE_DATA while more
// remain (the resume handle then names the next), NERR_Success at the end.
NET_API_STATUS AnswerServers(const std::vector<const ServerInfo*>& match, size_t pageSize,
                             DWORD prefMaxLen, LPBYTE* buffer, LPDWORD entriesRead,
                             LPDWORD totalEntries, LPDWORD resumeHandle);

}  // namespace vzplat
