#pragma once
#include "types.h"

struct WSADATA {
  WORD wVersion;
  WORD wHighVersion;
  char szDescription[257];
  char szSystemStatus[129];
  unsigned short iMaxSockets;
  unsigned short iMaxUdpDg;
  char* lpVendorInfo;
};
typedef WSADATA* LPWSADATA;

struct hostent {
  char* h_name;
  char** h_aliases;
  short h_addrtype;
  short h_length;
  char** h_addr_list;
};

inline WORD MAKEWORD(unsigned low, unsigned high) {
  return static_cast<WORD>((low & 0xFFu) | ((high & 0xFFu) << 8));
}

constexpr int WSASYSNOTREADY = 10091;
constexpr int WSAVERNOTSUPPORTED = 10092;
constexpr int WSANOTINITIALISED = 10093;
constexpr int WSAHOST_NOT_FOUND = 11001;
constexpr int WSATRY_AGAIN = 11002;
constexpr int WSANO_RECOVERY = 11003;
constexpr int WSANO_DATA = 11004;

// Starts Windows Sockets for the process (version 2 or later), one level
// deeper (SocketsInit), filling *lpWSAData: 0; WSAVERNOTSUPPORTED for an
// older version or no lpWSAData, WSASYSNOTREADY when it cannot start. Any
// thread.
int WSAStartup(WORD wVersionRequested, LPWSADATA lpWSAData);
// One level back: 0; -1 (WSANOTINITIALISED as the last error) when not started.
int WSACleanup();
// The host's IPv4 addresses, owned by the platform and valid on this thread
// until its next lookup; null, with the error for WSAGetLastError
// (WSAHOST_NOT_FOUND, WSANO_DATA, WSATRY_AGAIN, WSANO_RECOVERY;
// WSANOTINITIALISED before start-up).
hostent* gethostbyname(const char* name);
// The calling thread's last sockets error.
int WSAGetLastError();
