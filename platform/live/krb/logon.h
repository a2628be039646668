// A Kerberos log-on with a password: the identity a thread may run as.
#pragma once

#include <memory>
#include <string>

#include "standin/windows.h"

namespace vzplat::live {

// A Kerberos identity: a private credential cache holding the ticket that a
// log-on with a password obtained.
class Identity {
 public:
  ~Identity();
  const std::string& CacheName() const { return cache_; }
  // The principal the ticket was issued to, as the KDC names it (a principal
  // name with another suffix comes back as the account's own name and realm).
  const std::string& Principal() const { return principal_; }
  // Logs principal on with password; on failure *win32 is the refusal's code
  // and *text the KDC's reason.
  static std::shared_ptr<Identity> LogOn(const std::string& principal, const std::string& password,
                                         DWORD* win32, std::string* text, bool* kdcUnreachable);

 private:
  std::string cache_;
  std::string principal_;
};

// Whether the directory, read as the calling thread (else with the process's
// tickets), says the account principal names is locked out; false when it
// cannot say, and then *told false (accounts.cpp).
bool LockedOutInDirectory(const std::string& principal, bool* told = nullptr);

}  // namespace vzplat::live
