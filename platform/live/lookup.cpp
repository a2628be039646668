/*
 * Asks the system's resolver for SRV records, IPv4 addresses, search domains and the confirmed
 * name of an address, and opens TCP connections with a time limit. ConfirmedNameOf and ConnectTcp
 * take address literals, which SocketAddress converts without a lookup, so a host name must be
 * resolved before connecting. SRV targets are held to the DNS name rules and sorted before they
 * are returned. Failure shows as an empty result, a Windows Sockets code or -1, depending on the
 * function.
 */
#include "live/lookup.h"

#include <arpa/inet.h>
#include <arpa/nameser.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <resolv.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "live/locate/names.h"
#include "live/net_owners.h"
#include "live/socket.h"

namespace vzplat::live {

namespace {

// The largest DNS message there is (its TCP length field is 16 bits).
constexpr size_t kAnswerMax = 65536;

// The SRV records of one answer, their targets held to DNS name rules.
std::vector<SrvTarget> SrvRecords(const unsigned char* answer, int len) {
  std::vector<SrvTarget> out;
  ns_msg msg;
  if (ns_initparse(answer, len, &msg) != 0) return out;
  int count = ns_msg_count(msg, ns_s_an);
  for (int i = 0; i < count; ++i) {
    ns_rr rr;
    if (ns_parserr(&msg, ns_s_an, i, &rr) != 0) continue;
    // Seven bytes are the least an SRV record can hold: three 16-bit numbers and a target of at
    // least its root byte. A record that fails a test is skipped and the others still count.
    if (ns_rr_type(rr) != ns_t_srv || ns_rr_rdlen(rr) < 7) continue;
    const unsigned char* rd = ns_rr_rdata(rr);
    SrvTarget t;
    t.priority = static_cast<uint16_t>(ns_get16(rd));
    t.weight = static_cast<uint16_t>(ns_get16(rd + 2));
    t.port = static_cast<uint16_t>(ns_get16(rd + 4));
    char host[NS_MAXDNAME];
    // The target may point back to names elsewhere in the message, so the bounds given are those
    // of the whole message, not of the record.
    if (dn_expand(ns_msg_base(msg), ns_msg_end(msg), rd + 6, host, sizeof host) < 0) continue;
    t.host = host;
    // "." is no target; dn_expand writes other odd bytes as escapes.
    if (!DnsNameFault(t.host).empty()) continue;
    out.push_back(t);
  }
  return out;
}

}  // namespace

std::vector<SrvTarget> LookupSrv(const std::string& name, const DnsServer* server) {
  std::vector<SrvTarget> out;
  // The resolver reads the name up to its first NUL: it is asked only a name
  // that means what it says.
  if (!DnsNameFault(name).empty()) return out;
  ResolverState resolver;
  if (!resolver) return out;
  res_state state = resolver.Get();
  if (server != nullptr) {
    // A count of one makes the resolver ask this server alone, not those configured on the
    // machine.
    state->nscount = 1;
    state->nsaddr_list[0].sin_family = AF_INET;
    // Stored as it stands, so the caller gives the address in network byte order; the port is
    // converted here.
    state->nsaddr_list[0].sin_addr.s_addr = server->address;
    state->nsaddr_list[0].sin_port = htons(server->port);
  }
  // Bounded: the resolver's own timeout per try, at most two tries.
  if (state->retrans > 3) state->retrans = 3;
  if (state->retry > 2) state->retry = 2;
  std::vector<unsigned char> answer(kAnswerMax);
  // The name is asked exactly as given: res_nquery adds no search domain.
  int len = res_nquery(state, name.c_str(), ns_c_in, ns_t_srv, answer.data(),
                       static_cast<int>(answer.size()));
  // The length of the whole answer, which may be more than was kept.
  if (len > 0) out = SrvRecords(answer.data(), std::min(len, static_cast<int>(answer.size())));
  // Lowest priority first, then the heaviest weight: (10, 200), (0, 50), (0, 100) become (0, 100),
  // (0, 50), (10, 200). Equal records keep the answer's order.
  std::stable_sort(out.begin(), out.end(), [](const SrvTarget& a, const SrvTarget& b) {
    return a.priority != b.priority ? a.priority < b.priority : a.weight > b.weight;
  });
  return out;
}

int ResolveIPv4(const std::string& name, std::vector<uint32_t>* addresses) {
  addresses->clear();
  addrinfo hints;
  std::memset(&hints, 0, sizeof hints);
  hints.ai_family = AF_INET;
  // One socket type keeps getaddrinfo from listing each address once per type.
  hints.ai_socktype = SOCK_STREAM;
  AddrInfo result;
  int rc = getaddrinfo(name.c_str(), nullptr, &hints, result.Out());
  if (rc != 0) {
    // The Windows Sockets codes callers expect: 11002 for a failure worth trying again, 11004 for
    // a name without such data, 11001 for the rest.
    switch (rc) {
      case EAI_AGAIN: return 11002;
#ifdef EAI_NODATA
      case EAI_NODATA: return 11004;
#endif
      default: return 11001;
    }
  }
  for (addrinfo* a = result.Get(); a != nullptr; a = a->ai_next) {
    if (a->ai_family != AF_INET || a->ai_addr == nullptr) continue;
    uint32_t addr = reinterpret_cast<sockaddr_in*>(a->ai_addr)->sin_addr.s_addr;
    if (std::find(addresses->begin(), addresses->end(), addr) == addresses->end())
      addresses->push_back(addr);
  }
  // A lookup that succeeds without yielding an IPv4 address counts as no data.
  return addresses->empty() ? 11004 : 0;
}

std::vector<std::string> SearchDomains() {
  std::vector<std::string> out;
  ResolverState resolver;
  if (!resolver) return out;
  res_state state = resolver.Get();
  // The list ends at a null entry or, when full, at its size, so both tests are needed.
  for (int i = 0; i < MAXDNSRCH && state->dnsrch[i] != nullptr; ++i)
    out.push_back(state->dnsrch[i]);
  return out;
}

namespace {

// The address literal as a socket address (port 0 when none is given).
bool SocketAddress(const std::string& address, int port, sockaddr_storage* out, socklen_t* len) {
  addrinfo hints;
  std::memset(&hints, 0, sizeof hints);
  // Numeric only: a host name fails here instead of being sent to the resolver.
  hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV;
  hints.ai_socktype = SOCK_STREAM;
  AddrInfo result;
  if (getaddrinfo(address.c_str(), std::to_string(port).c_str(), &hints, result.Out()) != 0)
    return false;
  bool ok = result && result->ai_addrlen <= sizeof *out;
  if (ok) {
    std::memcpy(out, result->ai_addr, result->ai_addrlen);
    *len = result->ai_addrlen;
  }
  return ok;
}

// Ports are not compared. Different families never match, so an IPv4 address differs from its form
// mapped into IPv6.
bool SameHost(const sockaddr* a, const sockaddr* b) {
  if (a->sa_family != b->sa_family) return false;
  if (a->sa_family == AF_INET)
    return reinterpret_cast<const sockaddr_in*>(a)->sin_addr.s_addr ==
           reinterpret_cast<const sockaddr_in*>(b)->sin_addr.s_addr;
  if (a->sa_family == AF_INET6)
    return std::memcmp(&reinterpret_cast<const sockaddr_in6*>(a)->sin6_addr,
                       &reinterpret_cast<const sockaddr_in6*>(b)->sin6_addr, sizeof(in6_addr)) == 0;
  return false;
}

}  // namespace

bool IsAddressLiteral(const std::string& text) {
  // Sized for the longer, IPv6 form; only whether the text parses matters.
  unsigned char buf[16];
  return inet_pton(AF_INET, text.c_str(), buf) == 1 || inet_pton(AF_INET6, text.c_str(), buf) == 1;
}

std::string ConfirmedNameOf(const std::string& address) {
  sockaddr_storage sa;
  socklen_t len = 0;
  if (!SocketAddress(address, 0, &sa, &len)) return std::string();
  char host[NI_MAXHOST];
  // NI_NAMEREQD makes an address without a name fail; otherwise its digits would come back as the
  // name.
  if (getnameinfo(reinterpret_cast<sockaddr*>(&sa), len, host, sizeof host, nullptr, 0,
                  NI_NAMEREQD) != 0)
    return std::string();
  std::string name = host;
  addrinfo hints;
  std::memset(&hints, 0, sizeof hints);
  hints.ai_family = sa.ss_family;
  hints.ai_socktype = SOCK_STREAM;
  AddrInfo result;
  // Whoever runs the reverse zone can put any name there, so the name counts only if looking it up
  // leads back to the same address.
  if (getaddrinfo(name.c_str(), nullptr, &hints, result.Out()) != 0) return std::string();
  bool confirmed = false;
  for (addrinfo* a = result.Get(); a != nullptr && !confirmed; a = a->ai_next)
    confirmed = a->ai_addr != nullptr && SameHost(a->ai_addr, reinterpret_cast<sockaddr*>(&sa));
  if (!name.empty() && name.back() == '.') name.pop_back();
  return confirmed ? name : std::string();
}

int ConnectTcp(const std::string& address, int port, int timeoutSeconds) {
  sockaddr_storage sa;
  socklen_t len = 0;
  if (!SocketAddress(address, port, &sa, &len)) return -1;
  // Nonblocking only while connecting, so that poll can bound the wait.
  OwnedSocket s(socket(sa.ss_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!s) return -1;
  int rc = connect(s.Get(), reinterpret_cast<sockaddr*>(&sa), len);
  if (rc != 0 && errno == EINPROGRESS) {
    pollfd p{s.Get(), POLLOUT, 0};
    int err = 0;
    socklen_t elen = sizeof err;
    // Becoming writable says only that the attempt has ended; SO_ERROR tells whether it succeeded.
    // A timeout makes poll return 0 and counts as failure.
    rc = poll(&p, 1, timeoutSeconds * 1000) == 1 &&
                 getsockopt(s.Get(), SOL_SOCKET, SO_ERROR, &err, &elen) == 0 && err == 0
             ? 0
             : -1;
  }
  // The caller gets a blocking socket, as the flag set at creation is cleared first.
  if (rc != 0 || fcntl(s.Get(), F_SETFL, fcntl(s.Get(), F_GETFL) & ~O_NONBLOCK) != 0) return -1;
  // From here on the descriptor is the caller's to close.
  return s.Detach();
}

}  // namespace vzplat::live
