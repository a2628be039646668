// The buffer contract of WNetEnumResourceW: NETRESOURCEW records from the
// start of the caller's buffer, their strings from its end down.
#pragma once

#include <optional>
#include <vector>

#include "core/state.h"

namespace vzplat {

struct ResourceEntry {
  std::optional<WString> name;  // lpRemoteName; none for an entry without one
  std::optional<WString> comment;
  WString provider;
  DWORD type = RESOURCETYPE_ANY;
  DWORD displayType = RESOURCEDISPLAYTYPE_GENERIC;
  DWORD usage = RESOURCEUSAGE_CONTAINER;
};

// ERROR_INVALID_PARAMETER for a count of none or 0, or a buffer of none with a size.
DWORD CheckEnumArguments(LPDWORD count, LPVOID buffer, LPDWORD bufferSize);

// Hands out entries from *next on, as many as *count asks and the buffer
// holds: NO_ERROR with *count set; ERROR_NO_MORE_ITEMS when none is left;
// ERROR_MORE_DATA with the size the next entry needs when it does not fit.
DWORD FillResources(const std::vector<ResourceEntry>& entries, size_t* next, LPDWORD count,
                    LPVOID buffer, LPDWORD bufferSize);

}  // namespace vzplat
