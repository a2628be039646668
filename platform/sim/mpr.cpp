// The multiple-provider router over the simulated network: provider names,
// and enumerations of the tree of containers with the platform's buffer
// contract.
#include <cstring>
#include <mutex>
#include <new>
#include <set>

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
  std::vector<const Node*> entries;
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

size_t StringBytes(const std::optional<WString>& s) { return s ? (s->size() + 1) * sizeof(WCHAR) : 0; }
size_t StringBytes(const WString& s) { return (s.size() + 1) * sizeof(WCHAR); }

size_t RecordBytes(const Node& n) {
  return sizeof(NETRESOURCEW) + StringBytes(n.name) + StringBytes(n.comment) + StringBytes(n.provider);
}

class SimMpr : public MprEnumArea {
 public:
  explicit SimMpr(Network net) : net_(std::move(net)) {}
  ~SimMpr() override {
    for (Enumeration* e : open_) delete e;
  }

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
          if (type != RESOURCETYPE_ANY && child.type != RESOURCETYPE_ANY && (child.type & type) == 0) continue;
          e->entries.push_back(&child);
        }
      } else {
        return ERROR_INVALID_PARAMETER;
      }
      std::lock_guard<std::mutex> lock(mutex_);
      open_.insert(e.get());
      *handle = e.release();
      Acquire(Resource::EnumHandle);
      return NO_ERROR;
    } catch (const std::bad_alloc&) {
      return ERROR_NOT_ENOUGH_MEMORY;
    }
  }

  DWORD EnumResource(HANDLE handle, LPDWORD count, LPVOID buffer, LPDWORD bufferSize) override {
    std::lock_guard<std::mutex> lock(mutex_);
    auto* e = static_cast<Enumeration*>(handle);
    if (open_.count(e) == 0) return ERROR_INVALID_HANDLE;
    if (count == nullptr || bufferSize == nullptr || *count == 0) return ERROR_INVALID_PARAMETER;
    if (buffer == nullptr && *bufferSize != 0) return ERROR_INVALID_PARAMETER;
    ++e->reads;
    if (e->container != nullptr && e->container->onEnumerate.code != 0 && e->container->onEnumerate.call == e->reads)
      return Answer(e->container->onEnumerate, e->container->provider);
    if (e->next == e->entries.size()) return ERROR_NO_MORE_ITEMS;
    // Records from the start of the buffer, their strings from its end down.
    auto* base = static_cast<unsigned char*>(buffer);
    size_t records = 0;
    size_t strings = *bufferSize & ~static_cast<size_t>(sizeof(WCHAR) - 1);
    DWORD n = 0;
    while (n < *count && e->next < e->entries.size()) {
      const Node& entry = *e->entries[e->next];
      if (records + RecordBytes(entry) > strings) break;
      NETRESOURCEW r{};
      r.dwScope = RESOURCE_GLOBALNET;
      r.dwType = entry.type;
      r.dwDisplayType = entry.displayType;
      r.dwUsage = entry.usage;
      r.lpRemoteName = entry.name ? Place(base, &strings, *entry.name) : nullptr;
      r.lpComment = entry.comment ? Place(base, &strings, *entry.comment) : nullptr;
      r.lpProvider = Place(base, &strings, entry.provider);
      std::memcpy(base + records, &r, sizeof r);
      records += sizeof r;
      ++n;
      ++e->next;
    }
    if (n == 0) {
      *bufferSize = static_cast<DWORD>(RecordBytes(*e->entries[e->next]));
      return ERROR_MORE_DATA;
    }
    *count = n;
    return NO_ERROR;
  }

  DWORD CloseEnum(HANDLE handle) override {
    Enumeration* e = nullptr;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      e = static_cast<Enumeration*>(handle);
      if (open_.erase(e) == 0) return ERROR_INVALID_HANDLE;
    }
    Release(Resource::EnumHandle);
    std::unique_ptr<Enumeration> closed(e);
    // A planned failure still closes the handle: only the answer differs.
    if (closed->container != nullptr && closed->container->onClose.code != 0)
      return Answer(closed->container->onClose, closed->container->provider);
    return NO_ERROR;
  }

 private:
  static LPWSTR Place(unsigned char* base, size_t* strings, const WString& s) {
    size_t bytes = StringBytes(s);
    *strings -= bytes;
    std::memcpy(base + *strings, s.c_str(), bytes);
    return reinterpret_cast<LPWSTR>(base + *strings);
  }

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
  std::mutex mutex_;
  std::set<Enumeration*> open_;
};

}  // namespace

std::unique_ptr<MprEnumArea> MakeMpr(const nlohmann::json& doc) {
  return std::make_unique<SimMpr>(mpr::ParseNetwork(doc));
}

}  // namespace vzplat::sim
