// One Kerberos message sent to a realm's KDCs over TCP and its answer read,
// under the caller's bound: a KDC that accepts and never answers costs its
// share of the bound, not the library's own retries.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vzplat::live {

// Sends request to each host ("name" or "name:port") in turn (each given at least an equal share of
// what remains of boundMs, its name's lookup included) until one answers;
// false, with why naming each host and what it did, when none did, and
// *addressed false when no host's name had an address.
bool SendToKdc(const std::vector<std::string>& hosts, uint16_t port, const std::string& request,
               int boundMs, std::string* reply, std::string* why, bool* addressed);

}  // namespace vzplat::live
