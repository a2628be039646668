// The controllers' connectionless LDAP ping: a base search of the root entry
// for the Netlogon attribute over UDP, which a controller answers with its
// own description (its name, flags and site, and the site the client's
// address lies in).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vzplat::live {

// Controller flags of an answer.
constexpr uint32_t kDcPrimary = 0x1;     // holds the primary role
constexpr uint32_t kDcWritable = 0x100;  // a writable directory

struct PingAnswer {
  uint32_t flags = 0;
  std::string forest, domain, host;  // DNS names
  std::string netbiosDomain, netbiosHost;
  std::string dcSite, clientSite;
};

// The datagram that asks a controller of dnsDomain for its description.
std::string PingRequest(int messageId, const std::string& dnsDomain);

// The description in a controller's answer datagram to messageId; false,
// with the reason in *why (when not null), when it is no such answer or a
// name in it breaks its kind's rules (names.h): DNS names for the forest,
// domain and host, NetBIOS names, one DNS label for each site.
bool ReadPingAnswer(const std::string& datagram, int messageId, PingAnswer* out,
                    std::string* why = nullptr);

// The description itself (the Netlogon attribute's value), held to the same
// rules; its compression pointers point back into the names, never into the
// fixed part.
bool ReadNetlogon(const std::string& blob, PingAnswer* out, std::string* why = nullptr);

// One host asked: its answer, or why there is none.
struct PingResult {
  std::string host;
  bool answered = false;
  PingAnswer answer;
  bool silent = false;  // asked, and no answer came within the bound
  std::string why;      // without an answer
};

// Pings every host at once on port and waits at most boundMs in all, their
// names' lookups included (each host is pinged as its name resolves); an
// answer counts only from that port of the address asked, to a message id
// drawn at random. Stops at the first answer that accept() takes (null:
// any). Results in the hosts' order; *first is the index of the accepted
// answer, -1 when none.
std::vector<PingResult> PingAll(const std::vector<std::string>& hosts, const std::string& dnsDomain,
                                uint16_t port, int boundMs, bool (*accept)(const PingAnswer&),
                                int* first);

}  // namespace vzplat::live
