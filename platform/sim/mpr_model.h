// The simulated network's providers and their tree of containers, as read
// from the "network" section of a description.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/state.h"
#include "nlohmann/json_fwd.hpp"

namespace vzplat::sim::mpr {

// What one operation on a container answers instead of doing its work.
struct Failure {
  DWORD code = 0;  // 0: no failure planned
  long call = 1;   // enumerations: which read of one handle fails, counted from 1
  bool extended = false;
  DWORD extendedCode = 0;
  std::string extendedText;
  std::string extendedProvider;
};

struct Node {
  std::optional<WString> name;  // lpRemoteName; none for an entry without one
  std::optional<WString> comment;
  WString provider;  // lpProvider of the entry (empty at the root)
  DWORD displayType = RESOURCEDISPLAYTYPE_GENERIC;
  DWORD type = RESOURCETYPE_ANY;
  DWORD usage = RESOURCEUSAGE_CONTAINER;
  std::vector<Node> children;
  Failure onOpen, onEnumerate, onClose;
};

struct Provider {
  WString name;
  DWORD netType = 0;
  size_t network = 0;  // index of the provider's network among the root's children
};

struct Network {
  Node root;  // the top of the network: one child per provider
  std::vector<Provider> providers;
};

// Throws std::runtime_error naming the offending member.
Network ParseNetwork(const nlohmann::json& doc);

// ASCII letters compared without regard to case, as provider and container
// names are matched.
bool SameName(const WString& a, const WString& b);

}  // namespace vzplat::sim::mpr
