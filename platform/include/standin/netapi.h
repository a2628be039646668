#pragma once
#include "types.h"

struct SERVER_INFO_101 {
  DWORD sv101_platform_id;
  LPWSTR sv101_name;
  DWORD sv101_version_major;
  DWORD sv101_version_minor;
  DWORD sv101_type;
  LPWSTR sv101_comment;
};

struct USER_INFO_1 {
  LPWSTR usri1_name;
  LPWSTR usri1_password;
  DWORD usri1_password_age;
  DWORD usri1_priv;
  LPWSTR usri1_home_dir;
  LPWSTR usri1_comment;
  DWORD usri1_flags;
  LPWSTR usri1_script_path;
};

struct DS_DOMAIN_TRUSTSW {
  LPWSTR NetbiosDomainName;
  LPWSTR DnsDomainName;
  ULONG Flags;
  ULONG ParentIndex;
  ULONG TrustType;
  ULONG TrustAttributes;
  PSID DomainSid;
  GUID DomainGuid;
};
typedef DS_DOMAIN_TRUSTSW* PDS_DOMAIN_TRUSTSW;

constexpr DWORD MAX_PREFERRED_LENGTH = 0xFFFFFFFFu;
constexpr DWORD SV_TYPE_WORKSTATION = 0x00000001;
constexpr DWORD SV_TYPE_SERVER = 0x00000002;
constexpr DWORD SV_TYPE_DOMAIN_CTRL = 0x00000008;
constexpr DWORD SV_TYPE_NT = 0x00001000;
constexpr DWORD SV_TYPE_WINDOWS = 0x00400000;
constexpr DWORD USER_PRIV_GUEST = 0;
constexpr DWORD USER_PRIV_USER = 1;
constexpr DWORD USER_PRIV_ADMIN = 2;
constexpr ULONG DS_DOMAIN_IN_FOREST = 0x0001;
constexpr ULONG DS_DOMAIN_DIRECT_OUTBOUND = 0x0002;
constexpr ULONG DS_DOMAIN_TREE_ROOT = 0x0004;
constexpr ULONG DS_DOMAIN_PRIMARY = 0x0008;
constexpr ULONG DS_DOMAIN_NATIVE_MODE = 0x0010;
constexpr ULONG DS_DOMAIN_DIRECT_INBOUND = 0x0020;

// Each answers NERR_Success or a code; buffers handed out go back through
// NetApiBufferFree, on every path, and a failure hands out none (the buffer
// pointer null). Any thread may call them.

// The servers of a domain whose type has a bit of servertype, as an array of
// SERVER_INFO_101 (level 101 only); ERROR_MORE_DATA when the list goes on
// (*resume_handle names the next), ERROR_NO_BROWSER_SERVERS_FOUND for none.
NET_API_STATUS NetServerEnum(LPCWSTR servername, DWORD level, LPBYTE* bufptr, DWORD prefmaxlen,
                             LPDWORD entriesread, LPDWORD totalentries, DWORD servertype,
                             LPCWSTR domain, LPDWORD resume_handle);
// Gives back a buffer of these operations; ERROR_INVALID_PARAMETER for any
// other pointer (null is no buffer).
NET_API_STATUS NetApiBufferFree(LPVOID Buffer);
// The name of a controller of the domain (null: this machine's), "\\NAME",
// as a buffer; NERR_DCNotFound when none answers.
NET_API_STATUS NetGetDCName(LPCWSTR servername, LPCWSTR domainname, LPBYTE* bufptr);
// The account as the server (null: this machine) knows it, as USER_INFO_1
// (level 1 only); NERR_UserNotFound. Answers as the calling thread's identity.
NET_API_STATUS NetUserGetInfo(LPCWSTR servername, LPCWSTR username, DWORD level, LPBYTE* bufptr);
// The trusts of this machine's domain that match Flags, as one buffer of
// records and their strings, *DomainCount of them; ERROR_INVALID_FLAGS,
// ERROR_NO_LOGON_SERVERS without a domain.
DWORD DsEnumerateDomainTrustsW(LPWSTR ServerName, ULONG Flags, PDS_DOMAIN_TRUSTSW* Domains,
                               PULONG DomainCount);

constexpr DWORD ERROR_INVALID_LEVEL = 124;
constexpr DWORD PLATFORM_ID_DOS = 300;
constexpr DWORD PLATFORM_ID_OS2 = 400;
constexpr DWORD PLATFORM_ID_NT = 500;
constexpr DWORD PLATFORM_ID_OSF = 600;
constexpr DWORD PLATFORM_ID_VMS = 700;
