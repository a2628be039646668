// The cause a resolver states for a host name it found no address for: one
// record per failed lookup, so that a listing which leaves the computer out
// can name it.
#pragma once

#include <string>
#include <vector>

namespace vzplat {

// "NAME does not resolve (WHY[; the search domains a short name is tried
// under])", as the text of a name-unresolved cause of the resolver.
std::string UnresolvedText(const std::string& name, int error,
                           const std::vector<std::string>& searchDomains);

// Records that cause for name, which failed with the Windows Sockets error,
// as written at the backend's lookup.
void RecordUnresolved(const std::string& name, int error,
                      const std::vector<std::string>& searchDomains,
                      const char* file = __builtin_FILE(), int line = __builtin_LINE()) noexcept;

}  // namespace vzplat
