// Whether a host answers on a TCP port, within a time limit. Kept free of the
// stand-in's socket declarations, which clash with the system's.
#pragma once

#include <cstdint>
#include <string>

namespace vzplat::live {

// True when host (a name or an IPv4 literal) accepts a connection on port
// within timeoutMs; the connection is closed at once.
bool TcpAnswers(const std::string& host, uint16_t port, int timeoutMs);

}  // namespace vzplat::live
