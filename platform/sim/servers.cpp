// The browser service of the simulated network: the servers it knows for each
// domain or workgroup, answered a page at a time (docs/network/servers.md).
#include <cstring>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/state.h"
#include "nlohmann/json.hpp"
#include "sim/sim.h"

namespace vzplat::sim {
namespace {

using nlohmann::json;

struct TypeBit {
  const char* name;
  DWORD bit;
};

constexpr TypeBit kTypeBits[] = {
    {"SV_TYPE_WORKSTATION", 0x00000001},       {"SV_TYPE_SERVER", 0x00000002},
    {"SV_TYPE_SQLSERVER", 0x00000004},         {"SV_TYPE_DOMAIN_CTRL", 0x00000008},
    {"SV_TYPE_DOMAIN_BAKCTRL", 0x00000010},    {"SV_TYPE_TIME_SOURCE", 0x00000020},
    {"SV_TYPE_AFP", 0x00000040},               {"SV_TYPE_NOVELL", 0x00000080},
    {"SV_TYPE_DOMAIN_MEMBER", 0x00000100},     {"SV_TYPE_PRINTQ_SERVER", 0x00000200},
    {"SV_TYPE_DIALIN_SERVER", 0x00000400},     {"SV_TYPE_SERVER_UNIX", 0x00000800},
    {"SV_TYPE_NT", 0x00001000},                {"SV_TYPE_WFW", 0x00002000},
    {"SV_TYPE_SERVER_MFPN", 0x00004000},       {"SV_TYPE_SERVER_NT", 0x00008000},
    {"SV_TYPE_POTENTIAL_BROWSER", 0x00010000}, {"SV_TYPE_BACKUP_BROWSER", 0x00020000},
    {"SV_TYPE_MASTER_BROWSER", 0x00040000},    {"SV_TYPE_DOMAIN_MASTER", 0x00080000},
    {"SV_TYPE_SERVER_OSF", 0x00100000},        {"SV_TYPE_SERVER_VMS", 0x00200000},
    {"SV_TYPE_WINDOWS", 0x00400000},           {"SV_TYPE_DFS", 0x00800000},
    {"SV_TYPE_CLUSTER_NT", 0x01000000},        {"SV_TYPE_TERMINALSERVER", 0x02000000},
    {"SV_TYPE_CLUSTER_VS_NT", 0x04000000},     {"SV_TYPE_DCE", 0x10000000},
    {"SV_TYPE_ALTERNATE_XPORT", 0x20000000},   {"SV_TYPE_LOCAL_LIST_ONLY", 0x40000000},
};

struct Server {
  WString name;
  DWORD type = 0;
  DWORD platformId = PLATFORM_ID_NT;
  DWORD versionMajor = 0;
  DWORD versionMinor = 0;
  WString comment;
};

struct Domain {
  NET_API_STATUS status = NERR_Success;
  DWORD pageSize = 0;  // 0: every entry in one answer
  std::vector<Server> servers;
};

// Domain and workgroup names are matched without regard to ASCII case.
std::string FoldKey(const WString& s) {
  std::string out = ToUtf8(s);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

[[noreturn]] void Malformed(const std::string& where, const std::string& what) {
  throw std::runtime_error("servers: " + where + ": " + what);
}

DWORD ReadCount(const json& v, const std::string& where) {
  if (!v.is_number_unsigned()) Malformed(where, "expected a non-negative integer");
  auto n = v.get<uint64_t>();
  if (n > 0xFFFFFFFFu) Malformed(where, "out of range");
  return static_cast<DWORD>(n);
}

DWORD ReadType(const json& v, const std::string& where) {
  if (v.is_number_unsigned()) return ReadCount(v, where);
  std::vector<json> names;
  if (v.is_string()) {
    names.push_back(v);
  } else if (v.is_array()) {
    names = v.get<std::vector<json>>();
  } else {
    Malformed(where, "expected a number, a type name or a list of type names");
  }
  DWORD bits = 0;
  for (const json& n : names) {
    if (!n.is_string()) Malformed(where, "type names are strings");
    auto name = n.get<std::string>();
    bool known = false;
    for (const TypeBit& t : kTypeBits) {
      if (name == t.name) {
        bits |= t.bit;
        known = true;
      }
    }
    if (!known) Malformed(where, "unknown type name \"" + name + "\"");
  }
  return bits;
}

Server ReadServer(const json& v, const std::string& where) {
  Server s;
  if (v.is_string()) {
    // A bare name: a Windows NT server.
    s.name = ToW(v.get<std::string>());
    s.type = 0x00000002 | 0x00001000;
    return s;
  }
  if (!v.is_object()) Malformed(where, "a server is a name or an object");
  for (const auto& [key, value] : v.items()) {
    if (key == "name") {
      if (!value.is_string()) Malformed(where + ".name", "expected a string");
      s.name = ToW(value.get<std::string>());
    } else if (key == "type") {
      s.type = ReadType(value, where + ".type");
    } else if (key == "platform") {
      s.platformId = ReadCount(value, where + ".platform");
    } else if (key == "version") {
      if (!value.is_array() || value.size() != 2)
        Malformed(where + ".version", "expected [major, minor]");
      s.versionMajor = ReadCount(value[0], where + ".version");
      s.versionMinor = ReadCount(value[1], where + ".version");
    } else if (key == "comment") {
      if (!value.is_string()) Malformed(where + ".comment", "expected a string");
      s.comment = ToW(value.get<std::string>());
    } else {
      Malformed(where, "unknown member \"" + key + "\"");
    }
  }
  if (s.name.empty()) Malformed(where, "a server needs a name");
  if (!v.contains("type")) s.type = 0x00000002 | 0x00001000;
  return s;
}

NET_API_STATUS ReadStatus(const json& v, const std::string& where) {
  DWORD code = ReadCount(v, where);
  // Success and "more data" are answers of a working browser, not failures.
  if (code == NERR_Success || code == ERROR_MORE_DATA)
    Malformed(where, "a failure status is neither 0 nor 234");
  return code;
}

class SimServers : public ServerArea {
 public:
  explicit SimServers(const json& doc) {
    if (!doc.contains("servers")) return;
    const json& sec = doc["servers"];
    if (!sec.is_object()) Malformed("section", "expected an object");
    DWORD pageSize = 0;
    for (const auto& [key, value] : sec.items()) {
      if (key == "pageSize") {
        pageSize = ReadCount(value, "pageSize");
      } else if (key == "unknownDomainStatus") {
        unknownStatus_ = ReadStatus(value, "unknownDomainStatus");
      } else if (key == "primaryDomain") {
        if (!value.is_string()) Malformed("primaryDomain", "expected a string");
        primary_ = ToW(value.get<std::string>());
      } else if (key != "domains") {
        Malformed("section", "unknown member \"" + key + "\"");
      }
    }
    if (!sec.contains("domains")) return;
    const json& domains = sec["domains"];
    if (!domains.is_object()) Malformed("domains", "expected an object keyed by domain name");
    for (const auto& [name, body] : domains.items()) {
      std::string where = "domains." + name;
      if (!body.is_object()) Malformed(where, "expected an object");
      Domain d;
      d.pageSize = pageSize;
      for (const auto& [key, value] : body.items()) {
        if (key == "status") {
          d.status = ReadStatus(value, where + ".status");
        } else if (key == "pageSize") {
          d.pageSize = ReadCount(value, where + ".pageSize");
        } else if (key == "servers") {
          if (!value.is_array()) Malformed(where + ".servers", "expected a list");
          for (size_t i = 0; i < value.size(); ++i)
            d.servers.push_back(ReadServer(value[i], where + ".servers[" + std::to_string(i) + "]"));
        } else {
          Malformed(where, "unknown member \"" + key + "\"");
        }
      }
      std::string fold = FoldKey(ToW(name));
      if (domains_.count(fold) != 0) Malformed(where, "named twice (names ignore case)");
      domains_.emplace(fold, std::move(d));
    }
  }

  NET_API_STATUS ServerEnum(LPCWSTR, DWORD level, LPBYTE* buffer, DWORD prefMaxLen,
                            LPDWORD entriesRead, LPDWORD totalEntries, DWORD serverType,
                            LPCWSTR domain, LPDWORD resumeHandle) override {
    if (buffer == nullptr || entriesRead == nullptr || totalEntries == nullptr)
      return ERROR_INVALID_PARAMETER;
    *buffer = nullptr;
    *entriesRead = 0;
    *totalEntries = 0;
    if (level != 101) return ERROR_INVALID_LEVEL;

    // No domain: the computer's own.
    WString name = (domain == nullptr || *domain == 0) ? primary_ : WString(domain);
    auto it = domains_.find(FoldKey(name));
    if (name.empty() || it == domains_.end()) return unknownStatus_;
    const Domain& d = it->second;
    if (d.status != NERR_Success) return d.status;

    std::vector<const Server*> match;
    for (const Server& s : d.servers)
      if (serverType == 0xFFFFFFFFu || (s.type & serverType) != 0) match.push_back(&s);

    // The resume handle holds the index of the next entry to answer.
    size_t first = resumeHandle != nullptr ? *resumeHandle : 0;
    if (first >= match.size()) {
      if (resumeHandle != nullptr) *resumeHandle = 0;
      return NERR_Success;
    }
    size_t left = match.size() - first;
    size_t count = d.pageSize != 0 && d.pageSize < left ? d.pageSize : left;
    if (prefMaxLen != MAX_PREFERRED_LENGTH) {
      // As many entries as fit the caller's preferred length, at least one.
      size_t bytes = 0, fit = 0;
      for (; fit < count; ++fit) {
        bytes += EntryBytes(*match[first + fit]);
        if (bytes > prefMaxLen) break;
      }
      count = fit == 0 ? 1 : fit;
    }

    size_t bytes = 0;
    for (size_t i = 0; i < count; ++i) bytes += EntryBytes(*match[first + i]);
    auto* block = static_cast<BYTE*>(NetApiAllocate(bytes));
    if (block == nullptr) return ERROR_NOT_ENOUGH_MEMORY;
    auto* info = reinterpret_cast<SERVER_INFO_101*>(block);
    auto* text = reinterpret_cast<WCHAR*>(block + count * sizeof(SERVER_INFO_101));
    auto put = [&text](const WString& s) {
      WCHAR* at = text;
      std::memcpy(at, s.c_str(), (s.size() + 1) * sizeof(WCHAR));
      text += s.size() + 1;
      return at;
    };
    for (size_t i = 0; i < count; ++i) {
      const Server& s = *match[first + i];
      info[i].sv101_platform_id = s.platformId;
      info[i].sv101_name = put(s.name);
      info[i].sv101_version_major = s.versionMajor;
      info[i].sv101_version_minor = s.versionMinor;
      info[i].sv101_type = s.type;
      info[i].sv101_comment = put(s.comment);
    }
    *buffer = block;
    *entriesRead = static_cast<DWORD>(count);
    *totalEntries = static_cast<DWORD>(left);
    bool more = count < left;
    if (resumeHandle != nullptr) *resumeHandle = more ? static_cast<DWORD>(first + count) : 0;
    return more ? ERROR_MORE_DATA : NERR_Success;
  }

 private:
  static size_t EntryBytes(const Server& s) {
    return sizeof(SERVER_INFO_101) + (s.name.size() + 1 + s.comment.size() + 1) * sizeof(WCHAR);
  }

  std::map<std::string, Domain> domains_;
  WString primary_;
  NET_API_STATUS unknownStatus_ = ERROR_NO_BROWSER_SERVERS_FOUND;
};

}  // namespace

std::unique_ptr<ServerArea> MakeServers(const nlohmann::json& doc) {
  return std::make_unique<SimServers>(doc);
}

}  // namespace vzplat::sim
