// Every search of the live backend goes through here: sent on a bound
// session (counted, within the operation's time limit), waited for, and,
// for whole answers, every page read with every value kept and attribute
// names in lower case.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "live/ldap/session.h"
#include "live/owners.h"

namespace vzplat::live {

struct SearchRequest {
  std::string base;
  int scope = 0;  // LDAP_SCOPE_*
  std::string filter = "(objectClass=*)";
  std::vector<std::string> attrs;
  // DN-valued attributes (and the entry's DN) as <GUID=hex>;<SID=hex>;dn.
  bool extendedDn = false;
  int sizeLimit = 0;  // 0: none
};

// Sends the search, with a paging control when page is not null: LDAP_SUCCESS
// and *id, or the client library's code.
int SendSearch(Session& s, const SearchRequest& r, LDAPControl* page, int* id);

// Waits for the whole answer to request id and answers its code as
// ldap_search_ext_s would (negative: the client library's own failure);
// *res holds what came.
int Await(LDAP* ld, int id, Message* res);

// SendSearch, then Await.
int RunSearch(Session& s, const SearchRequest& r, LDAPControl* page, Message* res);

// A paging control asking for size entries after cookie (null: the first page).
int PageControl(LDAP* ld, int size, const Cookie& cookie, Control* out);

// Reads the end of a page: its result code (or the client library's, when
// the end cannot be read), *cookie the server's (null after the last page),
// *text the server's text when the code is not success (left alone else).
int EndOfPage(LDAP* ld, LDAPMessage* end, Cookie* cookie, std::string* text);

// The first value of attr in an entry; empty when absent.
std::string FirstValue(LDAP* ld, LDAPMessage* entry, const char* attr);

struct LdapEntry {
  std::string dn;
  std::map<std::string, std::vector<std::string>> values;
  // The first value of an attribute (by its lower-case name); empty when absent.
  std::string First(const std::string& attr) const;
  bool Has(const std::string& attr) const { return values.count(attr) != 0; }
};

// Every page of the search, within the listing's bounds (PageBudget):
// LDAP_SUCCESS with *out filled, or the LDAP result code with *diagnostic the
// server's text or the bound passed (the connection is then not kept). Takes
// the session's mutex.
int SearchAll(Session& s, const SearchRequest& request, std::vector<LdapEntry>* out,
              std::string* diagnostic);

// The DN of an extended DN, and the hex parts it names (empty when absent).
std::string PlainDn(const std::string& extended);
std::string ExtendedPart(const std::string& extended, const std::string& name);
// Bytes of a hex string (an odd or non-hex string gives empty).
std::string FromHex(const std::string& hex);

}  // namespace vzplat::live
