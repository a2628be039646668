// The network provider's operations (standin/mpr.h): planned faults first,
// then the backend's areas; the thread's last provider error.
#include "core/backend.h"
#include "core/state.h"

namespace vzplat {
namespace {

struct WNetError {
  DWORD code;
  char text[kLastErrorUnits];
  char provider[kLastErrorUnits];
};
thread_local WNetError t_wnetError;

}  // namespace

void SetWNetLastError(DWORD code, const std::string& text, const std::string& provider) {
  t_wnetError.code = code;
  KeepText(t_wnetError.text, text);
  KeepText(t_wnetError.provider, provider);
}

}  // namespace vzplat

using namespace vzplat;

DWORD WNetGetProviderNameW(DWORD dwNetType, LPWSTR lpProviderName, LPDWORD lpBufferSize) {
  DWORD r = 0;
  if (Fault(Op::WNetGetProviderNameW, &r)) return r;
  return Current()->mpr->GetProviderName(dwNetType, lpProviderName, lpBufferSize);
}

DWORD WNetOpenEnumW(DWORD dwScope, DWORD dwType, DWORD dwUsage, LPNETRESOURCEW lpNetResource,
                    LPHANDLE lphEnum) {
  DWORD r = 0;
  if (Fault(Op::WNetOpenEnumW, &r)) return r;
  return Current()->mpr->OpenEnum(dwScope, dwType, dwUsage, lpNetResource, lphEnum);
}

DWORD WNetEnumResourceW(HANDLE hEnum, LPDWORD lpcCount, LPVOID lpBuffer, LPDWORD lpBufferSize) {
  DWORD r = 0;
  if (Fault(Op::WNetEnumResourceW, &r)) return r;
  return Current()->mpr->EnumResource(hEnum, lpcCount, lpBuffer, lpBufferSize);
}

DWORD WNetCloseEnum(HANDLE hEnum) {
  // A planned failure still closes the handle: only the answer differs.
  DWORD r = 0;
  bool fault = Fault(Op::WNetCloseEnum, &r);
  DWORD closed = Current()->mpr->CloseEnum(hEnum);
  return fault ? r : closed;
}

DWORD WNetGetLastErrorA(LPDWORD lpError, LPSTR lpErrorBuf, DWORD nErrorBufSize, LPSTR lpNameBuf,
                        DWORD nNameBufSize) {
  if (lpError != nullptr) *lpError = t_wnetError.code;
  CopyText(lpErrorBuf, nErrorBufSize, t_wnetError.text);
  CopyText(lpNameBuf, nNameBufSize, t_wnetError.provider);
  return NO_ERROR;
}

DWORD WNetAddConnection2W(LPNETRESOURCEW lpNetResource, LPCWSTR lpPassword, LPCWSTR lpUserName,
                          DWORD dwFlags) {
  DWORD r = 0;
  if (Fault(Op::WNetAddConnection2W, &r)) {
    SetLastError(r);
    return r;
  }
  return Current()->shares->AddConnection2(lpNetResource, lpPassword, lpUserName, dwFlags);
}

DWORD WNetCancelConnection2W(LPCWSTR lpName, DWORD dwFlags, BOOL fForce) {
  DWORD r = 0;
  if (Fault(Op::WNetCancelConnection2W, &r)) return r;
  return Current()->shares->CancelConnection2(lpName, dwFlags, fForce);
}
