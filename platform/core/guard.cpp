// What the guard writes when an operation's work threw something other than
// exhausted memory, and the answers it shares between operations.
#include "core/guard.h"

#include <cstdio>

#include "core/state.h"
#include "vantrel.h"

namespace vzplat {

void RecordThrown(Op op, const char* what) noexcept {
  char message[512];
  std::snprintf(message, sizeof message, "%s let an exception out (%s); it answers its failure",
                OpName(op), what != nullptr ? what : "not a std::exception");
  LogEventA(VANTREL_LEVEL_ERROR, "vzplatform", OpName(op), __FILE__, __LINE__, message);
}

HRESULT ComFailure(bool outOfMemory) { return outOfMemory ? E_OUTOFMEMORY : E_FAIL; }

HRESULT DirectoryFailure(bool outOfMemory) {
  HRESULT hr = ComFailure(outOfMemory);
  SetAdsLastErrorCode(HRESULT_FACILITY(hr) == FACILITY_WIN32 ? HRESULT_CODE(hr)
                                                             : static_cast<DWORD>(hr));
  return hr;
}

}  // namespace vzplat
