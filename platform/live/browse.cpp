#include "live/neighbourhood.h"

namespace vzplat::live {

// No browse client yet: no browser answers.
bool BrowseDomains(std::vector<std::u16string>&) { return false; }
bool BrowseServers(const std::u16string&, std::vector<ServerEntry>&) { return false; }

}  // namespace vzplat::live
