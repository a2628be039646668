// The parts of an LDAP ADsPath: "LDAP://server/DN", "LDAP://DN" (serverless)
// or "LDAP://server". Inside the DN an ADsPath writes "/" as "\/".
#pragma once

#include <string>
#include <vector>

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

// One attribute of a relative distinguished name: its type as written and its
// value with every escape read ("\," and "\2C" alike give ","), UTF-8.
struct DnAttribute {
  std::string type;
  std::string value;
};
using DnRdn = std::vector<DnAttribute>;  // "+" joins the attributes of one RDN

// A DN read the way a directory reads it: RDNs split at unescaped ",", their
// attributes at unescaped "+"; a backslash escapes the next character or, as
// two hex digits, one byte. False for text that is no DN (a type or "=" left
// out, an escape cut off, a value that is not UTF-8).
bool ParseDn(const WString& dn, std::vector<DnRdn>* out);

// The one spelling of a DN that every spelling of the same name shares, the
// attribute types in upper case (values keep theirs); text that is no DN
// stays as it is.
WString CanonicalDn(const WString& dn);

}  // namespace vzplat
