// The multiple-provider router over the simulated network: provider names,
// and enumerations of the tree of containers with the platform's buffer
// contract.
#include <cstring>
#include <new>

#include "core/handles.h"
#include "core/resources.h"
#include "nlohmann/json.hpp"
#include "sim/mpr_model.h"
#include "sim/sim.h"

namespace vzplat::sim {
namespace {

using mpr::Failure;
using mpr::Network;
using mpr::Node;
using mpr::SameName;

// One open enumeration: the entries the container showed when it was opened,
// and how far the caller has read.
struct Enumeration {
  const Node* container = nullptr;
  std::vector<ResourceEntry> entries;
  size_t next = 0;
  long reads = 0;
};

// Answers a planned failure, leaving the provider's extended error when the
// code says there is one.
DWORD Answer(const Failure& f, const WString& provider) {
  if (f.code == ERROR_EXTENDED_ERROR || f.extended)
    SetWNetLastError(f.extendedCode, f.extendedText,
                     f.extendedProvider.empty() ? ToUtf8(provider) : f.extendedProvider);
  return f.code;
}

ResourceEntry EntryOf(const Node& n) {
  ResourceEntry e;
  e.name = n.name;
  e.comment = n.comment;
  e.provider = n.provider;
  e.type = n.type;
  e.displayType = n.displayType;
  e.usage = n.usage;
  return e;
}

class SimMpr : public MprEnumArea {
 public:
  explicit SimMpr(Network net) : net_(std::move(net)) {}

  DWORD GetProviderName(DWORD netType, LPWSTR name, LPDWORD size) override {
    if (size == nullptr || (name == nullptr && *size != 0)) return ERROR_INVALID_PARAMETER;
    for (const mpr::Provider& p : net_.providers) {
      // The low word is the provider's version; the high word names the network.
      if ((p.netType & 0xFFFF0000u) != (netType & 0xFFFF0000u)) continue;
      DWORD need = static_cast<DWORD>(p.name.size() + 1);
      if (*size < need) {
        *size = need;
        return ERROR_MORE_DATA;
      }
      std::memcpy(name, p.name.c_str(), need * sizeof(WCHAR));
      return NO_ERROR;
    }
    return ERROR_NO_NETWORK;
  }

  DWORD OpenEnum(DWORD scope, DWORD type, DWORD usage, const NETRESOURCEW* container,
                 LPHANDLE handle) override {
    if (handle == nullptr) return ERROR_INVALID_PARAMETER;
    *handle = nullptr;
    try {
      auto e = std::make_unique<Enumeration>();
      if (scope == RESOURCE_CONNECTED || scope == RESOURCE_REMEMBERED) {
        // The simulated machine has no connections, made or remembered.
        e->container = nullptr;
      } else if (scope == RESOURCE_GLOBALNET) {
        if (net_.providers.empty()) return ERROR_NO_NETWORK;
        const Node* found = nullptr;
        if (DWORD r = Find(container, &found); r != NO_ERROR) return r;
        if ((found->usage & RESOURCEUSAGE_CONTAINER) == 0) return ERROR_NOT_CONTAINER;
        if (found->onOpen.code != 0) return Answer(found->onOpen, found->provider);
        e->container = found;
        for (const Node& child : found->children) {
          if (usage != 0 && (child.usage & usage) == 0) continue;
          if (type != RESOURCETYPE_ANY && child.type != RESOURCETYPE_ANY &&
              (child.type & type) == 0)
            continue;
          e->entries.push_back(EntryOf(child));
        }
      } else {
        return ERROR_INVALID_PARAMETER;
      }
      *handle = open_.Add(std::move(e));
      return NO_ERROR;
    } catch (const std::bad_alloc&) {
      return ERROR_NOT_ENOUGH_MEMORY;
    }
  }

  DWORD EnumResource(HANDLE handle, LPDWORD count, LPVOID buffer, LPDWORD bufferSize) override {
    return open_.With(handle, [&](Enumeration& e) {
      if (DWORD r = CheckEnumArguments(count, buffer, bufferSize); r != NO_ERROR) return r;
      ++e.reads;
      if (e.container != nullptr && e.container->onEnumerate.code != 0 &&
          e.container->onEnumerate.call == e.reads)
        return Answer(e.container->onEnumerate, e.container->provider);
      return FillResources(e.entries, &e.next, count, buffer, bufferSize);
    });
  }

  DWORD CloseEnum(HANDLE handle) override {
    std::unique_ptr<Enumeration> closed = open_.Take(handle);
    if (closed == nullptr) return ERROR_INVALID_HANDLE;
    // A planned failure still closes the handle: only the answer differs.
    if (closed->container != nullptr && closed->container->onClose.code != 0)
      return Answer(closed->container->onClose, closed->container->provider);
    return NO_ERROR;
  }

 private:
  // The container a NETRESOURCEW names: none (or one naming nothing) is the
  // top of the network; lpProvider picks a provider's network, lpRemoteName
  // a provider's network or a container inside it.
  DWORD Find(const NETRESOURCEW* c, const Node** found) const {
    WString remote = c != nullptr ? FromWide(c->lpRemoteName) : WString();
    WString provider = c != nullptr ? FromWide(c->lpProvider) : WString();
    if (remote.empty() && provider.empty()) {
      *found = &net_.root;
      return NO_ERROR;
    }
    for (const Node& network : net_.root.children) {
      if (!provider.empty() && !SameName(provider, network.provider)) continue;
      if (remote.empty() || SameName(remote, *network.name)) {
        *found = &network;
        return NO_ERROR;
      }
      if ((*found = Search(network, remote)) != nullptr) return NO_ERROR;
      if (!provider.empty()) return ERROR_BAD_NET_NAME;
    }
    return provider.empty() ? ERROR_BAD_NET_NAME : ERROR_BAD_PROVIDER;
  }

  static const Node* Search(const Node& n, const WString& name) {
    for (const Node& child : n.children) {
      if (child.name && SameName(*child.name, name)) return &child;
      if (const Node* deeper = Search(child, name)) return deeper;
    }
    return nullptr;
  }

  Network net_;
  HandleTable<Enumeration> open_;
};

}  // namespace

std::unique_ptr<MprEnumArea> MakeMpr(const nlohmann::json& doc) {
  return std::make_unique<SimMpr>(mpr::ParseNetwork(doc));
}

}  // namespace vzplat::sim
