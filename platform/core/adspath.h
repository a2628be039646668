// The parts of an LDAP ADsPath: "LDAP://server/DN", "LDAP://DN" (serverless)
// or "LDAP://server". Inside the DN an ADsPath writes "/" as "\/".
#pragma once

#include "core/state.h"

namespace vzplat {

struct AdsPathParts {
  bool serverForm = false;  // "server/DN": the text before the first unescaped "/" names a server
  WString server;           // may be empty (a path "LDAP:///DN")
  WString dn;               // as the directory writes it: "\/" read back as "/"
};

// False when the path lacks the "LDAP://" prefix (any case) or names nothing.
// A "/" left unescaped in a serverless DN is read as part of the DN: a server
// name never holds "=".
bool SplitAdsPath(const WString& path, AdsPathParts* out);

// A DN as an ADsPath writes it ("/" as "\/"), so that the path binds again.
WString EscapeDnForPath(const WString& dn);

}  // namespace vzplat
