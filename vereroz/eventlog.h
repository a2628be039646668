// Records through vantrel: the levels and one helper for each record form.
#pragma once

#include "winapi.h"

namespace vz {

constexpr DWORD LOG_ERROR = 1;
constexpr DWORD LOG_INFO = 2;
constexpr DWORD LOG_WARNING = 4;

// Every record of the library carries module "vereroz".
void RecordA(DWORD level, const char* label, const char* file, int line, const char* message);
void RecordW(DWORD level, const char* label, const char* file, int line, const WCHAR* message);

}  // namespace vz

// The call site's own file name and line go into the record.
#define VZ_LOGA(level, label, message) \
  ::vz::RecordA((level), (label), __FILE_NAME__, __LINE__, (message))
#define VZ_LOGW(level, label, message) \
  ::vz::RecordW((level), (label), __FILE_NAME__, __LINE__, (message))
