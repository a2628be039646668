// The simulated name resolver (section "hosts", see docs/network/hosts.md).
#include <array>
#include <cstdio>
#include <map>
#include <stdexcept>
#include <vector>

#include "nlohmann/json.hpp"
#include "sim/sim.h"

namespace vzplat::sim {
namespace {

using nlohmann::json;

[[noreturn]] void Bad(const std::string& where, const std::string& what) {
  throw std::runtime_error("hosts: " + where + ": " + what);
}

std::string Lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  return s;
}

using Address = std::array<unsigned char, 4>;

bool ParseAddress(const std::string& s, Address* out) {
  unsigned part[4];
  char tail = 0;
  if (std::sscanf(s.c_str(), "%u.%u.%u.%u%c", &part[0], &part[1], &part[2], &part[3], &tail) != 4) return false;
  for (int i = 0; i < 4; ++i) {
    if (part[i] > 255) return false;
    (*out)[i] = static_cast<unsigned char>(part[i]);
  }
  return true;
}

struct Host {
  std::string name;  // official name as described
  std::vector<Address> addresses;
  int error = 0;  // answered instead of the addresses when set
};

// The entry handed out to the calling thread, valid until its next lookup.
struct ThreadEntry {
  std::string name;
  std::vector<Address> addresses;
  std::vector<char*> addressList;
  char* aliases[1] = {nullptr};
  hostent entry{};
};
thread_local ThreadEntry t_entry;

class SimResolver : public ResolverArea {
 public:
  explicit SimResolver(const json& sec) {
    if (!sec.is_object()) Bad("section", "the hosts section is a JSON object");
    if (sec.contains("search")) {
      if (!sec["search"].is_array()) Bad("search", "must be an array of domain suffixes");
      for (const json& s : sec["search"]) {
        if (!s.is_string()) Bad("search", "must be an array of domain suffixes");
        search_.push_back(Lower(s.get<std::string>()));
      }
    }
    if (!sec.contains("hosts")) return;
    const json& hosts = sec["hosts"];
    if (!hosts.is_array()) Bad("hosts", "must be an array");
    for (size_t i = 0; i < hosts.size(); ++i) {
      std::string where = "hosts[" + std::to_string(i) + "]";
      const json& h = hosts[i];
      if (!h.is_object() || !h.contains("name") || !h["name"].is_string()) Bad(where, "'name' is required");
      auto id = hosts_.size();
      Host host;
      host.name = h["name"].get<std::string>();
      if (h.contains("addresses")) {
        if (!h["addresses"].is_array()) Bad(where, "'addresses' must be an array");
        for (const json& a : h["addresses"]) {
          Address addr{};
          if (!a.is_string() || !ParseAddress(a.get<std::string>(), &addr))
            Bad(where, "not a dotted IPv4 address: " + a.dump());
          host.addresses.push_back(addr);
        }
      }
      if (h.contains("error")) {
        if (!h["error"].is_number_unsigned()) Bad(where, "'error' must be a Windows Sockets code");
        host.error = h["error"].get<int>();
      }
      Name(host.name, id, where);
      if (h.contains("aliases")) {
        if (!h["aliases"].is_array()) Bad(where, "'aliases' must be an array");
        for (const json& a : h["aliases"]) {
          if (!a.is_string()) Bad(where, "'aliases' must be an array of names");
          Name(a.get<std::string>(), id, where);
        }
      }
      hosts_.push_back(std::move(host));
    }
  }

  hostent* GetHostByName(const char* name, int* error) override {
    if (name == nullptr || name[0] == 0) {
      *error = WSAHOST_NOT_FOUND;
      return nullptr;
    }
    Address literal{};
    if (ParseAddress(name, &literal)) return Answer(name, {literal});
    const Host* h = Find(Lower(name));
    if (h == nullptr || (h->error == 0 && h->addresses.empty())) {
      *error = WSAHOST_NOT_FOUND;
      return nullptr;
    }
    if (h->error != 0) {
      *error = h->error;
      return nullptr;
    }
    return Answer(h->name, h->addresses);
  }

 private:
  void Name(const std::string& n, size_t id, const std::string& where) {
    if (!byName_.emplace(Lower(n), id).second) Bad(where, "name described twice: " + n);
  }

  // The name as given, else a short name under each search suffix.
  const Host* Find(const std::string& key) const {
    auto it = byName_.find(key);
    if (it != byName_.end()) return &hosts_[it->second];
    if (key.find('.') != std::string::npos) return nullptr;
    for (const auto& suffix : search_) {
      it = byName_.find(key + "." + suffix);
      if (it != byName_.end()) return &hosts_[it->second];
    }
    return nullptr;
  }

  static hostent* Answer(const std::string& name, const std::vector<Address>& addresses) {
    ThreadEntry& t = t_entry;
    t.name = name;
    t.addresses = addresses;
    t.addressList.clear();
    for (Address& a : t.addresses) t.addressList.push_back(reinterpret_cast<char*>(a.data()));
    t.addressList.push_back(nullptr);
    t.entry.h_name = &t.name[0];
    t.entry.h_aliases = t.aliases;
    t.entry.h_addrtype = 2;  // AF_INET
    t.entry.h_length = 4;
    t.entry.h_addr_list = t.addressList.data();
    return &t.entry;
  }

  std::vector<std::string> search_;
  std::vector<Host> hosts_;
  std::map<std::string, size_t> byName_;
};

}  // namespace

std::unique_ptr<ResolverArea> MakeResolver(const nlohmann::json& doc) {
  auto it = doc.find("hosts");
  if (it == doc.end()) return std::make_unique<ResolverArea>();
  return std::make_unique<SimResolver>(*it);
}

}  // namespace vzplat::sim
