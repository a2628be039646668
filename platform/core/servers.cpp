#include "core/servers.h"

#include <cstring>

namespace vzplat {
namespace {

// Must agree with what AnswerServers writes per server, since the block is sized by this sum.
size_t EntryBytes(const ServerInfo& s) {
  return sizeof(SERVER_INFO_101) + (s.name.size() + 1 + s.comment.size() + 1) * sizeof(WCHAR);
}

}  // namespace

bool ServerTypeMatches(DWORD type, DWORD asked) {
  return asked == 0xFFFFFFFFu || (type & asked) != 0;
}

NET_API_STATUS AnswerServers(const std::vector<const ServerInfo*>& match, size_t pageSize,
                             DWORD prefMaxLen, LPBYTE* buffer, LPDWORD entriesRead,
                             LPDWORD totalEntries, LPDWORD resumeHandle) {
  size_t first = resumeHandle != nullptr ? *resumeHandle : 0;
  if (first >= match.size()) {
    if (resumeHandle != nullptr) *resumeHandle = 0;
    return NERR_Success;
  }
  size_t left = match.size() - first;
  size_t count = pageSize != 0 && pageSize < left ? pageSize : left;
  if (prefMaxLen != MAX_PREFERRED_LENGTH) {
    // As many entries as fit the caller's preferred length, at least one.
    size_t bytes = 0, fit = 0;
    for (; fit < count; ++fit) {
      bytes += EntryBytes(*match[first + fit]);
      if (bytes > prefMaxLen) break;
    }
    count = fit == 0 ? 1 : fit;
  }

  size_t bytes = 0;
  for (size_t i = 0; i < count; ++i) bytes += EntryBytes(*match[first + i]);
  auto* block = static_cast<BYTE*>(NetApiAllocate(bytes));
  if (block == nullptr) return ERROR_NOT_ENOUGH_MEMORY;
  auto* info = reinterpret_cast<SERVER_INFO_101*>(block);
  auto* text = reinterpret_cast<WCHAR*>(block + count * sizeof(SERVER_INFO_101));
  auto put = [&text](const WString& s) {
    WCHAR* at = text;
    std::memcpy(at, s.c_str(), (s.size() + 1) * sizeof(WCHAR));
    text += s.size() + 1;
    return at;
  };
  for (size_t i = 0; i < count; ++i) {
    const ServerInfo& s = *match[first + i];
    info[i].sv101_platform_id = s.platformId;
    info[i].sv101_name = put(s.name);
    info[i].sv101_version_major = s.versionMajor;
    info[i].sv101_version_minor = s.versionMinor;
    info[i].sv101_type = s.type;
    info[i].sv101_comment = put(s.comment);
  }
  *buffer = block;
  *entriesRead = static_cast<DWORD>(count);
  *totalEntries = static_cast<DWORD>(left);
  bool more = count < left;
  if (resumeHandle != nullptr) *resumeHandle = more ? static_cast<DWORD>(first + count) : 0;
  return more ? ERROR_MORE_DATA : NERR_Success;
}

}  // namespace vzplat
