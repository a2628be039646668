// Connections to shared resources over SMB2/3 (libsmbclient): a connection is
// made when the share's root opens with the caller's credentials (and the
// folder named beneath it is one), and stays open in the process's table
// until it is cancelled by name.
#include <cerrno>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/backend.h"
#include "core/cause.h"
#include "core/connections.h"
#include "core/state.h"
#include "live/krb/logon.h"
#include "live/krb/tickets.h"
#include "live/ldap/session.h"
#include "live/live.h"
#include "live/samba/client.h"

namespace vzplat::live {
namespace {

// ERROR_NOT_SUPPORTED: the impersonated account's ticket cannot be sent.
constexpr DWORD kErrorNotSupported = 50;

// The libsmbclient context behind a connection: freeing it closes the
// server connection, under Samba's lock.
struct SmbConnection final : HeldConnection {
  explicit SmbConnection(std::unique_ptr<SmbContext> c) : smb(std::move(c)) {}
  ~SmbConnection() override {
    std::lock_guard<std::mutex> samba(SambaLock());
    smb.reset();
  }
  std::unique_ptr<SmbContext> smb;
};

DWORD Refuse(DWORD code) {
  SetLastError(code);
  return code;
}

class LiveShares : public ShareArea {
 public:
  DWORD AddConnection2(const NETRESOURCEW* resource, LPCWSTR password, LPCWSTR user,
                       DWORD) override {
    if (resource == nullptr || resource->lpRemoteName == nullptr)
      return Refuse(ERROR_INVALID_PARAMETER);
    std::string remote = ToUtf8(resource->lpRemoteName);
    std::string server, share, path;
    if (!SplitRemote(remote, &server, &share, &path)) return Refuse(ERROR_BAD_NET_NAME);

    auto creds = std::make_unique<SmbCredentials>();
    std::string identity;
    DWORD code = Credentials(user, password, creds.get(), &identity);
    if (code != NO_ERROR) return Refuse(code);
    std::string folded = UpperAscii(server);
    if (table_.Conflicts(folded, identity)) return Refuse(ERROR_SESSION_CREDENTIAL_CONFLICT);

    std::unique_ptr<SmbContext> smb;
    bool asProcess = creds->processIdentity;
    code = Connect(server, share, path, std::move(creds), &smb);
    // A refusal of the process's own ticket is its end, when it has ended.
    if (code != NO_ERROR && asProcess) StateIfTicketExpired();
    if (code != NO_ERROR) return Refuse(code);
    table_.Add({remote, resource->lpLocalName != nullptr ? ToUtf8(resource->lpLocalName) : "",
                folded, identity, std::make_unique<SmbConnection>(std::move(smb))});
    return NO_ERROR;
  }

  DWORD CancelConnection2(LPCWSTR name, DWORD, BOOL) override {
    if (name == nullptr || *name == 0) return ERROR_INVALID_PARAMETER;
    std::unique_ptr<HeldConnection> closing;
    if (!table_.Cancel(ToUtf8(name), &closing)) return ERROR_NOT_CONNECTED;
    closing.reset();  // closes the server connection
    return NO_ERROR;
  }

  std::vector<std::string> Open() const { return table_.Remotes(); }

 private:
  // The credentials to send, and the identity the server will see. A thread
  // that impersonates is its account: its name goes with a password, and its
  // ticket cannot be handed to the client library (which reads only the
  // process's cache), so a connection that would go by ticket is refused
  // rather than made as the process.
  static DWORD Credentials(LPCWSTR user, LPCWSTR password, SmbCredentials* creds,
                           std::string* identity) {
    std::shared_ptr<Identity> thread = ThreadIdentity();
    if (thread && password == nullptr) return kErrorNotSupported;
    std::string own = thread ? thread->Principal() : ProcessPrincipal();
    if (user == nullptr) {
      if (password == nullptr) {
        // The process's own log-on: its Kerberos ticket.
        if (own.empty()) return ERROR_NO_LOGON_SERVERS;
        creds->processIdentity = true;
        creds->user = own;
        *identity = UpperAscii(own);
        return NO_ERROR;
      }
      // A password for the process's own user name.
      if (own.empty()) return ERROR_LOGON_FAILURE;
      SplitUser(own, creds);
    } else {
      SplitUser(ToUtf8(user), creds);
      if (password == nullptr) {
        // The user's default password: only the process's own log-on has one.
        if (own.empty() || !SameAccount(ToUtf8(user), own)) return ERROR_INVALID_PASSWORD;
        creds->processIdentity = true;
        creds->workgroup.clear();
        creds->user = own;
        *identity = UpperAscii(own);
        return NO_ERROR;
      }
    }
    if (creds->user.empty()) return ERROR_LOGON_FAILURE;
    creds->password = ToUtf8(password);
    *identity =
        UpperAscii(creds->workgroup.empty() ? creds->user : creds->workgroup + "\\" + creds->user);
    return NO_ERROR;
  }

  // user@REALM, REALM\user or user against the ticket's principal user@REALM.
  static bool SameAccount(const std::string& user, const std::string& principal) {
    size_t at = principal.rfind('@');
    std::string name = UpperAscii(principal.substr(0, at));
    std::string realm = at == std::string::npos ? "" : UpperAscii(principal.substr(at + 1));
    std::string u = UpperAscii(user);
    if (u == UpperAscii(principal) || u == name) return true;
    size_t slash = u.find('\\');
    if (slash == std::string::npos || u.substr(slash + 1) != name) return false;
    std::string domain = u.substr(0, slash);
    return realm == domain || realm.compare(0, domain.size() + 1, domain + ".") == 0;
  }

  static DWORD Connect(const std::string& server, const std::string& share, const std::string& path,
                       std::unique_ptr<SmbCredentials> creds, std::unique_ptr<SmbContext>* out) {
    std::lock_guard<std::mutex> samba(SambaLock());
    SmbFailure failure;
    bool byPassword = !creds->processIdentity;
    std::string workgroup = creds->workgroup;
    auto smb =
        SmbContext::Make(std::move(creds), SmbContext::Dialect::Modern, SmbTimeout(), &failure);
    if (smb == nullptr) return ToWin32(failure);
    // Listing the share's root proves the log-on and the share's consent.
    bool ok = smb->List(SmbUrl(server, share), nullptr, &failure);
    smb->ForgetPassword();
    // Credentials that did not fit were never sent: whatever opened, it was
    // not this account.
    if (smb->passwordTooLong) return ERROR_INVALID_PASSWORD;
    if (!ok) return Refusal(server, share, workgroup, byPassword, failure);
    if (!path.empty()) {
      bool folder = false;
      if (!smb->Stat(SmbUrl(server, share, path), &folder, &failure)) return PathCode(failure);
      if (!folder) return ERROR_DIRECTORY;
    }
    *out = std::move(smb);
    return NO_ERROR;
  }

  // A signed log-on refused with "access denied" is what a guest session
  // gives (it cannot sign), and what a server refusing the account itself
  // gives: a guest's only when the server also gives a made-up account a
  // session.
  static DWORD Refusal(const std::string& server, const std::string& share,
                       const std::string& workgroup, bool byPassword, const SmbFailure& failure) {
    DWORD code = ToWin32(failure);
    if (!byPassword || !failure.refused || code != ERROR_ACCESS_DENIED) return code;
    if (!GivesGuestSessions(server, share, workgroup)) return code;
    RecordCause(cause::kGuestOffered, "smb",
                "the server offered a guest session: the account is unknown to it");
    return ERROR_LOGON_FAILURE;
  }

  // The path beneath a connected share: missing (or beneath a file), refused.
  static DWORD PathCode(const SmbFailure& failure) {
    switch (failure.error) {
      case ENOENT:
      case ENOTDIR: return ERROR_PATH_NOT_FOUND;
      default: return ToWin32(failure);
    }
  }

  ConnectionTable table_;
};

}  // namespace

std::unique_ptr<ShareArea> MakeShares() { return std::make_unique<LiveShares>(); }

std::vector<std::string> OpenShareConnections() {
  LiveShares* shares = dynamic_cast<LiveShares*>(Current()->shares.get());
  return shares != nullptr ? shares->Open() : std::vector<std::string>();
}

}  // namespace vzplat::live
