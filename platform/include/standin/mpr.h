#pragma once
#include "types.h"

struct NETRESOURCEW {
  DWORD dwScope;
  DWORD dwType;
  DWORD dwDisplayType;
  DWORD dwUsage;
  LPWSTR lpLocalName;
  LPWSTR lpRemoteName;
  LPWSTR lpComment;
  LPWSTR lpProvider;
};
typedef NETRESOURCEW* LPNETRESOURCEW;

constexpr DWORD RESOURCE_CONNECTED = 1;
constexpr DWORD RESOURCE_GLOBALNET = 2;
constexpr DWORD RESOURCE_REMEMBERED = 3;
constexpr DWORD RESOURCETYPE_ANY = 0;
constexpr DWORD RESOURCETYPE_DISK = 1;
constexpr DWORD RESOURCETYPE_PRINT = 2;
constexpr DWORD RESOURCEUSAGE_CONNECTABLE = 1;
constexpr DWORD RESOURCEUSAGE_CONTAINER = 2;
constexpr DWORD RESOURCEDISPLAYTYPE_GENERIC = 0;
constexpr DWORD RESOURCEDISPLAYTYPE_DOMAIN = 1;
constexpr DWORD RESOURCEDISPLAYTYPE_SERVER = 2;
constexpr DWORD RESOURCEDISPLAYTYPE_SHARE = 3;
constexpr DWORD RESOURCEDISPLAYTYPE_FILE = 4;
constexpr DWORD RESOURCEDISPLAYTYPE_GROUP = 5;
constexpr DWORD RESOURCEDISPLAYTYPE_NETWORK = 6;
constexpr DWORD RESOURCEDISPLAYTYPE_ROOT = 7;
constexpr DWORD RESOURCEDISPLAYTYPE_SHAREADMIN = 8;
constexpr DWORD RESOURCEDISPLAYTYPE_DIRECTORY = 9;
constexpr DWORD RESOURCEDISPLAYTYPE_TREE = 10;
constexpr DWORD RESOURCEDISPLAYTYPE_NDSCONTAINER = 11;
constexpr DWORD WNNC_NET_LANMAN = 0x00020000;
constexpr DWORD ERROR_BAD_PROVIDER = 1204;
constexpr DWORD ERROR_NOT_CONTAINER = 1207;
constexpr DWORD CONNECT_UPDATE_PROFILE = 1;

// Each operation answers NO_ERROR or a Win32 code; a code planned for it
// answers in place of its work. Any thread may call them; the last error is
// the calling thread's.

// The provider of a network type: its name into lpProviderName; ERROR_MORE_DATA
// with the units needed in *lpBufferSize when they do not fit; ERROR_NO_NETWORK
// when no provider serves that type.
DWORD WNetGetProviderNameW(DWORD dwNetType, LPWSTR lpProviderName, LPDWORD lpBufferSize);
// A handle on the resources of a container (null: the top of the network),
// to give back with WNetCloseEnum. On failure *lphEnum is null:
// ERROR_NOT_CONTAINER for a leaf, ERROR_BAD_NET_NAME, ERROR_NO_NETWORK.
DWORD WNetOpenEnumW(DWORD dwScope, DWORD dwType, DWORD dwUsage, LPNETRESOURCEW lpNetResource,
                    LPHANDLE lphEnum);
// The next entries of the handle as NETRESOURCEW records with their strings in
// lpBuffer; ERROR_MORE_DATA with the bytes needed when not one fits,
// ERROR_NO_MORE_ITEMS after the last; ERROR_INVALID_HANDLE for a handle not open.
DWORD WNetEnumResourceW(HANDLE hEnum, LPDWORD lpcCount, LPVOID lpBuffer, LPDWORD lpBufferSize);
// Gives the handle back, also when a planned failure answers;
// ERROR_INVALID_HANDLE for a handle not open.
DWORD WNetCloseEnum(HANDLE hEnum);
// The calling thread's last provider error: code, text and provider name, each
// cut to its buffer; answers NO_ERROR.
DWORD WNetGetLastErrorA(LPDWORD lpError, LPSTR lpErrorBuf, DWORD nErrorBufSize, LPSTR lpNameBuf,
                        DWORD nNameBufSize);
// Connects to lpRemoteName of the resource with the credentials given (null:
// the caller's own), held until WNetCancelConnection2W; the error
// (ERROR_BAD_NETPATH, ERROR_LOGON_FAILURE, ...) also as the last error.
DWORD WNetAddConnection2W(LPNETRESOURCEW lpNetResource, LPCWSTR lpPassword, LPCWSTR lpUserName,
                          DWORD dwFlags);
// Ends the connection of that name; ERROR_NOT_CONNECTED when there is none.
DWORD WNetCancelConnection2W(LPCWSTR lpName, DWORD dwFlags, BOOL fForce);

constexpr DWORD ERROR_FILENAME_EXCED_RANGE = 206;
constexpr DWORD ERROR_SESSION_CREDENTIAL_CONFLICT = 1219;
