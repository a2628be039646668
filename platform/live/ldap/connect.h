// Finding and reaching a directory server: the server a path names, the
// targets that serve it, and a connection that has read the root entry.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "live/ldap/session.h"

namespace vzplat::live {

// The server a request names: host (or domain), port, and whether the port
// was written.
struct ServerName {
  std::string host;
  int port = 389;
  bool explicitPort = false;
};

// A server to try: the name spoken to (for Kerberos and the certificate),
// and the address to connect to when the path named one.
struct Target {
  std::string host;
  int port = 389;
  std::string address;  // empty: host is resolved as it is connected
};

// The DNS domain named by a distinguished name's DC= parts.
std::string DomainOfDn(const std::string& dn);

// Step 1, the path: the server part, or the DNS domain of a serverless DN;
// "host:port" and "[v6]:port" split.
bool NameServer(const DirectoryPath& path, ServerName* out, Failure* failure);

// Step 2, locate: the SRV targets of a domain name, then the name itself; an
// address is spoken to by the name it answers in reverse (Kerberos names the
// service by host name, and the certificate holds that name).
bool Locate(const ServerName& name, std::vector<Target>* targets, Failure* failure);

// Step 3, connect: the first target that answers its root entry.
bool Connect(const std::vector<Target>& targets, const std::string& server,
             std::shared_ptr<Session>* out, Failure* failure);

// A session not yet connected, for the target.
std::shared_ptr<Session> NewSession(const std::string& server, const Target& t);

// No reply may claim more than this; a length beyond it is refused before
// anything is allocated for it.
inline constexpr unsigned long kMostIncoming = 16ul << 20;
void BoundIncoming(LDAP* ld);

// Connects and reads the root entry (anonymously, as every client may).
int ConnectAndReadRoot(const Target& t, Session* s);

}  // namespace vzplat::live
