/*
 * Asks the system's resolver for SRV records, IPv4 addresses and the DNS search list. Each
 * function sets up its own resolver state or result list and releases it before returning, so they
 * share nothing and can be called in any order.
 */
#include "live/netdns.h"

#include <arpa/inet.h>
#include <arpa/nameser.h>
#include <netdb.h>
#include <netinet/in.h>
#include <resolv.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstring>

namespace vzplat::live {

std::vector<SrvTarget> LookupSrv(const std::string& name) {
  std::vector<SrvTarget> out;
  struct __res_state state;
  std::memset(&state, 0, sizeof state);
  if (res_ninit(&state) != 0) return out;
  // Bounded: the resolver's own timeout per try, at most two tries.
  if (state.retrans > 3) state.retrans = 3;
  if (state.retry > 2) state.retry = 2;
  unsigned char answer[8192];
  int len = res_nquery(&state, name.c_str(), ns_c_in, ns_t_srv, answer, sizeof answer);
  // A failed query gives a negative length, so failure and an absent name both end in an empty
  // list.
  if (len > 0) {
    ns_msg msg;
    if (ns_initparse(answer, len, &msg) == 0) {
      int count = ns_msg_count(msg, ns_s_an);
      for (int i = 0; i < count; ++i) {
        ns_rr rr;
        if (ns_parserr(&msg, ns_s_an, i, &rr) != 0) continue;
        // Three 16-bit numbers take 6 bytes, and the target name at least one more.
        if (ns_rr_type(rr) != ns_t_srv || ns_rr_rdlen(rr) < 7) continue;
        const unsigned char* rd = ns_rr_rdata(rr);
        SrvTarget t;
        t.priority = static_cast<uint16_t>(ns_get16(rd));
        t.weight = static_cast<uint16_t>(ns_get16(rd + 2));
        t.port = static_cast<uint16_t>(ns_get16(rd + 4));
        char host[NS_MAXDNAME];
        // The bounds of the whole message are passed because a compressed name may point back into
        // it.
        if (dn_expand(ns_msg_base(msg), ns_msg_end(msg), rd + 6, host, sizeof host) < 0) continue;
        t.host = host;
        if (t.host.empty() || t.host == ".") continue;
        out.push_back(t);
      }
    }
  }
  res_nclose(&state);
  // Lowest priority first, then highest weight; full ties keep the answer's order.
  std::stable_sort(out.begin(), out.end(), [](const SrvTarget& a, const SrvTarget& b) {
    return a.priority != b.priority ? a.priority < b.priority : a.weight > b.weight;
  });
  return out;
}

// Answers 0 with at least one address, else an error number. Addresses stay in network byte order.
int ResolveIPv4(const std::string& name, std::vector<uint32_t>* addresses) {
  addresses->clear();
  addrinfo hints;
  std::memset(&hints, 0, sizeof hints);
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* result = nullptr;
  int rc = getaddrinfo(name.c_str(), nullptr, &hints, &result);
  if (rc != 0) {
    switch (rc) {
      case EAI_AGAIN: return 11002;
#ifdef EAI_NODATA
      case EAI_NODATA: return 11004;
#endif
      default: return 11001;
    }
  }
  for (addrinfo* a = result; a != nullptr; a = a->ai_next) {
    if (a->ai_family != AF_INET || a->ai_addr == nullptr) continue;
    uint32_t addr = reinterpret_cast<sockaddr_in*>(a->ai_addr)->sin_addr.s_addr;
    // Repeated addresses are dropped, and the first one keeps its place.
    if (std::find(addresses->begin(), addresses->end(), addr) == addresses->end())
      addresses->push_back(addr);
  }
  freeaddrinfo(result);
  return addresses->empty() ? 11004 : 0;
}

std::vector<std::string> SearchDomains() {
  std::vector<std::string> out;
  struct __res_state state;
  std::memset(&state, 0, sizeof state);
  if (res_ninit(&state) != 0) return out;
  // The list ends at a null or at MAXDNSRCH, whichever comes first.
  for (int i = 0; i < MAXDNSRCH && state.dnsrch[i] != nullptr; ++i) out.push_back(state.dnsrch[i]);
  res_nclose(&state);
  return out;
}

}  // namespace vzplat::live
