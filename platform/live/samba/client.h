// Samba's client library behind the share and browse operations: one context
// per use, credentials handed over through the library's authentication
// callback (never in a URL), every call bounded in time.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "standin/windows.h"

typedef struct _SMBCCTX SMBCCTX;
typedef struct _SMBCFILE SMBCFILE;

namespace vzplat::live {

struct SambaApi;

// Samba's client libraries keep process-wide state (configuration, debug
// settings): one caller at a time.
std::mutex& SambaLock();

struct SmbCredentials {
  bool processIdentity = false;  // the process's Kerberos ticket, user its principal
  std::string workgroup;         // DOMAIN of DOMAIN\user
  std::string user;              // user, or user@realm
  std::string password;          // empty with processIdentity
  ~SmbCredentials();             // the password's bytes are wiped
};

// Splits a caller's user name (DOMAIN\user, user@realm or user).
void SplitUser(const std::string& name, SmbCredentials* creds);

// Why a call failed: errno as libsmbclient set it, and the server's reason for
// refusing a log-on when the library reported one.
struct SmbFailure {
  int error = 0;
  bool refused = false;    // the library reported a refused session setup
  std::string refusal;     // its reason as the library wrote it (a status's text)
  bool connected = false;  // the library had the share connected before it failed
};

// What one of the library's message lines says, when it is the line the
// library writes for a refused session setup ("SPNEGO login failed: " and the
// status's text, the rest of the line) or for a connected share ("Server
// connect ok: //server/share"); any other line, whatever it holds, says
// nothing.
void ReadLibraryLine(const std::string& line, SmbFailure* into);

// The Win32 code a Windows client answers for the failure: a refusal's
// status, 1326 for a refusal whose status is not one of the table's.
DWORD ToWin32(const SmbFailure& f);

// Time limits (seconds): of one share connection attempt or operation, and of
// the questions to one server the browse service lists.
int SmbTimeout();
int BrowseTimeout();

struct SmbEntry {
  unsigned type = 0;  // SMBC_WORKGROUP, SMBC_SERVER, SMBC_FILE_SHARE, ...
  std::string name;
  std::string comment;
};

// One libsmbclient context and the connections it caches; freeing it closes
// them. Callers hold SambaLock() around every method, the destructor included.
class SmbContext {
 public:
  // SMB2/3, signed; SMB2/3 unsigned (only to ask whether a server gives a
  // made-up account a session); NT1 with NetBIOS for the browse service;
  // whichever the server speaks best.
  enum class Dialect { Modern, Unsigned, Browse, Any };
  // No credentials: anonymous. Each connection attempt and operation ends
  // after timeout seconds.
  static std::unique_ptr<SmbContext> Make(std::unique_ptr<SmbCredentials> creds, Dialect dialect,
                                          int timeout, SmbFailure* failure);
  ~SmbContext();
  SmbContext(const SmbContext&) = delete;
  SmbContext& operator=(const SmbContext&) = delete;

  // Opens a directory (a share's root, a server's share list, a workgroup's
  // servers) and reads it whole.
  bool List(const std::string& url, std::vector<SmbEntry>* entries, SmbFailure* failure);
  // What a path is (url as SmbUrl makes it): folder is whether it is one.
  bool Stat(const std::string& url, bool* folder, SmbFailure* failure);
  // Drops the password once the connection is made.
  void ForgetPassword();

  // A named pipe of the server's IPC$ share (smb://server/IPC$/name), one
  // at a time: opened, written a message at a time, each answer read in
  // pieces of at most `most` bytes; closed with the context or the next open.
  bool OpenPipe(const std::string& url, SmbFailure* failure);
  bool WritePipe(const std::string& message, SmbFailure* failure);
  bool ReadPipe(size_t most, std::string* piece, SmbFailure* failure);

  // For the authentication callback.
  const SmbCredentials* Credentials() const { return creds_.get(); }
  bool passwordTooLong = false;

 private:
  SmbContext() = default;
  void ClosePipe();
  const SambaApi* api_ = nullptr;  // the module's functions, loaded by Make
  SMBCCTX* ctx_ = nullptr;
  SMBCFILE* pipe_ = nullptr;
  std::unique_ptr<SmbCredentials> creds_;
};

// smb://server/share/ with each part percent-encoded; path, the folders
// beneath the share joined by backslashes, as further parts.
std::string SmbUrl(const std::string& server, const std::string& share = "",
                   const std::string& path = "");

// Whether the server gives a session to an account it cannot know (a name and
// a password made up for the question), as a server does that takes unknown
// accounts as its guest: true only when such a session opened the share or
// the server's list of shares. Under SambaLock().
bool GivesGuestSessions(const std::string& server, const std::string& share,
                        const std::string& workgroup);

}  // namespace vzplat::live
