// Name service queries through the system resolver. Kept free of the
// stand-in's socket declarations, which clash with the system's netdb.h.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vzplat::live {

struct SrvTarget {
  std::string host;
  uint16_t port = 0;
  uint16_t priority = 0;
  uint16_t weight = 0;
};

// A name server asked in place of the resolver's own (tests' fakes).
struct DnsServer {
  uint32_t address = 0;  // IPv4, network byte order
  uint16_t port = 53;
};

// SRV records of name, by priority then weight (highest first), answers of
// up to the largest DNS message read whole; empty when there are none, the
// resolver could not be asked, or name is no DNS name (names.h). Records
// whose target is no DNS name are left out. server null: the resolver's.
std::vector<SrvTarget> LookupSrv(const std::string& name, const DnsServer* server = nullptr);

// IPv4 addresses of a host name in the resolver's order (network byte order),
// or a Windows Sockets error code (11001 host not found, 11002 try again,
// 11004 no data).
int ResolveIPv4(const std::string& name, std::vector<uint32_t>* addresses);

// The resolver's search domains (from its configuration).
std::vector<std::string> SearchDomains();

// True when text is an IPv4 or IPv6 address literal.
bool IsAddressLiteral(const std::string& text);

// The host name an address answers in reverse, confirmed forward (the name
// resolves to that address again); empty when there is none.
std::string ConfirmedNameOf(const std::string& address);

// A TCP connection to the address literal, within timeoutSeconds: the socket,
// or -1.
int ConnectTcp(const std::string& address, int port, int timeoutSeconds);

}  // namespace vzplat::live
