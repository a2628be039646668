// The browser service of the simulated network: the servers it knows for each
// domain or workgroup, answered a page at a time (docs/network/servers.md).
#include "core/servers.h"

#include <cstring>
#include <map>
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

constexpr SectionReader kSection{"servers"};

constexpr BitName kTypeBits[] = {
    {"SV_TYPE_WORKSTATION", 0x00000001},
    {"SV_TYPE_SERVER", 0x00000002},
    {"SV_TYPE_SQLSERVER", 0x00000004},
    {"SV_TYPE_DOMAIN_CTRL", 0x00000008},
    {"SV_TYPE_DOMAIN_BAKCTRL", 0x00000010},
    {"SV_TYPE_TIME_SOURCE", 0x00000020},
    {"SV_TYPE_AFP", 0x00000040},
    {"SV_TYPE_NOVELL", 0x00000080},
    {"SV_TYPE_DOMAIN_MEMBER", 0x00000100},
    {"SV_TYPE_PRINTQ_SERVER", 0x00000200},
    {"SV_TYPE_DIALIN_SERVER", 0x00000400},
    {"SV_TYPE_SERVER_UNIX", 0x00000800},
    {"SV_TYPE_NT", 0x00001000},
    {"SV_TYPE_WFW", 0x00002000},
    {"SV_TYPE_SERVER_MFPN", 0x00004000},
    {"SV_TYPE_SERVER_NT", 0x00008000},
    {"SV_TYPE_POTENTIAL_BROWSER", 0x00010000},
    {"SV_TYPE_BACKUP_BROWSER", 0x00020000},
    {"SV_TYPE_MASTER_BROWSER", 0x00040000},
    {"SV_TYPE_DOMAIN_MASTER", 0x00080000},
    {"SV_TYPE_SERVER_OSF", 0x00100000},
    {"SV_TYPE_SERVER_VMS", 0x00200000},
    {"SV_TYPE_WINDOWS", 0x00400000},
    {"SV_TYPE_DFS", 0x00800000},
    {"SV_TYPE_CLUSTER_NT", 0x01000000},
    {"SV_TYPE_TERMINALSERVER", 0x02000000},
    {"SV_TYPE_CLUSTER_VS_NT", 0x04000000},
    {"SV_TYPE_DCE", 0x10000000},
    {"SV_TYPE_ALTERNATE_XPORT", 0x20000000},
    {"SV_TYPE_LOCAL_LIST_ONLY", 0x40000000},
};

// The members each kind of object may have; any other is refused.
constexpr const char* kSectionMembers[] = {"pageSize", "unknownDomainStatus", "primaryDomain",
                                           "domains"};
constexpr const char* kDomainMembers[] = {"status", "pageSize", "servers"};
constexpr const char* kServerMembers[] = {"name", "type", "platform", "version", "comment"};

using Server = ServerInfo;

// Any status but NERR_Success is answered in place of the server list, even when servers are
// described as well.
struct Domain {
  NET_API_STATUS status = NERR_Success;
  DWORD pageSize = 0;  // 0: every entry in one answer
  std::vector<Server> servers;
};

// Domain and workgroup names are matched without regard to ASCII case.
std::string FoldKey(const WString& s) { return UpperAscii(ToUtf8(s)); }

DWORD ReadType(const json& v, const std::string& where) {
  return kSection.Bits(v, where, kTypeBits, "type");
}

// Reads either form of a server. Members that are left out keep the defaults of ServerInfo, apart
// from the name, which an object must give, and the type, which is filled in at the end.
Server ReadServer(const json& v, const std::string& where) {
  Server s;
  if (v.is_string()) {
    // A bare name: a Windows NT server.
    s.name = ToW(v.get<std::string>());
    s.type = 0x00000002 | 0x00001000;
    return s;
  }
  if (!v.is_object()) kSection.Fail(where, "a server is a name or an object");
  kSection.OnlyMembers(v, where, kServerMembers);
  // No final else is needed, since OnlyMembers has already refused every key that the branches do
  // not handle.
  for (const auto& [key, value] : v.items()) {
    if (key == "name") {
      s.name = ToW(kSection.String(value, where + ".name", "expected a string"));
    } else if (key == "type") {
      s.type = ReadType(value, where + ".type");
    } else if (key == "platform") {
      s.platformId = kSection.Count(value, where + ".platform");
    } else if (key == "version") {
      // Both parts are required, as in [5, 2]; the size is checked before either element is read.
      if (!value.is_array() || value.size() != 2)
        kSection.Fail(where + ".version", "expected [major, minor]");
      s.versionMajor = kSection.Count(value[0], where + ".version");
      s.versionMinor = kSection.Count(value[1], where + ".version");
    } else if (key == "comment") {
      s.comment = ToW(kSection.String(value, where + ".comment", "expected a string"));
    }
  }
  // Tested after the loop, so it covers a missing "name" as well as an empty one.
  if (s.name.empty()) kSection.Fail(where, "a server needs a name");
  // Goes by the member's presence, not its value: an explicit "type" of 0 stays 0, while a server
  // without one becomes a Windows NT server, as a bare name does.
  if (!v.contains("type")) s.type = 0x00000002 | 0x00001000;
  return s;
}

NET_API_STATUS ReadStatus(const json& v, const std::string& where) {
  DWORD code = kSection.Count(v, where);
  // Success and "more data" are answers of a working browser, not failures.
  if (code == NERR_Success || code == ERROR_MORE_DATA)
    kSection.Fail(where, "a failure status is neither 0 nor 234");
  return code;
}

// One domain or workgroup; pageSize is the section's, unless it has its own.
Domain ReadDomain(const json& body, const std::string& where, DWORD pageSize) {
  if (!body.is_object()) kSection.Fail(where, "expected an object");
  kSection.OnlyMembers(body, where, kDomainMembers);
  Domain d;
  // Set before the members are read, so the domain's own value replaces it. A "pageSize" of 0
  // there restores the single full answer even if the section sets, say, 5.
  d.pageSize = pageSize;
  for (const auto& [key, value] : body.items()) {
    if (key == "status") {
      d.status = ReadStatus(value, where + ".status");
    } else if (key == "pageSize") {
      d.pageSize = kSection.Count(value, where + ".pageSize");
    } else if (key == "servers") {
      if (!value.is_array()) kSection.Fail(where + ".servers", "expected a list");
      for (size_t i = 0; i < value.size(); ++i)
        d.servers.push_back(ReadServer(value[i], where + ".servers[" + std::to_string(i) + "]"));
    }
  }
  return d;
}

class SimServers : public ServerArea {
 public:
  explicit SimServers(const json& doc) {
    // Without the section no domain is known, so a valid request gets the default unknownStatus_.
    if (!doc.contains("servers")) return;
    const json& sec = kSection.Object(doc["servers"], "section", "expected an object");
    kSection.OnlyMembers(sec, "section", kSectionMembers);
    DWORD pageSize = 0;
    // The domains wait until this loop is done because ReadDomain copies the section's page size.
    // Members come in key order, "domains" ahead of "pageSize", so reading them here would pass on
    // 0.
    for (const auto& [key, value] : sec.items()) {
      if (key == "pageSize") {
        pageSize = kSection.Count(value, "pageSize");
      } else if (key == "unknownDomainStatus") {
        unknownStatus_ = ReadStatus(value, "unknownDomainStatus");
      } else if (key == "primaryDomain") {
        primary_ = ToW(kSection.String(value, "primaryDomain", "expected a string"));
      }
    }
    if (!sec.contains("domains")) return;
    const json& domains = sec["domains"];
    if (!domains.is_object()) kSection.Fail("domains", "expected an object keyed by domain name");
    for (const auto& [name, body] : domains.items()) {
      std::string where = "domains." + name;
      std::string fold = FoldKey(ToW(name));
      Domain d = ReadDomain(body, where, pageSize);
      // "Corp" and "CORP" are different members to the JSON parser, which lets both through, but
      // they fold to the same key here.
      if (domains_.count(fold) != 0) kSection.Fail(where, "named twice (names ignore case)");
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
      if (ServerTypeMatches(s.type, serverType)) match.push_back(&s);
    return AnswerServers(match, d.pageSize, prefMaxLen, buffer, entriesRead, totalEntries,
                         resumeHandle);
  }

 private:
  std::map<std::string, Domain> domains_;
  WString primary_;
  // Answered for a domain that is not described, unless "unknownDomainStatus" replaces it.
  NET_API_STATUS unknownStatus_ = ERROR_NO_BROWSER_SERVERS_FOUND;
};

}  // namespace

// Used with or without a "servers" section, unlike the resolver, which falls back to its base
// class; the constructor copes with the absence itself.
std::unique_ptr<ServerArea> MakeServers(const nlohmann::json& doc) {
  return std::make_unique<SimServers>(doc);
}

}  // namespace vzplat::sim
