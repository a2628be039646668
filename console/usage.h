// A command line refused: every usage error is told through here, so that it
// has one shape whatever refused it.
#pragma once

#include <string>
#include <vector>

#include "session.h"

namespace vzc {

// What a person is pointed to after every usage error.
inline constexpr const char* kUsageRemedy = "Run with --help for more information.";

// Prints "vereroz: MESSAGE" and the pointer to --help on standard error and,
// under --json, a document on standard output whose status's cause is
// "usage" (command: the subcommand refused, when one was parsed); answers
// kExitUsage.
int RefuseUsage(const GlobalOptions& g, const std::string& message,
                const std::string& command = std::string());

// The document RefuseUsage prints under --json.
std::string UsageDocument(const std::string& message, const std::string& command);

// Whether the words of a command line ask for --json before any "--": read
// before the parse, which may stop short of the option.
bool AsksJson(const std::vector<std::string>& args);

// The name that word was most likely a typing slip of, or "" when none is
// close enough to offer (letters' case ignored).
std::string NearestName(const std::string& word, const std::vector<std::string>& names);

}  // namespace vzc
