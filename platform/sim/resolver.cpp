// The simulated name resolver (section "hosts", see docs/network/hosts.md).
#include <array>
#include <cstdio>
#include <map>
#include <memory>
#include <stdexcept>
#include <unordered_map>
#include <vector>

#include "core/unresolved.h"
#include "nlohmann/json.hpp"
#include "sim/json_read.h"
#include "sim/packed.h"
#include "sim/sim.h"

namespace vzplat::sim {
namespace {

using nlohmann::json;

constexpr SectionReader kSection{"hosts"};

using Address = std::array<unsigned char, 4>;

// Four groups of one to three digits, each at most 255: what the general
// reading below answers for such text, without its cost.
bool ParsePlainAddress(const std::string& s, Address* out) {
  size_t at = 0;
  for (int i = 0; i < 4; ++i) {
    if (i > 0 && (at >= s.size() || s[at++] != '.')) return false;
    unsigned v = 0;
    size_t digits = 0;
    while (at < s.size() && s[at] >= '0' && s[at] <= '9' && digits < 3) {
      v = v * 10 + static_cast<unsigned>(s[at++] - '0');
      ++digits;
    }
    if (digits == 0 || v > 255) return false;
    (*out)[i] = static_cast<unsigned char>(v);
  }
  return at == s.size();
}

bool ParseAddress(const std::string& s, Address* out) {
  if (ParsePlainAddress(s, out)) return true;
  unsigned part[4];
  char tail = 0;
  if (std::sscanf(s.c_str(), "%u.%u.%u.%u%c", &part[0], &part[1], &part[2], &part[3], &tail) != 4)
    return false;
  for (int i = 0; i < 4; ++i) {
    if (part[i] > 255) return false;
    (*out)[i] = static_cast<unsigned char>(part[i]);
  }
  return true;
}

struct Host {
  std::string name;  // official name as described
  // Its addresses: SimResolver::addresses_ from here; each host's list of
  // them, null-ended, stands in SimResolver::lists_.
  uint32_t firstAddress = 0;
  uint32_t addressCount = 0;
  int error = 0;  // answered instead of the addresses when set
  // The answer for this host, made once the description is loaded.
  char* aliases[1] = {nullptr};
  hostent entry{};
};

// The answer for an address literal, per thread, valid until its next lookup;
// plain data, as all thread-local data of the platform (core/state.h).
struct ThreadEntry {
  char name[64];  // the literal as asked (dotted form)
  Address address;
  char* addressList[2];
  char* aliases[1];
  hostent entry;
};
// One buffer per thread, so a thread that needs an earlier literal's answer after another literal
// lookup must copy it.
thread_local ThreadEntry t_entry;

constexpr const char* kSectionMembers[] = {"search", "hosts"};
constexpr const char* kHostMembers[] = {"name", "aliases", "addresses", "error"};

class SimResolver : public ResolverArea {
 public:
  explicit SimResolver(const json& sec) {
    kSection.Object(sec, "section", "the hosts section is a JSON object");
    kSection.OnlyMembers(sec, "section", kSectionMembers);
    if (sec.contains("search")) {
      if (!sec["search"].is_array()) kSection.Fail("search", "must be an array of domain suffixes");
      for (const json& s : sec["search"]) {
        search_.push_back(
            LowerAscii(kSection.String(s, "search", "must be an array of domain suffixes")));
      }
    }
    if (!sec.contains("hosts")) return;
    const json& hosts = sec["hosts"];
    bool packed = PackedReader::IsPacked(hosts);
    if (!hosts.is_array() && !packed) kSection.Fail("hosts", "must be an array");
    // A description's text packs the list (sim/packed.h): each host is read
    // from it in turn.
    std::unique_ptr<PackedReader> reader;
    if (packed) reader = std::make_unique<PackedReader>(hosts.get_binary());
    size_t count = packed ? PackedReader::Count(hosts) : hosts.size();
    hosts_.reserve(count);
    byName_.reserve(count);
    json entry;
    for (size_t i = 0; i < count; ++i) {
      std::string where = "hosts[" + std::to_string(i) + "]";
      uint32_t children = 0;
      if (packed) reader->Next(&entry, &children);
      const json& h = packed ? entry : hosts[i];
      if (!h.is_object() || !h.contains("name") || !h["name"].is_string())
        kSection.Fail(where, "'name' is required");
      kSection.OnlyMembers(h, where, kHostMembers);
      auto id = hosts_.size();
      Host host;
      host.name = h["name"].get<std::string>();
      if (h.contains("addresses")) {
        if (!h["addresses"].is_array()) kSection.Fail(where, "'addresses' must be an array");
        for (const json& a : h["addresses"]) {
          Address addr{};
          if (!a.is_string() || !ParseAddress(a.get<std::string>(), &addr))
            kSection.Fail(where, "not a dotted IPv4 address: " + a.dump());
          if (host.addressCount++ == 0)
            host.firstAddress = static_cast<uint32_t>(addresses_.size());
          addresses_.push_back(addr);
        }
      }
      if (h.contains("error")) {
        const json& e = h["error"];
        if (!e.is_number_unsigned() || e.get<uint64_t>() == 0 || e.get<uint64_t>() > 0x7FFFFFFF)
          kSection.Fail(where, "'error' must be a Windows Sockets code");
        host.error = static_cast<int>(e.get<uint64_t>());
      }
      Name(host.name, id, where);
      if (h.contains("aliases")) {
        if (!h["aliases"].is_array()) kSection.Fail(where, "'aliases' must be an array");
        for (const json& a : h["aliases"]) {
          Name(kSection.String(a, where, "'aliases' must be an array of names"), id, where);
        }
      }
      hosts_.push_back(std::move(host));
    }
    // Made once every host is read, so that no list moves after.
    lists_.reserve(addresses_.size() + hosts_.size());
    for (Host& h : hosts_) {
      h.entry.h_addr_list = lists_.data() + lists_.size();
      for (uint32_t i = 0; i < h.addressCount; ++i)
        lists_.push_back(reinterpret_cast<char*>(addresses_[h.firstAddress + i].data()));
      lists_.push_back(nullptr);
      h.entry.h_name = &h.name[0];
      h.entry.h_aliases = h.aliases;
      h.entry.h_addrtype = 2;  // AF_INET
      h.entry.h_length = 4;
    }
  }

  hostent* GetHostByName(const char* name, int* error) override {
    if (name == nullptr || name[0] == 0) {
      *error = WSAHOST_NOT_FOUND;
      return nullptr;
    }
    Address literal{};
    if (ParseAddress(name, &literal)) return Literal(name, literal);
    const Host* h = Find(LowerAscii(name));
    if (h == nullptr || h->error != 0 || h->addressCount == 0) {
      *error = h != nullptr && h->error != 0 ? h->error : WSAHOST_NOT_FOUND;
      RecordUnresolved(name, *error, search_);
      return nullptr;
    }
    return const_cast<hostent*>(&h->entry);
  }

 private:
  void Name(const std::string& n, size_t id, const std::string& where) {
    if (!byName_.emplace(LowerAscii(n), id).second)
      kSection.Fail(where, "name described twice: " + n);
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

  // Copies name and address into the thread's storage, since the address passed in is a local of
  // GetHostByName and the returned pointers must outlive that call.
  static hostent* Literal(const char* name, const Address& address) {
    ThreadEntry& t = t_entry;
    std::snprintf(t.name, sizeof t.name, "%s", name);
    t.address = address;
    t.addressList[0] = reinterpret_cast<char*>(t.address.data());
    t.addressList[1] = nullptr;
    t.aliases[0] = nullptr;
    t.entry.h_name = t.name;
    t.entry.h_aliases = t.aliases;
    t.entry.h_addrtype = 2;  // AF_INET
    t.entry.h_length = 4;
    t.entry.h_addr_list = t.addressList;
    return &t.entry;
  }

  std::vector<std::string> search_;
  std::vector<Host> hosts_;
  std::vector<Address> addresses_;
  std::vector<char*> lists_;
  std::unordered_map<std::string, size_t> byName_;
};

}  // namespace

std::unique_ptr<ResolverArea> MakeResolver(const nlohmann::json& doc) {
  // An empty "hosts" object still selects SimResolver, which answers address literals; without the
  // section the base class answers everything.
  auto it = doc.find("hosts");
  if (it == doc.end()) return std::make_unique<ResolverArea>();
  return std::make_unique<SimResolver>(*it);
}

}  // namespace vzplat::sim
