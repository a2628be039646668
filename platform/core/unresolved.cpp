#include "core/unresolved.h"

#include "core/cause.h"

namespace vzplat {

namespace {

std::string Why(int error) {
  switch (error) {
    case 11001: return "no host of that name, 11001";
    case 11002: return "the name server did not answer in time, 11002";
    case 11003: return "the lookup failed, 11003";
    case 11004: return "the name has no IPv4 address, 11004";
    default: return "error " + std::to_string(error);
  }
}

}  // namespace

std::string UnresolvedText(const std::string& name, int error,
                           const std::vector<std::string>& searchDomains) {
  std::string text = name + " does not resolve (" + Why(error);
  // A short name is looked up only under the search domains: a computer of
  // another domain is not found under its short name.
  if (name.find('.') == std::string::npos) {
    if (searchDomains.empty()) {
      text += "; this machine has no search domain to try a short name under";
    } else {
      text += "; a short name is tried under this machine's search domains: ";
      for (size_t i = 0; i < searchDomains.size(); ++i) text += (i ? ", " : "") + searchDomains[i];
    }
  }
  return text + ")";
}

void RecordUnresolved(const std::string& name, int error,
                      const std::vector<std::string>& searchDomains, const char* file,
                      int line) noexcept {
  try {
    RecordCause(cause::kNameUnresolved, "resolver", UnresolvedText(name, error, searchDomains),
                file, line);
  } catch (...) {
    // Out of memory: the lookup's own failure still stands.
  }
}

}  // namespace vzplat
