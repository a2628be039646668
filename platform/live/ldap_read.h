// Whole answers of one search on a bound session: every page read, every
// value kept, attribute names in lower case.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "live/session.h"

namespace vzplat::live {

struct LdapEntry {
  std::string dn;
  std::map<std::string, std::vector<std::string>> values;
  // The first value of an attribute (by its lower-case name); empty when absent.
  std::string First(const std::string& attr) const;
  bool Has(const std::string& attr) const { return values.count(attr) != 0; }
};

struct SearchRequest {
  std::string base;
  int scope = 0;  // LDAP_SCOPE_*
  std::string filter = "(objectClass=*)";
  std::vector<std::string> attrs;
  // DN-valued attributes (and the entry's DN) as <GUID=hex>;<SID=hex>;dn.
  bool extendedDn = false;
};

// LDAP_SUCCESS with *out filled, or the LDAP result code with *diagnostic
// the server's text.
int SearchAll(Session& s, const SearchRequest& request, std::vector<LdapEntry>* out,
              std::string* diagnostic);

// The DN of an extended DN, and the hex parts it names (empty when absent).
std::string PlainDn(const std::string& extended);
std::string ExtendedPart(const std::string& extended, const std::string& name);
// Bytes of a hex string (an odd or non-hex string gives empty).
std::string FromHex(const std::string& hex);

}  // namespace vzplat::live
