// The trust records of the simulated computer's domain, answered by
// DsEnumerateDomainTrustsW (docs/network/trusts.md).
#include "core/trusts.h"

#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/state.h"
#include "nlohmann/json.hpp"
#include "sim/json_read.h"
#include "sim/sim.h"

namespace vzplat::sim {
namespace {

using nlohmann::json;

constexpr SectionReader kSection{"trusts"};

constexpr BitName kFlagNames[] = {
    {"DS_DOMAIN_IN_FOREST", DS_DOMAIN_IN_FOREST},
    {"DS_DOMAIN_DIRECT_OUTBOUND", DS_DOMAIN_DIRECT_OUTBOUND},
    {"DS_DOMAIN_TREE_ROOT", DS_DOMAIN_TREE_ROOT},
    {"DS_DOMAIN_PRIMARY", DS_DOMAIN_PRIMARY},
    {"DS_DOMAIN_NATIVE_MODE", DS_DOMAIN_NATIVE_MODE},
    {"DS_DOMAIN_DIRECT_INBOUND", DS_DOMAIN_DIRECT_INBOUND},
};

// The members each kind of object may have; any other is refused.
constexpr const char* kSectionMembers[] = {"status", "domains"};
constexpr const char* kDomainMembers[] = {"netbios",     "dns",       "flags",           "parent",
                                          "parentIndex", "trustType", "trustAttributes", "guid"};

ULONG ReadFlags(const json& v, const std::string& where) {
  return kSection.Bits(v, where, kFlagNames, "flag");
}

// A name member: a string, or null for a domain that has none.
std::optional<WString> ReadName(const json& v, const std::string& where) {
  // Null becomes an absent name, which is then left out of name matching; ReadDomain also picks
  // defaults by whether a DNS name is there.
  if (v.is_null()) return std::nullopt;
  if (!v.is_string()) kSection.Fail(where, "expected a string or null");
  return ToW(v.get<std::string>());
}

GUID ReadGuid(const json& v, const std::string& where) {
  // "xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx"
  std::string s = kSection.String(v, where, "expected a GUID string");
  auto hex = [&](size_t at, size_t n) -> uint32_t {
    uint32_t x = 0;
    for (size_t i = at; i < at + n; ++i) {
      char c = s[i];
      int d = (c >= '0' && c <= '9')   ? c - '0'
              : (c >= 'a' && c <= 'f') ? c - 'a' + 10
              : (c >= 'A' && c <= 'F') ? c - 'A' + 10
                                       : -1;
      if (d < 0) kSection.Fail(where, "not a GUID");
      x = (x << 4) | static_cast<uint32_t>(d);
    }
    return x;
  };
  if (s.size() != 36 || s[8] != '-' || s[13] != '-' || s[18] != '-' || s[23] != '-')
    kSection.Fail(where, "not a GUID");
  GUID g{};
  g.Data1 = hex(0, 8);
  g.Data2 = static_cast<uint16_t>(hex(9, 4));
  g.Data3 = static_cast<uint16_t>(hex(14, 4));
  g.Data4[0] = static_cast<uint8_t>(hex(19, 2));
  g.Data4[1] = static_cast<uint8_t>(hex(21, 2));
  for (int i = 0; i < 6; ++i)
    g.Data4[2 + i] = static_cast<uint8_t>(hex(24 + 2 * static_cast<size_t>(i), 2));
  return g;
}

// A domain SID S-1-5-21-a-b-c as the platform lays it out.
std::string MakeSid(uint32_t seed) {
  const uint32_t sub[4] = {21, 1000 + seed, 2000 + seed, 3000 + seed};
  std::string at(24, '\0');
  at[0] = 1;  // revision
  at[1] = 4;  // sub-authorities
  at[7] = 5;  // NT authority
  for (int i = 0; i < 4; ++i)
    for (int b = 0; b < 4; ++b)
      at[8 + 4 * static_cast<size_t>(i) + static_cast<size_t>(b)] =
          static_cast<char>(sub[i] >> (8 * b));
  return at;
}

// The ith domain of the list; the name of its parent, when it names one,
// goes to *parentName for resolving once every domain is read.
TrustDomain ReadDomain(const json& v, size_t i, std::string* parentName) {
  std::string where = "domains[" + std::to_string(i) + "]";
  if (!v.is_object()) kSection.Fail(where, "a domain is an object");
  kSection.OnlyMembers(v, where, kDomainMembers);
  TrustDomain d;
  bool typeGiven = false, attributesGiven = false, guidGiven = false;
  for (const auto& [key, value] : v.items()) {
    if (key == "netbios") {
      d.netbios = ReadName(value, where + ".netbios");
    } else if (key == "dns") {
      d.dns = ReadName(value, where + ".dns");
    } else if (key == "flags") {
      d.flags = ReadFlags(value, where + ".flags");
    } else if (key == "parent") {
      *parentName = kSection.String(value, where + ".parent", "expected a domain's name");
    } else if (key == "parentIndex") {
      d.rawParentIndex = kSection.Count(value, where + ".parentIndex");
    } else if (key == "trustType") {
      d.trustType = kSection.Count(value, where + ".trustType");
      typeGiven = true;
    } else if (key == "trustAttributes") {
      d.trustAttributes = kSection.Count(value, where + ".trustAttributes");
      attributesGiven = true;
    } else if (key == "guid") {
      d.guid = ReadGuid(value, where + ".guid");
      guidGiven = true;
    }
  }
  if (!v.contains("netbios")) kSection.Fail(where, "a domain needs \"netbios\" (a name or null)");
  if (d.flags & ~kTrustSelectableFlags)
    kSection.Fail(where + ".flags", "only the six DS_DOMAIN_* bits");
  if (d.rawParentIndex && !parentName->empty())
    kSection.Fail(where, "give \"parent\" or \"parentIndex\", not both");
  if (!typeGiven) d.trustType = d.dns ? kTrustTypeUplevel : kTrustTypeDownlevel;
  if (!attributesGiven && (d.flags & DS_DOMAIN_IN_FOREST) && !(d.flags & DS_DOMAIN_PRIMARY))
    d.trustAttributes = kTrustAttributeWithinForest;
  if (!guidGiven && d.dns) {
    d.guid.Data1 = 0x7e5d0000u + static_cast<uint32_t>(i) + 1;
    d.guid.Data2 = 0x1d2c;
    d.guid.Data3 = 0x4a1b;
    for (int k = 0; k < 8; ++k) d.guid.Data4[k] = static_cast<uint8_t>(0x80 + k);
  }
  d.sid = MakeSid(static_cast<uint32_t>(i));
  return d;
}

class SimTrusts : public TrustArea {
 public:
  explicit SimTrusts(const json& sec) {
    kSection.Object(sec, "section", "expected an object");
    kSection.OnlyMembers(sec, "section", kSectionMembers);
    if (sec.contains("status")) {
      status_ = kSection.Count(sec["status"], "status");
      // Zero is how status_ says that no failure was asked for, so it cannot be given as one.
      if (status_ == ERROR_SUCCESS) kSection.Fail("status", "a failure status is not 0");
    }
    if (!sec.contains("domains")) return;
    const json& list = sec["domains"];
    if (!list.is_array()) kSection.Fail("domains", "expected a list");
    // Runs parallel to domains_, with an empty string where no parent was named. It is sized up
    // front so that each domain can write its own slot.
    std::vector<std::string> parentNames(list.size());
    for (size_t i = 0; i < list.size(); ++i) {
      domains_.push_back(ReadDomain(list[i], i, &parentNames[i]));
      // Compares the new record with the earlier ones, so each pair is tested once and a refusal
      // points at the later record.
      RefuseRepeatedNames(i);
    }
    // Waits for the whole list, since a domain may name a parent that stands after it.
    ResolveParents(parentNames);
  }

  DWORD EnumerateDomainTrusts(LPWSTR, ULONG flags, PDS_DOMAIN_TRUSTSW* domains,
                              PULONG count) override {
    if (DWORD r = CheckTrustRequest(flags, domains, count); r != ERROR_SUCCESS) return r;
    if (status_ != ERROR_SUCCESS) return status_;
    return AnswerTrusts(domains_, flags, domains, count);
  }

 private:
  // A domain is reported once: a second record of one of its names would
  // leave the forest's shape to the order of the records.
  void RefuseRepeatedNames(size_t i) const {
    const TrustDomain& d = domains_[i];
    for (size_t k = 0; k < i; ++k) {
      const TrustDomain& o = domains_[k];
      std::string name;
      if (d.netbios && o.netbios &&
          UpperAscii(ToUtf8(*d.netbios)) == UpperAscii(ToUtf8(*o.netbios)))
        name = ToUtf8(*d.netbios);
      else if (d.dns && o.dns && UpperAscii(ToUtf8(*d.dns)) == UpperAscii(ToUtf8(*o.dns)))
        name = ToUtf8(*d.dns);
      if (!name.empty())
        kSection.Fail("domains[" + std::to_string(i) + "]",
                      "repeats the name \"" + name + "\" of domains[" + std::to_string(k) +
                          "] (names ignore case)");
    }
  }

  // Parents are named by NetBIOS or DNS name, without regard to ASCII case;
  // a raw index names a position an answer can have, and never the domain
  // itself when it has a parent (an in-forest domain that is no tree root).
  void ResolveParents(const std::vector<std::string>& parentNames) {
    for (size_t i = 0; i < domains_.size(); ++i) {
      std::string where = "domains[" + std::to_string(i) + "]";
      const TrustDomain& d = domains_[i];
      if (d.rawParentIndex && *d.rawParentIndex >= domains_.size())
        kSection.Fail(where + ".parentIndex",
                      std::to_string(*d.rawParentIndex) + " is past the last domain (" +
                          std::to_string(domains_.size()) + " in the section)");
      bool hasParent = (d.flags & DS_DOMAIN_IN_FOREST) != 0 && (d.flags & DS_DOMAIN_TREE_ROOT) == 0;
      if (d.rawParentIndex && hasParent && *d.rawParentIndex == i)
        kSection.Fail(where + ".parentIndex", "names the domain itself as its parent");
      if (parentNames[i].empty()) continue;
      std::string want = UpperAscii(parentNames[i]);
      for (size_t k = 0; k < domains_.size() && domains_[i].parent < 0; ++k) {
        const TrustDomain& p = domains_[k];
        if ((p.netbios && UpperAscii(ToUtf8(*p.netbios)) == want) ||
            (p.dns && UpperAscii(ToUtf8(*p.dns)) == want))
          domains_[i].parent = static_cast<long>(k);
      }
      if (domains_[i].parent < 0)
        kSection.Fail(where + ".parent", "no domain named \"" + parentNames[i] + "\"");
      if (domains_[i].parent == static_cast<long>(i))
        kSection.Fail(where + ".parent", "names the domain itself as its parent");
    }
  }

  DWORD status_ = ERROR_SUCCESS;
  std::vector<TrustDomain> domains_;
};

}  // namespace

// Without the section the computer is in no domain: the base area answers.
std::unique_ptr<TrustArea> MakeTrusts(const nlohmann::json& doc) {
  if (!doc.contains("trusts")) return std::make_unique<TrustArea>();
  return std::make_unique<SimTrusts>(doc["trusts"]);
}

}  // namespace vzplat::sim
