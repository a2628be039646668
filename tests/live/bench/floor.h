// The floors of the benchmark: one paged subtree read, and address lookups.
#pragma once

#include <string>
#include <vector>

namespace bench {

// One connection bound with the process's Kerberos ticket (GSSAPI) and one
// subtree read of base with filter, paged (pages of 1,000) or in one answer:
// the names of the entries read, empty on failure.
std::vector<std::string> SubtreeRead(const std::string& host, const std::string& base,
                                     const char* filter, const char* const* attrs,
                                     bool paged = true);

// One IPv4 address lookup per name: how many resolved.
int Lookups(const std::vector<std::string>& names);

}  // namespace bench
