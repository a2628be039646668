// The network provider's operations (standin/mpr.h): planned faults first,
// then the backend's areas; the thread's last provider error.
#include "core/backend.h"
#include "core/cause.h"
#include "core/guard.h"
#include "core/state.h"

namespace vzplat {
namespace {

// One failure as a provider reports it, with both texts held in place, so reading it needs no
// allocation.
struct WNetError {
  DWORD code;
  char text[kLastErrorUnits];
  char provider[kLastErrorUnits];
};
// Zeroed when the thread starts: until SetWNetLastError runs there, WNetGetLastErrorA answers code
// 0 and empty texts.
thread_local WNetError t_wnetError;

}  // namespace

// Replaces all three parts together, so a code is never paired with the text of an earlier error.
void SetWNetLastError(DWORD code, const std::string& text, const std::string& provider) {
  t_wnetError.code = code;
  KeepText(t_wnetError.text, text);
  KeepText(t_wnetError.provider, provider);
}

}  // namespace vzplat

using namespace vzplat;

// A provider whose work fails answers as one without a network.
constexpr auto kMprFailure = Status<ERROR_NO_NETWORK>;

DWORD WNetGetProviderNameW(DWORD dwNetType, LPWSTR lpProviderName, LPDWORD lpBufferSize) {
  return Guarded(Op::WNetGetProviderNameW, kMprFailure, [&] {
    DWORD r = 0;
    if (Fault(Op::WNetGetProviderNameW, &r)) return r;
    return Current()->mpr->GetProviderName(dwNetType, lpProviderName, lpBufferSize);
  });
}

DWORD WNetOpenEnumW(DWORD dwScope, DWORD dwType, DWORD dwUsage, LPNETRESOURCEW lpNetResource,
                    LPHANDLE lphEnum) {
  return Guarded(Op::WNetOpenEnumW, kMprFailure, [&] {
    DWORD r = 0;
    if (Fault(Op::WNetOpenEnumW, &r)) return r;
    return Current()->mpr->OpenEnum(dwScope, dwType, dwUsage, lpNetResource, lphEnum);
  });
}

DWORD WNetEnumResourceW(HANDLE hEnum, LPDWORD lpcCount, LPVOID lpBuffer, LPDWORD lpBufferSize) {
  return Guarded(Op::WNetEnumResourceW, kMprFailure, [&] {
    DWORD r = 0;
    if (Fault(Op::WNetEnumResourceW, &r)) return r;
    return Current()->mpr->EnumResource(hEnum, lpcCount, lpBuffer, lpBufferSize);
  });
}

DWORD WNetCloseEnum(HANDLE hEnum) {
  // A planned failure, or a throw, comes after the close: the handle is
  // given back whatever the answer.
  return Guarded(Op::WNetCloseEnum, kMprFailure, [&] {
    DWORD closed = Current()->mpr->CloseEnum(hEnum);
    DWORD r = 0;
    return Fault(Op::WNetCloseEnum, &r) ? r : closed;
  });
}

// Takes no fault plan and is not counted, so asking for the reason of a failure cannot itself
// fail. Reading does not clear the error.
DWORD WNetGetLastErrorA(LPDWORD lpError, LPSTR lpErrorBuf, DWORD nErrorBufSize, LPSTR lpNameBuf,
                        DWORD nNameBufSize) {
  if (lpError != nullptr) *lpError = t_wnetError.code;
  CopyText(lpErrorBuf, nErrorBufSize, t_wnetError.text);
  CopyText(lpNameBuf, nNameBufSize, t_wnetError.provider);
  return NO_ERROR;
}

namespace {

// A connection's failure is also the last error.
DWORD ConnectionFailure(bool outOfMemory) {
  DWORD code = kMprFailure(outOfMemory);
  SetLastError(code);
  return code;
}

}  // namespace

DWORD WNetAddConnection2W(LPNETRESOURCEW lpNetResource, LPCWSTR lpPassword, LPCWSTR lpUserName,
                          DWORD dwFlags) {
  return Guarded(Op::WNetAddConnection2W, ConnectionFailure, [&] {
    DWORD r = 0;
    if (Fault(Op::WNetAddConnection2W, &r)) {
      SetLastError(r);
      return r;
    }
    return Current()->shares->AddConnection2(lpNetResource, lpPassword, lpUserName, dwFlags);
  });
}

DWORD WNetCancelConnection2W(LPCWSTR lpName, DWORD dwFlags, BOOL fForce) {
  return Guarded(Op::WNetCancelConnection2W, kMprFailure, [&] {
    DWORD r = 0;
    if (Fault(Op::WNetCancelConnection2W, &r)) return r;
    r = Current()->shares->CancelConnection2(lpName, dwFlags, fForce);
    // Every backend's answer when its table holds no such name: a caller that
    // ignores the code still finds what was (not) cancelled in the log.
    if (r == ERROR_NOT_CONNECTED)
      RecordCause(cause::kNoSuchConnection, "smb",
                  "no connection named " + ToUtf8(lpName) +
                      " existed, so none was cancelled (ERROR_NOT_CONNECTED, 2250)");
    return r;
  });
}
