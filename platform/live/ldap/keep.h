// Idle bound connections kept for the next bind of the same server as the
// same identity (binds as the process's or the thread's own identity only).
#pragma once

#include <memory>
#include <string>

#include "live/ldap/session.h"

namespace vzplat::live {

// What a kept connection carries from its root entry.
struct KeptConnection {
  LDAP* ld = nullptr;
  std::string host;
  int port = 389;
  std::string dnsHostName;
  std::string namingContext;
};

// Seconds an idle connection is kept (VZ_PLATFORM_LDAP_KEEP; 0: none kept).
int KeepSeconds();

// Takes an idle connection of key bound as identity (null: the process's
// own), after checking that its server has not closed it; false when none.
bool TakeKept(const std::string& key, const std::shared_ptr<Identity>& identity,
              KeptConnection* out);

// Keeps a connection for key bound as identity (asProcess: the process's own,
// identity null), or closes it (reuse off, identity gone, too many idle).
void Keep(const std::string& key, const std::shared_ptr<Identity>& identity, bool asProcess,
          const KeptConnection& c);

// Accounting of every connection: one made, one closed (unbinds it).
void CountMade();
void Close(LDAP* ld);

}  // namespace vzplat::live
