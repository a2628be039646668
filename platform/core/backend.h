// A backend serves the platform operations, grouped by area. Each area's base
// class answers as a machine without that service would; the simulation and
// the live backend override what they provide.
//
// The dispatcher has already answered planned faults and counted the call;
// a method sees only the calls it is to serve. Whatever a method (or a
// method of a directory object it hands out) throws, the dispatcher's guard
// turns into the operation's failure; what the method took before it threw
// must be held by owners, so that the throw gives it back. Several threads may call any
// method at once, on one area or across areas; what is per thread (the last
// errors, the identity a thread runs as, the resolver's entry) is the calling
// thread's. Buffers handed out come from NetApiAllocate, strings from
// AllocBstr, and every open handle, reference or token is counted
// (vzplatform/control.h's Resource) until it goes back.
#pragma once

#include <memory>
#include <string>

#include "standin/windows.h"

namespace vzplat {

struct MprEnumArea {
  virtual ~MprEnumArea() = default;
  // The name of the provider of netType's network (its high word) into name:
  // NO_ERROR; ERROR_MORE_DATA with the units needed (terminator included) in
  // *size; ERROR_INVALID_PARAMETER without size; ERROR_NO_NETWORK (base).
  virtual DWORD GetProviderName(DWORD netType, LPWSTR name, LPDWORD size);
  // Opens an enumeration of container's children (null or naming nothing:
  // the top) that match type and usage: NO_ERROR with a handle for
  // EnumResource, counted as EnumHandle until CloseEnum. On failure *handle is
  // null: ERROR_NOT_CONTAINER, ERROR_BAD_NET_NAME, ERROR_NO_NETWORK (base), ...
  virtual DWORD OpenEnum(DWORD scope, DWORD type, DWORD usage, const NETRESOURCEW* container,
                         LPHANDLE handle);
  // The next entries of an open handle into the caller's buffer, as
  // FillResources (core/resources.h) packs them: NO_ERROR with *count set,
  // ERROR_NO_MORE_ITEMS, ERROR_MORE_DATA with the size needed;
  // ERROR_INVALID_HANDLE for a handle this area did not open (base: all).
  virtual DWORD EnumResource(HANDLE handle, LPDWORD count, LPVOID buffer, LPDWORD bufferSize);
  // Gives an open handle back (no longer counted), also when it answers a
  // failure; ERROR_INVALID_HANDLE for one this area did not open (base: all).
  virtual DWORD CloseEnum(HANDLE handle);
};

struct ShareArea {
  virtual ~ShareArea() = default;
  // Connects this process to the share \\server\share of resource->lpRemoteName
  // with the credentials given (null user: the process's own): NO_ERROR, held
  // until CancelConnection2. A failure's code (ERROR_BAD_NETPATH,
  // ERROR_LOGON_FAILURE, ERROR_NO_NETWORK (base), ...) is also the last error.
  virtual DWORD AddConnection2(const NETRESOURCEW* resource, LPCWSTR password, LPCWSTR user,
                               DWORD flags);
  // Ends the connection name names (its remote name or local device, as
  // NamesConnection decides): NO_ERROR; ERROR_NOT_CONNECTED when none does,
  // ERROR_INVALID_PARAMETER for no name.
  virtual DWORD CancelConnection2(LPCWSTR name, DWORD flags, BOOL force);
};

struct ServerArea {
  virtual ~ServerArea() = default;
  // The servers of domain (null: this machine's) whose type matches
  // serverType, as AnswerServers (core/servers.h) pages them in one buffer
  // for NetApiBufferFree: NERR_Success or ERROR_MORE_DATA. On failure the
  // buffer is null and the counts 0: ERROR_NO_BROWSER_SERVERS_FOUND (base), ...
  virtual NET_API_STATUS ServerEnum(LPCWSTR server, DWORD level, LPBYTE* buffer, DWORD prefMaxLen,
                                    LPDWORD entriesRead, LPDWORD totalEntries, DWORD serverType,
                                    LPCWSTR domain, LPDWORD resumeHandle);
};

struct TrustArea {
  virtual ~TrustArea() = default;
  // The domains of this machine's forest and trusts that carry a bit of
  // flags, as AnswerTrusts (core/trusts.h) packs them in one buffer for
  // NetApiBufferFree: ERROR_SUCCESS. On failure *domains is null and *count 0:
  // ERROR_INVALID_FLAGS, ERROR_NO_LOGON_SERVERS (base), ...
  virtual DWORD EnumerateDomainTrusts(LPWSTR server, ULONG flags, PDS_DOMAIN_TRUSTSW* domains,
                                      PULONG count);
};

struct DirectoryArea {
  virtual ~DirectoryArea() = default;
  // Binds the object at the LDAP path with the credentials given (both null:
  // the thread's own identity) and answers S_OK with a new reference viewed as
  // riid, to Release; the extended error is cleared. On failure *object is
  // null and the HRESULT's code is left for ADsGetLastError
  // (E_ADS_BAD_PATHNAME, ERROR_DS_SERVER_DOWN (base), ERROR_LOGON_FAILURE, ...).
  virtual HRESULT OpenObject(LPCWSTR path, LPCWSTR user, LPCWSTR password, DWORD flags, REFIID riid,
                             void** object);
  // OpenObject as the calling thread's identity (the base calls OpenObject
  // with no credentials).
  virtual HRESULT GetObjectAsThread(LPCWSTR path, REFIID riid, void** object);
};

struct AccountArea {
  virtual ~AccountArea() = default;
  // Checks the account's password and its right to this logonType: TRUE with
  // a token, counted as Token until CloseToken. FALSE leaves *token null and
  // the code as the last error: ERROR_LOGON_FAILURE,
  // ERROR_LOGON_TYPE_NOT_GRANTED, ERROR_NO_LOGON_SERVERS (base), ...
  virtual BOOL LogonUser(LPCWSTR user, LPCWSTR domain, LPCWSTR password, DWORD logonType,
                         DWORD provider, PHANDLE token);
  // The calling thread runs as token's account until Revert (counted once
  // per thread as Impersonation): TRUE; FALSE with ERROR_INVALID_HANDLE as
  // the last error for a token this area did not hand out (base: all).
  virtual BOOL Impersonate(HANDLE token);
  // The calling thread runs as itself again: TRUE, also when it was not
  // impersonating.
  virtual BOOL Revert();
  // Closes a token this area handed out (no longer counted; a thread running
  // as it keeps doing so): TRUE; FALSE, setting no error, for any other handle.
  virtual BOOL CloseToken(HANDLE token);
  // The name of a controller of domain (null or empty: this machine's) as
  // "\\NAME" in a buffer for NetApiBufferFree: NERR_Success. On failure
  // *buffer is null: NERR_DCNotFound (base), ERROR_NOT_ENOUGH_MEMORY, ...
  virtual NET_API_STATUS GetDCName(LPCWSTR server, LPCWSTR domain, LPBYTE* buffer);
  // The account as server knows it, asked as the calling thread's identity:
  // NERR_Success with USER_INFO_1 (level 1 only) from PackUserInfo1. On
  // failure *buffer is null: ERROR_INVALID_LEVEL, NERR_UserNotFound,
  // ERROR_ACCESS_DENIED, ERROR_BAD_NETPATH, NERR_InvalidComputer (base), ...
  virtual NET_API_STATUS UserGetInfo(LPCWSTR server, LPCWSTR user, DWORD level, LPBYTE* buffer);
  // The name of the account the calling thread runs as, in format, as
  // AnswerName writes it (ERROR_MORE_DATA with the units needed); FALSE with
  // ERROR_NONE_MAPPED when the account has no such name. The base answers the
  // machine's own local account, which has a name in NameSamCompatible only.
  virtual BOOLEAN GetUserNameEx(EXTENDED_NAME_FORMAT format, LPWSTR buffer, PULONG size);
};

struct ResolverArea {
  virtual ~ResolverArea() = default;
  // The host's IPv4 addresses as a host entry owned by the area, valid on the
  // calling thread until its next lookup; null with the error for
  // WSAGetLastError in *error: WSAHOST_NOT_FOUND (base), WSANO_DATA,
  // WSATRY_AGAIN. A backend states each miss of a name (RecordUnresolved,
  // core/unresolved.h): the listing that leaves its computer out names it.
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
