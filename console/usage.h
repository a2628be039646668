// A command line refused: every usage error is told through here, so that it
// has one shape whatever refused it.
#pragma once

#include <string>
#include <vector>

#include "session.h"

namespace vzc {

// Prints "vereroz: MESSAGE" and the pointer to --help on standard error, and
// answers kExitUsage.
int RefuseUsage(const GlobalOptions& g, const std::string& message);

// The name that word was most likely a typing slip of, or "" when none is
// close enough to offer (letters' case ignored).
std::string NearestName(const std::string& word, const std::vector<std::string>& names);

}  // namespace vzc
