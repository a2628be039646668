#include "unresolved.h"

#include <cstring>
#include <set>

#include "explain.h"

namespace vzc {

namespace {

// The library's records of one lookup (GetIPAddressOfComputer).
constexpr char kLookupLabel[] = "GetIPAddressOfComputer";
constexpr char kLookupBegun[] = "Retrieve IP Address of \"";
constexpr char kLookupFailed[] = "pfnGetHostByName Failed";
constexpr char kLookupAnswered[] = "IP Address of \"";
// The platform's stated cause: "NAME does not resolve (...)".
constexpr char kDoesNotResolve[] = " does not resolve";

bool Begins(const char* s, const char* prefix) {
  return std::strncmp(s, prefix, std::strlen(prefix)) == 0;
}

}  // namespace

void UnresolvedNames::Add(const std::string& name) {
  ++count_;
  (names_.size() < kKept ? names_ : past_).push_back(name);
}

void UnresolvedNames::Merge(const UnresolvedNames& other) {
  std::set<std::string> seen(names_.begin(), names_.end());
  seen.insert(past_.begin(), past_.end());
  for (const auto* list : {&other.names_, &other.past_})
    for (const std::string& name : *list)
      if (seen.insert(name).second) Add(name);
}

void UnresolvedNames::See(uint32_t level, const char* module, const char* label,
                          const char* message) {
  if (label == nullptr || message == nullptr) return;
  if (std::strcmp(label, kLookupLabel) == 0) {
    if (Begins(message, kLookupBegun)) {
      std::string rest = message + std::strlen(kLookupBegun);
      if (!rest.empty() && rest.back() == '"') rest.pop_back();
      looking_ = rest;
      open_ = true;
      stated_ = false;
    } else if (Begins(message, kLookupFailed)) {
      // A failure the platform did not state (an answer without an IPv4
      // address, or a platform that states none).
      if (open_ && !stated_) Add(looking_);
      open_ = false;
    } else if (Begins(message, kLookupAnswered)) {
      open_ = false;
    }
    return;
  }
  if (module == nullptr || std::strcmp(label, "Cause") != 0) return;
  StatedCause stated;
  if (!StatedCauseOf({level, label, message, module}, &stated)) return;
  if (stated.id != "name-unresolved" || stated.service != "resolver") return;
  size_t end = stated.text.find(kDoesNotResolve);
  if (end == std::string::npos || end == 0) return;
  Add(stated.text.substr(0, end));
  stated_ = open_;
}

std::string UnresolvedLine(const UnresolvedNames& u) {
  if (u.Count() == 0) return std::string();
  std::string line = std::to_string(u.Count()) + (u.Count() == 1 ? " computer has no address: "
                                                                 : " computers have no address: ");
  for (size_t i = 0; i < u.Names().size(); ++i) line += (i ? ", " : "") + u.Names()[i];
  long more = u.Count() - static_cast<long>(u.Names().size());
  if (more > 0) line += " and " + std::to_string(more) + " more";
  return line + "\n";
}

}  // namespace vzc
