#include "core/resources.h"

#include <cstring>

namespace vzplat {
namespace {

size_t StringBytes(const std::optional<WString>& s) {
  return s ? (s->size() + 1) * sizeof(WCHAR) : 0;
}

size_t RecordBytes(const ResourceEntry& e) {
  return sizeof(NETRESOURCEW) + StringBytes(e.name) + StringBytes(e.comment) +
         StringBytes(e.provider);
}

// Moves *strings down by the string's size and copies it there. It does not check for room;
// FillResources does so first.
LPWSTR Place(unsigned char* base, size_t* strings, const WString& s) {
  size_t bytes = (s.size() + 1) * sizeof(WCHAR);
  *strings -= bytes;
  std::memcpy(base + *strings, s.c_str(), bytes);
  return reinterpret_cast<LPWSTR>(base + *strings);
}

}  // namespace

DWORD CheckEnumArguments(LPDWORD count, LPVOID buffer, LPDWORD bufferSize) {
  if (count == nullptr || bufferSize == nullptr || *count == 0) return ERROR_INVALID_PARAMETER;
  if (buffer == nullptr && *bufferSize != 0) return ERROR_INVALID_PARAMETER;
  return NO_ERROR;
}

DWORD FillResources(const std::vector<ResourceEntry>& entries, size_t* next, LPDWORD count,
                    LPVOID buffer, LPDWORD bufferSize) {
  if (*next >= entries.size()) return ERROR_NO_MORE_ITEMS;
  auto* base = static_cast<unsigned char*>(buffer);
  size_t records = 0;
  size_t strings = *bufferSize & ~static_cast<size_t>(sizeof(WCHAR) - 1);
  DWORD n = 0;
  while (n < *count && *next < entries.size()) {
    const ResourceEntry& entry = entries[*next];
    if (records + RecordBytes(entry) > strings) break;
    NETRESOURCEW r{};
    r.dwScope = RESOURCE_GLOBALNET;
    r.dwType = entry.type;
    r.dwDisplayType = entry.displayType;
    r.dwUsage = entry.usage;
    r.lpRemoteName = entry.name ? Place(base, &strings, *entry.name) : nullptr;
    r.lpComment = entry.comment ? Place(base, &strings, *entry.comment) : nullptr;
    r.lpProvider = Place(base, &strings, entry.provider);
    std::memcpy(base + records, &r, sizeof r);
    records += sizeof r;
    ++n;
    ++*next;
  }
  if (n == 0) {
    *bufferSize = static_cast<DWORD>(RecordBytes(entries[*next]));
    return ERROR_MORE_DATA;
  }
  *count = n;
  return NO_ERROR;
}

}  // namespace vzplat
