// Windows Sockets (standin/winsock.h): start-up depth, the resolver and the
// thread's last sockets error.
#include "core/backend.h"
#include "core/guard.h"
#include "core/state.h"

namespace vzplat {
namespace {
thread_local int t_wsaError = 0;
}  // namespace

void SetWsaLastError(int code) { t_wsaError = code; }

}  // namespace vzplat

using namespace vzplat;

namespace {

// Neither start-up nor a lookup has an out-of-memory answer: each fails as
// its own failure says.
int StartupFailure(bool) { return WSASYSNOTREADY; }
hostent* LookupFailure(bool) {
  SetWsaLastError(WSANO_RECOVERY);
  return nullptr;
}

hostent* Lookup(const char* name) {
  int r = 0;
  if (Fault(Op::gethostbyname, &r)) {
    SetWsaLastError(r);
    return nullptr;
  }
  if (Outstanding(Resource::SocketsInit) <= 0) {
    SetWsaLastError(WSANOTINITIALISED);
    return nullptr;
  }
  int error = 0;
  hostent* h = Current()->resolver->GetHostByName(name, &error);
  if (h == nullptr) SetWsaLastError(error);
  return h;
}

}  // namespace

int WSAStartup(WORD wVersionRequested, LPWSADATA lpWSAData) {
  return Guarded(Op::WSAStartup, StartupFailure, [&] {
    int r = 0;
    if (Fault(Op::WSAStartup, &r)) return r;
    if (lpWSAData == nullptr) return WSAVERNOTSUPPORTED;
    if ((wVersionRequested & 0xFF) < 2) return WSAVERNOTSUPPORTED;
    *lpWSAData = WSADATA{};
    lpWSAData->wVersion = 0x0202;
    lpWSAData->wHighVersion = 0x0202;
    Acquire(Resource::SocketsInit);
    return 0;
  });
}

int WSACleanup() {
  CountCall(Op::WSACleanup);
  if (Outstanding(Resource::SocketsInit) <= 0) {
    SetWsaLastError(WSANOTINITIALISED);
    return -1;
  }
  Release(Resource::SocketsInit);
  return 0;
}

hostent* gethostbyname(const char* name) {
  return Guarded(Op::gethostbyname, LookupFailure, [name] { return Lookup(name); });
}

int WSAGetLastError() { return t_wsaError; }
