// Shared resources of the simulated network, the accounts they accept and the
// process's table of connections (docs/network/shares.md).
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/connections.h"
#include "core/state.h"
#include "nlohmann/json.hpp"
#include "sim/json_read.h"
#include "sim/sim.h"

namespace vzplat::sim {
namespace {

using nlohmann::json;

constexpr SectionReader kSection{"shares"};

// Server, share and user names are kept and matched folded to upper case
// (UpperAscii), so case never tells two apart.

// The members each kind of object may have; any other is refused.
constexpr const char* kSectionMembers[] = {"processUser", "servers"};
constexpr const char* kServerMembers[] = {"reachable", "accounts", "shares"};
constexpr const char* kShareMembers[] = {"comment", "accounts", "folders", "files"};
constexpr const char* kAccountMembers[] = {"user", "password", "status"};

// hasPassword tells a missing password from an empty one. Without the member, Check refuses
// whatever password the caller passes, an empty one included; with "password": "", an explicit
// empty password matches.
struct Account {
  std::string user;  // folded
  bool hasPassword = false;
  std::string password;
  DWORD status = 0;  // answered once the password is right (a disabled account, say)
};

struct Share {
  std::vector<Account> accounts;
  std::vector<std::string> folders;  // folded paths beneath the share, each folder's parents too
  std::vector<std::string> files;    // folded paths of files, their folders among the folders
};

struct Server {
  bool reachable = true;
  std::vector<Account> accounts;        // accepted on every share of the server
  std::map<std::string, Share> shares;  // by folded name
};

// Repeated users are not refused here. Find returns the first match, so the earlier of two records
// for one user is the one that counts.
std::vector<Account> ReadAccounts(const json& v, const std::string& where) {
  if (!v.is_array()) kSection.Fail(where, "expected a list of accounts");
  std::vector<Account> out;
  for (size_t i = 0; i < v.size(); ++i) {
    // Gives a refusal its place in the description, such as servers.FS1.accounts[0].
    std::string at = where + "[" + std::to_string(i) + "]";
    const json& a = v[i];
    if (!a.is_object()) kSection.Fail(at, "an account is an object");
    kSection.OnlyMembers(a, at, kAccountMembers);
    Account acc;
    for (const auto& [key, value] : a.items()) {
      if (key == "user") {
        if (!value.is_string() || value.get<std::string>().empty())
          kSection.Fail(at + ".user", "expected a user name");
        acc.user = UpperAscii(value.get<std::string>());
      } else if (key == "password") {
        acc.password = kSection.String(value, at + ".password", "expected a string");
        acc.hasPassword = true;
      } else if (key == "status") {
        // is_number_unsigned turns away negative numbers and fractions, and the upper bound keeps
        // the cast to DWORD from dropping bits: 4294967296 would become 0. Zero is refused because
        // Check takes a status of 0 to mean that the account has none.
        if (!value.is_number_unsigned() || value.get<uint64_t>() == 0 ||
            value.get<uint64_t>() > 0xFFFFFFFFu)
          kSection.Fail(at + ".status", "expected a non-zero error code");
        acc.status = static_cast<DWORD>(value.get<uint64_t>());
      }
    }
    // An empty name was refused above, so an empty user here means the member was missing.
    if (acc.user.empty()) kSection.Fail(at, "an account needs a user");
    out.push_back(std::move(acc));
  }
  return out;
}

bool IsPathComponent(const std::string& name) {
  return !name.empty() && name.find('\\') == std::string::npos;
}

// Paths beneath a share (a\b), folded, into out; each one's folders into
// folders.
void ReadPaths(const json& v, const std::string& where, std::vector<std::string>* out,
               std::vector<std::string>* folders) {
  if (!v.is_array()) kSection.Fail(where, "expected a list of paths");
  for (size_t i = 0; i < v.size(); ++i) {
    std::string at = where + "[" + std::to_string(i) + "]";
    std::string path = kSection.String(v[i], at, "expected a path");
    std::string server, share, folded;
    // The same rule as a remote name's path beneath its share.
    if (path.empty() || path.back() == '\\' ||
        !SplitRemote("\\\\s\\s\\" + path, &server, &share, &folded))
      kSection.Fail(at, "a path is names joined by backslashes, none empty, . or ..");
    folded = UpperAscii(folded);
    for (size_t cut = folded.find('\\'); cut != std::string::npos; cut = folded.find('\\', cut + 1))
      folders->push_back(folded.substr(0, cut));
    out->push_back(folded);
  }
}

// A server's shares, by folded name.
std::map<std::string, Share> ReadShares(const json& v, const std::string& where) {
  if (!v.is_object()) kSection.Fail(where, "expected an object keyed by share name");
  std::map<std::string, Share> shares;
  for (const auto& [shareName, shareBody] : v.items()) {
    std::string at = where + "." + shareName;
    if (!shareBody.is_object()) kSection.Fail(at, "expected an object");
    kSection.OnlyMembers(shareBody, at, kShareMembers);
    Share sh;
    if (shareBody.contains("accounts"))
      sh.accounts = ReadAccounts(shareBody["accounts"], at + ".accounts");
    if (shareBody.contains("folders"))
      ReadPaths(shareBody["folders"], at + ".folders", &sh.folders, &sh.folders);
    if (shareBody.contains("files"))
      ReadPaths(shareBody["files"], at + ".files", &sh.files, &sh.folders);
    if (!IsPathComponent(shareName)) kSection.Fail(at, "a share name is one path component");
    if (!shares.emplace(UpperAscii(shareName), std::move(sh)).second)
      kSection.Fail(at, "named twice (names ignore case)");
  }
  return shares;
}

Server ReadServer(const json& body, const std::string& where) {
  if (!body.is_object()) kSection.Fail(where, "expected an object");
  kSection.OnlyMembers(body, where, kServerMembers);
  Server srv;
  // OnlyMembers has already refused other names, so the chain below needs no final else.
  for (const auto& [key, value] : body.items()) {
    if (key == "reachable") {
      if (!value.is_boolean()) kSection.Fail(where + ".reachable", "expected true or false");
      srv.reachable = value.get<bool>();
    } else if (key == "accounts") {
      srv.accounts = ReadAccounts(value, where + ".accounts");
    } else if (key == "shares") {
      srv.shares = ReadShares(value, where + ".shares");
    }
  }
  return srv;
}

class SimShares : public ShareArea {
 public:
  explicit SimShares(const json& doc) {
    if (!doc.contains("shares")) return;
    const json& sec = kSection.Object(doc["shares"], "section", "expected an object");
    kSection.OnlyMembers(sec, "section", kSectionMembers);
    if (sec.contains("processUser"))
      processUser_ =
          UpperAscii(kSection.String(sec["processUser"], "processUser", "expected a user name"));
    if (!sec.contains("servers")) return;
    const json& servers = sec["servers"];
    if (!servers.is_object()) kSection.Fail("servers", "expected an object keyed by server name");
    for (const auto& [name, body] : servers.items()) {
      std::string where = "servers." + name;
      Server srv = ReadServer(body, where);
      if (!IsPathComponent(name)) kSection.Fail(where, "a server name is one path component");
      if (!servers_.emplace(UpperAscii(name), std::move(srv)).second)
        kSection.Fail(where, "named twice (names ignore case)");
    }
  }

  // Check decides and records; this wrapper also stores a failure as the thread's last error. A
  // success leaves the last error as it was.
  DWORD AddConnection2(const NETRESOURCEW* resource, LPCWSTR password, LPCWSTR user,
                       DWORD) override {
    DWORD code = Check(resource, password, user);
    if (code != NO_ERROR) SetLastError(code);
    return code;
  }

  DWORD CancelConnection2(LPCWSTR name, DWORD, BOOL) override {
    if (name == nullptr || *name == 0) return ERROR_INVALID_PARAMETER;
    std::unique_ptr<HeldConnection> none;
    return table_.Cancel(ToUtf8(name), &none) ? static_cast<DWORD>(NO_ERROR) : ERROR_NOT_CONNECTED;
  }

  std::vector<std::string> Open() const { return table_.Remotes(); }

 private:
  DWORD Check(const NETRESOURCEW* resource, LPCWSTR password, LPCWSTR user) {
    if (resource == nullptr || resource->lpRemoteName == nullptr) return ERROR_INVALID_PARAMETER;
    std::string remote = ToUtf8(resource->lpRemoteName);
    std::string serverName, shareName, path;
    if (!SplitRemote(remote, &serverName, &shareName, &path)) return ERROR_BAD_NET_NAME;
    auto srv = servers_.find(UpperAscii(serverName));
    if (srv == servers_.end() || !srv->second.reachable) return ERROR_BAD_NETPATH;
    auto share = srv->second.shares.find(UpperAscii(shareName));
    if (share == srv->second.shares.end()) return ERROR_BAD_NET_NAME;

    // No user name: the process's own identity.
    std::string who = user == nullptr ? processUser_ : UpperAscii(ToUtf8(user));
    const Account* acc = Find(share->second.accounts, who);
    if (acc == nullptr) acc = Find(srv->second.accounts, who);
    if (acc == nullptr) return ERROR_LOGON_FAILURE;
    if (password == nullptr) {
      // The caller's default password: only the process's own logon has one.
      if (processUser_.empty() || who != processUser_) return ERROR_INVALID_PASSWORD;
    } else if (!acc->hasPassword || acc->password != ToUtf8(password)) {
      return ERROR_INVALID_PASSWORD;
    }
    if (acc->status != 0) return acc->status;
    // The share is connected before the path beneath it is looked for.
    if (!path.empty() && !Contains(share->second.folders, UpperAscii(path)))
      return Contains(share->second.files, UpperAscii(path)) ? ERROR_DIRECTORY
                                                             : ERROR_PATH_NOT_FOUND;

    // One identity per server and process.
    std::string local = resource->lpLocalName != nullptr ? ToUtf8(resource->lpLocalName) : "";
    if (!table_.AddUnlessConflict({remote, local, UpperAscii(serverName), who, nullptr}))
      return ERROR_SESSION_CREDENTIAL_CONFLICT;
    return NO_ERROR;
  }

  static bool Contains(const std::vector<std::string>& folders, const std::string& path) {
    for (const std::string& f : folders)
      if (f == path) return true;
    return false;
  }

  // An empty identity, left by a null user when no processUser is set, matches nobody. The pointer
  // leads into the vector passed in, so it holds only while that vector is unchanged.
  static const Account* Find(const std::vector<Account>& accounts, const std::string& who) {
    if (who.empty()) return nullptr;
    for (const Account& a : accounts)
      if (a.user == who) return &a;
    return nullptr;
  }

  std::string processUser_;
  std::map<std::string, Server> servers_;
  ConnectionTable table_;
};

}  // namespace

// Gives a SimShares even when the section is missing, which lets the cast in OpenConnections
// succeed for this backend.
std::unique_ptr<ShareArea> MakeShares(const nlohmann::json& doc) {
  return std::make_unique<SimShares>(doc);
}

}  // namespace vzplat::sim

namespace vzplat {

std::vector<std::string> OpenConnections() {
  // The local shared_ptr keeps the backend alive until the list has been copied, even if the
  // current one is replaced meanwhile.
  std::shared_ptr<Backend> backend = Current();
  // Yields null for a null pointer or another kind of share area, and the answer is then an empty
  // list.
  auto* shares = dynamic_cast<sim::SimShares*>(backend->shares.get());
  return shares == nullptr ? std::vector<std::string>() : shares->Open();
}

}  // namespace vzplat
