// Network management (standin/netapi.h): planned faults first, then the
// backend's areas; the buffers handed out, each given back once.
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>

#include "core/backend.h"
#include "core/guard.h"
#include "core/state.h"

namespace vzplat {
namespace {

// The buffers handed out and not yet freed. The mutex guards the set, as one thread may free what
// another allocated.
struct NetBuffers {
  std::mutex mutex;
  std::set<void*> live;
};

// Created on first use and never deleted, so a buffer freed while the process shuts down still
// finds the set and its mutex.
NetBuffers& TheBuffers() {
  static NetBuffers* b = new NetBuffers;
  return *b;
}

}  // namespace

void* NetApiAllocate(size_t bytes) {
  void* p = std::calloc(1, bytes == 0 ? 1 : bytes);
  if (p == nullptr) return nullptr;
  NetBuffers& b = TheBuffers();
  try {
    std::lock_guard<std::mutex> lock(b.mutex);
    b.live.insert(p);
  } catch (...) {  // the buffer could not be listed: no memory either
    std::free(p);
    return nullptr;
  }
  Acquire(Resource::NetApiBuffer);
  return p;
}

}  // namespace vzplat

using namespace vzplat;

// Builds the record and its name as one block. For "amy" that is sizeof(USER_INFO_1) plus 4
// WCHARs, the terminator included. On failure *buffer is left untouched.
NET_API_STATUS vzplat::PackUserInfo1(const WString& name, DWORD privilege, DWORD flags,
                                     LPBYTE* buffer) {
  size_t bytes = sizeof(USER_INFO_1) + (name.size() + 1) * sizeof(WCHAR);
  auto* info = static_cast<USER_INFO_1*>(NetApiAllocate(bytes));
  if (info == nullptr) return ERROR_NOT_ENOUGH_MEMORY;
  auto* text = reinterpret_cast<WCHAR*>(info + 1);
  std::memcpy(text, name.c_str(), (name.size() + 1) * sizeof(WCHAR));
  // Points into the same block, so a single NetApiBufferFree gives back both record and name.
  info->usri1_name = text;
  info->usri1_priv = privilege;
  info->usri1_flags = flags;
  *buffer = reinterpret_cast<LPBYTE>(info);
  return NERR_Success;
}

NET_API_STATUS NetServerEnum(LPCWSTR servername, DWORD level, LPBYTE* bufptr, DWORD prefmaxlen,
                             LPDWORD entriesread, LPDWORD totalentries, DWORD servertype,
                             LPCWSTR domain, LPDWORD resume_handle) {
  return Guarded(Op::NetServerEnum, Status<ERROR_NO_BROWSER_SERVERS_FOUND>, [&] {
    NET_API_STATUS r = 0;
    if (Fault(Op::NetServerEnum, &r)) return r;
    return Current()->servers->ServerEnum(servername, level, bufptr, prefmaxlen, entriesread,
                                          totalentries, servertype, domain, resume_handle);
  });
}

NET_API_STATUS NetApiBufferFree(LPVOID Buffer) {
  // Freeing null succeeds and must not lower the outstanding count, as nothing was acquired for
  // it.
  if (Buffer == nullptr) return NERR_Success;
  NetBuffers& b = TheBuffers();
  {
    std::lock_guard<std::mutex> lock(b.mutex);
    // Only a pointer still in the set is freed; a second free or a foreign pointer is refused. The
    // entry goes before std::free because the heap may hand the same address to another thread at
    // once, and its new entry must survive.
    if (b.live.erase(Buffer) == 0) return ERROR_INVALID_PARAMETER;
  }
  std::free(Buffer);
  Release(Resource::NetApiBuffer);
  return NERR_Success;
}

NET_API_STATUS NetGetDCName(LPCWSTR servername, LPCWSTR domainname, LPBYTE* bufptr) {
  return Guarded(Op::NetGetDCName, Status<NERR_DCNotFound>, [&] {
    NET_API_STATUS r = 0;
    if (Fault(Op::NetGetDCName, &r)) return r;
    return Current()->accounts->GetDCName(servername, domainname, bufptr);
  });
}

NET_API_STATUS NetUserGetInfo(LPCWSTR servername, LPCWSTR username, DWORD level, LPBYTE* bufptr) {
  return Guarded(Op::NetUserGetInfo, Status<NERR_InvalidComputer>, [&] {
    NET_API_STATUS r = 0;
    if (Fault(Op::NetUserGetInfo, &r)) return r;
    return Current()->accounts->UserGetInfo(servername, username, level, bufptr);
  });
}

DWORD DsEnumerateDomainTrustsW(LPWSTR ServerName, ULONG Flags, PDS_DOMAIN_TRUSTSW* Domains,
                               PULONG DomainCount) {
  return Guarded(Op::DsEnumerateDomainTrustsW, Status<ERROR_NO_LOGON_SERVERS>, [&] {
    DWORD r = 0;
    if (Fault(Op::DsEnumerateDomainTrustsW, &r)) return r;
    return Current()->trusts->EnumerateDomainTrusts(ServerName, Flags, Domains, DomainCount);
  });
}
