// A backend serves the platform operations, grouped by area. Each area's base
// class answers as a machine without that service would; the simulation and
// the live backend override what they provide.
#pragma once

#include <memory>
#include <string>

#include "standin/windows.h"

namespace vzplat {

struct MprEnumArea {
  virtual ~MprEnumArea() = default;
  virtual DWORD GetProviderName(DWORD netType, LPWSTR name, LPDWORD size);
  virtual DWORD OpenEnum(DWORD scope, DWORD type, DWORD usage, const NETRESOURCEW* container,
                         LPHANDLE handle);
  virtual DWORD EnumResource(HANDLE handle, LPDWORD count, LPVOID buffer, LPDWORD bufferSize);
  virtual DWORD CloseEnum(HANDLE handle);
};

struct ShareArea {
  virtual ~ShareArea() = default;
  virtual DWORD AddConnection2(const NETRESOURCEW* resource, LPCWSTR password, LPCWSTR user,
                               DWORD flags);
  virtual DWORD CancelConnection2(LPCWSTR name, DWORD flags, BOOL force);
};

struct ServerArea {
  virtual ~ServerArea() = default;
  virtual NET_API_STATUS ServerEnum(LPCWSTR server, DWORD level, LPBYTE* buffer, DWORD prefMaxLen,
                                    LPDWORD entriesRead, LPDWORD totalEntries, DWORD serverType,
                                    LPCWSTR domain, LPDWORD resumeHandle);
};

struct TrustArea {
  virtual ~TrustArea() = default;
  virtual DWORD EnumerateDomainTrusts(LPWSTR server, ULONG flags, PDS_DOMAIN_TRUSTSW* domains,
                                      PULONG count);
};

struct DirectoryArea {
  virtual ~DirectoryArea() = default;
  virtual HRESULT OpenObject(LPCWSTR path, LPCWSTR user, LPCWSTR password, DWORD flags, REFIID riid,
                             void** object);
  virtual HRESULT GetObjectAsThread(LPCWSTR path, REFIID riid, void** object);
};

struct AccountArea {
  virtual ~AccountArea() = default;
  virtual BOOL LogonUser(LPCWSTR user, LPCWSTR domain, LPCWSTR password, DWORD logonType,
                         DWORD provider, PHANDLE token);
  virtual BOOL Impersonate(HANDLE token);
  virtual BOOL Revert();
  // Closes a token; false when the handle is none of this area's.
  virtual BOOL CloseToken(HANDLE token);
  virtual NET_API_STATUS GetDCName(LPCWSTR server, LPCWSTR domain, LPBYTE* buffer);
  virtual NET_API_STATUS UserGetInfo(LPCWSTR server, LPCWSTR user, DWORD level, LPBYTE* buffer);
  // The name of the account the calling thread runs as; the base answers the
  // machine's own local account, which has a name in NameSamCompatible only.
  virtual BOOLEAN GetUserNameEx(EXTENDED_NAME_FORMAT format, LPWSTR buffer, PULONG size);
};

struct ResolverArea {
  virtual ~ResolverArea() = default;
  // Answers the host entry (owned by the area, valid on this thread until its
  // next lookup) or null with the error for WSAGetLastError.
  virtual hostent* GetHostByName(const char* name, int* error);
};

struct Backend {
  const char* name = "";  // a literal: it outlives every backend
  std::unique_ptr<MprEnumArea> mpr;
  std::unique_ptr<ShareArea> shares;
  std::unique_ptr<ServerArea> servers;
  std::unique_ptr<TrustArea> trusts;
  std::unique_ptr<DirectoryArea> directory;
  std::unique_ptr<AccountArea> accounts;
  std::unique_ptr<ResolverArea> resolver;
};

// The backend serving this process (chosen on first use). Each caller holds
// its own reference for as long as it uses the backend, so a network loaded
// on another thread meanwhile replaces it without pulling it from under a
// call in progress.
std::shared_ptr<Backend> Current();

// Makes backend serve the process from now on, with planned faults and
// resource counters reset; calls in progress keep the one they hold.
void Serve(std::unique_ptr<Backend> backend);

// A machine without the network's services: every area is its base class.
std::unique_ptr<Backend> Unserved();

// The backend a process starts with. Defined by the composition root, the
// one place that knows the backends; Current calls it once, under its lock.
std::unique_ptr<Backend> FirstBackend();

}  // namespace vzplat
