// Process and text services (standin/kernel.h): the thread's last error,
// handles, the narrow conversion and the library's counted heap.
#include <cstring>

#include "core/backend.h"
#include "core/guard.h"
#include "core/state.h"

using namespace vzplat;

namespace {
// Starts at 0 in each thread. The success paths here leave it alone, so an old code stays until
// the next failure.
thread_local DWORD t_lastError = 0;
}  // namespace

DWORD GetLastError() { return t_lastError; }
void SetLastError(DWORD dwErrCode) { t_lastError = dwErrCode; }

BOOL CloseHandle(HANDLE hObject) {
  return Guarded(Op::CloseHandle, LastError<BOOL, ERROR_INVALID_HANDLE>, [hObject] {
    CountCall(Op::CloseHandle);
    if (Current()->accounts->CloseToken(hObject)) return TRUE;
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  });
}

namespace {

// The stand-in's ANSI code page is UTF-8.
int ToNarrow(LPCWSTR src, int cchWide, LPSTR dst, int cbMulti, LPBOOL usedDefault) {
  DWORD r = 0;
  if (Fault(Op::WideCharToMultiByte, &r)) {
    SetLastError(r);
    return 0;
  }
  if (usedDefault != nullptr) *usedDefault = FALSE;
  if (src == nullptr || cbMulti < 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  size_t units = 0;
  bool withTerminator = cchWide < 0;
  if (withTerminator)
    while (src[units] != 0) ++units;
  else
    units = static_cast<size_t>(cchWide);
  std::string out = utf::ToUtf8(src, units);
  size_t need = out.size() + (withTerminator ? 1 : 0);
  if (cbMulti == 0) return static_cast<int>(need);
  if (dst == nullptr || need > static_cast<size_t>(cbMulti)) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  std::memcpy(dst, out.data(), out.size());
  if (withTerminator) dst[out.size()] = 0;
  return static_cast<int>(need);
}

}  // namespace

int WideCharToMultiByte(UINT, DWORD, LPCWSTR src, int cchWide, LPSTR dst, int cbMulti, LPCSTR,
                        LPBOOL usedDefault) {
  return Guarded(Op::WideCharToMultiByte, LastError<int, ERROR_INVALID_PARAMETER>,
                 [&] { return ToNarrow(src, cchWide, dst, cbMulti, usedDefault); });
}

// On false nothing was acquired, so no StandinHeapRelease may follow.
bool StandinHeapAcquire() {
  if (!TakeAllocation()) return false;
  Acquire(Resource::LibraryHeap);
  return true;
}

void StandinHeapRelease() { Release(Resource::LibraryHeap); }
