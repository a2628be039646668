#include "live/samba/client.h"

#include <fcntl.h>
#include <krb5.h>
#include <libsmbclient.h>
#include <strings.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <random>

#include "live/krb/tickets.h"
#include "live/samba/module.h"
#include "live/samba/status.h"
#include "live/settings.h"

namespace vzplat::live {
namespace {

// What libsmbclient reports only through its debug messages (at level 3):
// the server's reason for refusing a session setup, and that a share was
// connected. Caught for the thread that made the call; nothing else of the
// library's messages is kept or shown.
constexpr int kDebugLevel = 3;
thread_local SmbFailure* tCapture = nullptr;

void OnLibraryMessage(void*, int, const char* msg) {
  if (tCapture != nullptr && msg != nullptr) ReadLibraryLine(msg, tCapture);
}

// Catches the library's reports while it lives.
class Capture {
 public:
  explicit Capture(SmbFailure* into) : previous_(tCapture) { tCapture = into; }
  ~Capture() { tCapture = previous_; }

 private:
  SmbFailure* previous_;
};

void CopyField(const std::string& value, char* out, int size, bool* tooLong) {
  if (out == nullptr || size <= 0) return;
  if (value.size() >= static_cast<size_t>(size)) {
    // A cut value would be another credential: send none.
    *tooLong = true;
    out[0] = 0;
    return;
  }
  std::memcpy(out, value.c_str(), value.size() + 1);
}

void OnAuth(SMBCCTX* ctx, const char*, const char*, char* workgroup, int workgroupSize, char* user,
            int userSize, char* password, int passwordSize) {
  auto* self = static_cast<SmbContext*>(Samba()->getOptionUserData(ctx));
  const SmbCredentials* creds = self != nullptr ? self->Credentials() : nullptr;
  if (creds == nullptr) {
    // Anonymous: no name and no password.
    if (user != nullptr && userSize > 0) user[0] = 0;
    if (password != nullptr && passwordSize > 0) password[0] = 0;
    return;
  }
  bool tooLong = false;
  if (!creds->workgroup.empty()) CopyField(creds->workgroup, workgroup, workgroupSize, &tooLong);
  CopyField(creds->user, user, userSize, &tooLong);
  CopyField(creds->password, password, passwordSize, &tooLong);
  if (tooLong) {
    if (user != nullptr && userSize > 0) user[0] = 0;
    if (password != nullptr && passwordSize > 0)
      explicit_bzero(password, static_cast<size_t>(passwordSize));
    self->passwordTooLong = true;
  }
}

bool Unreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_' || c == '~' || c == '$';
}

std::string Encode(const std::string& part) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : part) {
    if (Unreserved(c)) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

}  // namespace

void ReadLibraryLine(const std::string& line, SmbFailure* into) {
  // The library hands its messages over a line at a time; its own lines
  // begin with their mark, whatever names a line may hold further on.
  static const std::string kRefusalMark = "SPNEGO login failed: ";
  static const std::string kConnectedMark = "Server connect ok: //";
  if (line.compare(0, kConnectedMark.size(), kConnectedMark) == 0) into->connected = true;
  if (line.compare(0, kRefusalMark.size(), kRefusalMark) != 0) return;
  into->refused = true;
  std::string text = line.substr(kRefusalMark.size());
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' '))
    text.pop_back();
  into->refusal = text;
}

std::mutex& SambaLock() {
  // Never destroyed: connections still held at exit are closed under it.
  static std::mutex* m = new std::mutex;
  return *m;
}

SmbCredentials::~SmbCredentials() {
  if (!password.empty()) explicit_bzero(&password[0], password.size());
}

void SplitUser(const std::string& name, SmbCredentials* creds) {
  size_t slash = name.find('\\');
  if (slash != std::string::npos) {
    creds->workgroup = name.substr(0, slash);
    creds->user = name.substr(slash + 1);
  } else {
    creds->workgroup.clear();
    creds->user = name;
  }
}

DWORD ToWin32(const SmbFailure& f) {
  if (f.refused) {
    // The session setup failed: for a reason of its own, or for one the
    // line does not name (no status).
    uint32_t code = RefusalToWin32(f.refusal);
    return code != 0 ? code : ERROR_LOGON_FAILURE;
  }
  switch (f.error) {
    case EACCES:
    case EPERM: return ERROR_ACCESS_DENIED;  // the session was set up; the share refused it
    case ENOENT:
    case ENODEV:
    case ENOTDIR: return ERROR_BAD_NET_NAME;
    case ECONNREFUSED:
    case EHOSTUNREACH:
    case EHOSTDOWN:
    case ENETUNREACH:
    case EADDRNOTAVAIL:
    case EINVAL:     // the server's name did not resolve
    case ETIMEDOUT:  // before the log-on: the server never answered
      return ERROR_BAD_NETPATH;
    case ECONNRESET:
    case ECONNABORTED:
    case EPIPE:
    case EIO: return ERROR_NETNAME_DELETED;
    case ENOMEM: return ERROR_NOT_ENOUGH_MEMORY;
    default: return ERROR_UNEXP_NET_ERR;
  }
}

int SmbTimeout() { return static_cast<int>(Number(Setting::SmbTimeout)); }
int BrowseTimeout() { return static_cast<int>(Number(Setting::BrowseTimeout)); }

namespace {

// libsmbclient sets up its configuration and logging when its first context
// is made, and tears them down when its last one is freed, losing what its
// log set-up held each time. One context that is never freed keeps that set-up
// for the process: made once, however many checks follow.
void KeepLibrarySetUp(const SambaApi& api) {
  static SMBCCTX* kept = [&api] {
    SMBCCTX* ctx = api.newContext();
    if (ctx != nullptr && api.initContext(ctx) == nullptr) {
      api.freeContext(ctx, 1);
      ctx = nullptr;
    }
    return ctx;
  }();
  (void)kept;
}

}  // namespace

std::unique_ptr<SmbContext> SmbContext::Make(std::unique_ptr<SmbCredentials> creds, Dialect dialect,
                                             int timeout, SmbFailure* failure) {
  const SambaApi* api = Samba();
  if (api == nullptr) {
    failure->error = ELIBACC;
    return nullptr;
  }
  KeepLibrarySetUp(*api);
  std::unique_ptr<SmbContext> c(new SmbContext);
  c->api_ = api;
  c->creds_ = std::move(creds);
  c->ctx_ = api->newContext();
  if (c->ctx_ == nullptr) {
    failure->error = ENOMEM;
    return nullptr;
  }
  SMBCCTX* ctx = c->ctx_;
  api->setDebug(ctx, kDebugLevel);
  api->setLogCallback(ctx, nullptr, OnLibraryMessage);
  api->setOptionUserData(ctx, c.get());
  api->setFunctionAuthDataWithContext(ctx, OnAuth);
  api->setTimeout(ctx, timeout * 1000);
  // A connection that checks credentials is signed: a server that maps an
  // account it does not know to its guest account cannot sign, so its guest
  // session is refused instead of taken for the account's. The browse
  // service's questions are anonymous, unsigned.
  api->setCmdline("client signing", dialect == Dialect::Modern ? "required" : "default");
  switch (dialect) {
    case Dialect::Modern:
    case Dialect::Unsigned: api->setOptionProtocols(ctx, "SMB2_02", "SMB3"); break;
    case Dialect::Browse: api->setOptionProtocols(ctx, "NT1", "NT1"); break;
    case Dialect::Any: api->setOptionProtocols(ctx, "NT1", "SMB3"); break;
  }
  const SmbCredentials* cr = c->creds_.get();
  // A refused log-on must never become a guest or anonymous one.
  api->setOptionNoAutoAnonymousLogin(ctx, cr != nullptr);
  if (cr == nullptr) {
    api->setOptionUseKerberos(ctx, false);
    api->setOptionUseCCache(ctx, false);
  } else if (cr->processIdentity) {
    api->setOptionUseKerberos(ctx, true);
    api->setOptionFallbackAfterKerberos(ctx, false);
    api->setOptionUseCCache(ctx, true);
  } else {
    // NTLMv2 with a password: libsmbclient's own Kerberos log-on with a
    // password would put its ticket cache in the process's KRB5CCNAME.
    api->setOptionUseKerberos(ctx, false);
    api->setOptionFallbackAfterKerberos(ctx, true);
    api->setOptionUseCCache(ctx, false);
  }
  errno = 0;
  if (api->initContext(ctx) == nullptr) {
    failure->error = errno != 0 ? errno : ENOMEM;
    return nullptr;
  }
  return c;
}

SmbContext::~SmbContext() {
  ClosePipe();
  if (ctx_ != nullptr) api_->freeContext(ctx_, 1);
}

void SmbContext::ClosePipe() {
  if (pipe_ != nullptr) api_->getFunctionClose(ctx_)(ctx_, pipe_);
  pipe_ = nullptr;
}

bool SmbContext::OpenPipe(const std::string& url, SmbFailure* failure) {
  ClosePipe();
  SmbFailure seen;
  passwordTooLong = false;
  {
    Capture capture(&seen);
    errno = 0;
    pipe_ = api_->getFunctionOpen(ctx_)(ctx_, url.c_str(), O_RDWR, 0);
    seen.error = errno != 0 ? errno : EIO;
  }
  if (pipe_ == nullptr) *failure = seen;
  return pipe_ != nullptr;
}

bool SmbContext::WritePipe(const std::string& message, SmbFailure* failure) {
  if (pipe_ == nullptr) {
    failure->error = EBADF;
    return false;
  }
  Capture capture(failure);
  errno = 0;
  ssize_t n = api_->getFunctionWrite(ctx_)(ctx_, pipe_, message.data(), message.size());
  if (n == static_cast<ssize_t>(message.size())) return true;
  failure->error = errno != 0 ? errno : EIO;
  return false;
}

bool SmbContext::ReadPipe(size_t most, std::string* piece, SmbFailure* failure) {
  if (pipe_ == nullptr) {
    failure->error = EBADF;
    return false;
  }
  piece->assign(most, '\0');
  Capture capture(failure);
  errno = 0;
  ssize_t n = api_->getFunctionRead(ctx_)(ctx_, pipe_, &(*piece)[0], most);
  if (n <= 0) {
    piece->clear();
    failure->error = n == 0 ? EPIPE : errno != 0 ? errno : EIO;
    return false;
  }
  piece->resize(static_cast<size_t>(n));
  return true;
}

void SmbContext::ForgetPassword() {
  if (creds_ == nullptr || creds_->password.empty()) return;
  explicit_bzero(&creds_->password[0], creds_->password.size());
  creds_->password.clear();
}

bool SmbContext::List(const std::string& url, std::vector<SmbEntry>* entries, SmbFailure* failure) {
  SmbFailure seen;
  passwordTooLong = false;
  SMBCFILE* dir = nullptr;
  {
    Capture capture(&seen);
    errno = 0;
    dir = api_->getFunctionOpendir(ctx_)(ctx_, url.c_str());
    seen.error = errno != 0 ? errno : EIO;
  }
  if (dir == nullptr) {
    *failure = seen;
    return false;
  }
  while (struct smbc_dirent* e = api_->getFunctionReaddir(ctx_)(ctx_, dir)) {
    if (entries != nullptr)
      entries->push_back({e->smbc_type, e->name, e->comment != nullptr ? e->comment : ""});
  }
  api_->getFunctionClosedir(ctx_)(ctx_, dir);
  return true;
}

bool SmbContext::Stat(const std::string& url, bool* folder, SmbFailure* failure) {
  SmbFailure seen;
  struct stat st {};
  int r = -1;
  {
    Capture capture(&seen);
    errno = 0;
    r = api_->getFunctionStat(ctx_)(ctx_, url.c_str(), &st);
    seen.error = errno != 0 ? errno : EIO;
  }
  if (r != 0) {
    *failure = seen;
    return false;
  }
  *folder = S_ISDIR(st.st_mode);
  return true;
}

std::string SmbUrl(const std::string& server, const std::string& share, const std::string& path) {
  std::string url = "smb://" + Encode(server) + "/";
  if (!share.empty()) url += Encode(share) + "/";
  for (size_t from = 0; from < path.size();) {
    size_t to = path.find('\\', from);
    if (to == std::string::npos) to = path.size();
    url += Encode(path.substr(from, to - from)) + "/";
    from = to + 1;
  }
  return url;
}

namespace {

std::string RandomHex(size_t n) {
  static const char kHex[] = "0123456789abcdef";
  std::random_device random;
  std::string out;
  for (size_t i = 0; i < n; ++i) out += kHex[random() & 15];
  return out;
}

}  // namespace

bool GivesGuestSessions(const std::string& server, const std::string& share,
                        const std::string& workgroup) {
  // No server holds this account: a session for it is a guest's. Unsigned,
  // since a guest session cannot be signed.
  auto creds = std::make_unique<SmbCredentials>();
  creds->workgroup = workgroup;
  creds->user = "vz-" + RandomHex(16);
  creds->password = RandomHex(32);
  SmbFailure failure;
  auto smb =
      SmbContext::Make(std::move(creds), SmbContext::Dialect::Unsigned, SmbTimeout(), &failure);
  if (smb == nullptr) return false;
  // A share that admits no guest still shows that the session was given,
  // through the server's list of shares.
  return smb->List(SmbUrl(server, share), nullptr, &failure) ||
         smb->List(SmbUrl(server), nullptr, &failure);
}

}  // namespace vzplat::live
