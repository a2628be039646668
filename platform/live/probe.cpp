#include "live/probe.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "live/lookup.h"
#include "live/socket.h"

namespace vzplat::live {
namespace {

constexpr size_t kMostAddresses = 2;

bool Connects(uint32_t address, uint16_t port, int timeoutMs) {
  OwnedSocket s(socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (s.Get() < 0) return false;
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  to.sin_addr.s_addr = address;
  if (connect(s.Get(), reinterpret_cast<sockaddr*>(&to), sizeof to) == 0) return true;
  if (errno != EINPROGRESS) return false;
  pollfd p{s.Get(), POLLOUT, 0};
  if (poll(&p, 1, timeoutMs) != 1) return false;
  int err = 0;
  socklen_t len = sizeof err;
  return getsockopt(s.Get(), SOL_SOCKET, SO_ERROR, &err, &len) == 0 && err == 0;
}

}  // namespace

bool TcpAnswers(const std::string& host, uint16_t port, int timeoutMs) {
  std::vector<uint32_t> addresses;
  in_addr literal{};
  if (inet_pton(AF_INET, host.c_str(), &literal) == 1)
    addresses.push_back(literal.s_addr);
  else if (ResolveIPv4(host, &addresses) != 0)
    return false;
  // The first few addresses only: the time a silent host costs stays bounded.
  for (size_t i = 0; i < addresses.size() && i < kMostAddresses; ++i)
    if (Connects(addresses[i], port, timeoutMs)) return true;
  return false;
}

}  // namespace vzplat::live
