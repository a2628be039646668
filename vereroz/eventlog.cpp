/*
 * Forwards the library's records to vantrel under one module name, narrow messages through
 * LogEventA and wide ones through LogEventW.
 */
#include "eventlog.h"

#include "vantrel.h"

namespace vz {

void RecordA(DWORD level, const char* label, const char* file, int line, const char* message) {
  LogEventA(level, "vereroz", label, file, static_cast<uint32_t>(line), message);
}

void RecordW(DWORD level, const char* label, const char* file, int line, const WCHAR* message) {
  LogEventW(level, "vereroz", label, file, static_cast<uint32_t>(line), message);
}

}  // namespace vz
