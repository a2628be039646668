#include "live/ldap_read.h"

#include <lber.h>
#include <ldap.h>

#include <cctype>

namespace vzplat::live {
namespace {

constexpr int kPageSize = 500;
const char* const kExtendedDnOid = "1.2.840.113556.1.4.529";

std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

std::string Diagnostic(LDAP* ld) {
  char* msg = nullptr;
  std::string out;
  if (ldap_get_option(ld, LDAP_OPT_DIAGNOSTIC_MESSAGE, &msg) == LDAP_OPT_SUCCESS &&
      msg != nullptr) {
    out = msg;
    ldap_memfree(msg);
  }
  return out;
}

void ReadEntry(LDAP* ld, LDAPMessage* m, std::vector<LdapEntry>* out) {
  LdapEntry e;
  if (char* dn = ldap_get_dn(ld, m); dn != nullptr) {
    e.dn = dn;
    ldap_memfree(dn);
  }
  BerElement* ber = nullptr;
  for (char* a = ldap_first_attribute(ld, m, &ber); a != nullptr;
       a = ldap_next_attribute(ld, m, ber)) {
    berval** v = ldap_get_values_len(ld, m, a);
    auto& list = e.values[Lower(a)];
    for (int i = 0; v != nullptr && v[i] != nullptr; ++i)
      list.emplace_back(v[i]->bv_val, v[i]->bv_len);
    ldap_value_free_len(v);
    ldap_memfree(a);
  }
  if (ber != nullptr) ber_free(ber, 0);
  out->push_back(std::move(e));
}

// One page; *cookie is replaced by the server's (none at the end).
int SearchPage(Session& s, const SearchRequest& r, berval** cookie, std::vector<LdapEntry>* out,
               std::string* diag) {
  LDAPControl* page = nullptr;
  berval empty{0, nullptr};
  int rc =
      ldap_create_page_control(s.ld, kPageSize, *cookie != nullptr ? *cookie : &empty, 0, &page);
  if (rc != LDAP_SUCCESS) return rc;
  // The control's value: a sequence holding the integer 0 (GUID and SID in hex).
  static const char kFlags[] = {0x30, 0x03, 0x02, 0x01, 0x00};
  berval flags{sizeof kFlags, const_cast<char*>(kFlags)};
  LDAPControl* extended = nullptr;
  if (r.extendedDn &&
      (rc = ldap_control_create(kExtendedDnOid, 0, &flags, 1, &extended)) != LDAP_SUCCESS) {
    ldap_control_free(page);
    return rc;
  }
  LDAPControl* controls[] = {page, extended, nullptr};
  std::vector<char*> attrs;
  for (const auto& a : r.attrs) attrs.push_back(const_cast<char*>(a.c_str()));
  attrs.push_back(nullptr);
  timeval tv{OperationTimeout(), 0};
  LDAPMessage* res = nullptr;
  CountRoundTrip(s);
  rc = ldap_search_ext_s(s.ld, r.base.c_str(), r.scope, r.filter.c_str(), attrs.data(), 0, controls,
                         nullptr, &tv, 0, &res);
  ldap_control_free(page);
  if (extended != nullptr) ldap_control_free(extended);
  if (*cookie != nullptr) {
    ber_bvfree(*cookie);
    *cookie = nullptr;
  }
  if (rc != LDAP_SUCCESS) *diag = Diagnostic(s.ld);
  for (LDAPMessage* m = rc == LDAP_SUCCESS ? ldap_first_message(s.ld, res) : nullptr; m != nullptr;
       m = ldap_next_message(s.ld, m)) {
    int type = ldap_msgtype(m);
    if (type == LDAP_RES_SEARCH_ENTRY) {
      ReadEntry(s.ld, m, out);
    } else if (type == LDAP_RES_SEARCH_RESULT) {
      LDAPControl** ctrls = nullptr;
      int err = LDAP_SUCCESS;
      char* text = nullptr;
      ldap_parse_result(s.ld, m, &err, nullptr, &text, nullptr, &ctrls, 0);
      if (text != nullptr) {
        if (err != LDAP_SUCCESS) *diag = text;
        ldap_memfree(text);
      }
      LDAPControl* pr =
          ctrls != nullptr ? ldap_control_find(LDAP_CONTROL_PAGEDRESULTS, ctrls, nullptr) : nullptr;
      ber_int_t count = 0;
      berval c{0, nullptr};
      if (pr != nullptr && ldap_parse_pageresponse_control(s.ld, pr, &count, &c) == LDAP_SUCCESS &&
          c.bv_len > 0)
        *cookie = ber_bvdup(&c);
      if (c.bv_val != nullptr) ber_memfree(c.bv_val);
      if (ctrls != nullptr) ldap_controls_free(ctrls);
      if (err != LDAP_SUCCESS) rc = err;
    }
  }
  if (res != nullptr) ldap_msgfree(res);
  return rc;
}

}  // namespace

std::string LdapEntry::First(const std::string& attr) const {
  auto it = values.find(attr);
  return it == values.end() || it->second.empty() ? std::string() : it->second[0];
}

int SearchAll(Session& s, const SearchRequest& request, std::vector<LdapEntry>* out,
              std::string* diagnostic) {
  std::lock_guard<std::mutex> lock(s.mutex);
  berval* cookie = nullptr;
  int rc = LDAP_SUCCESS;
  do {
    rc = SearchPage(s, request, &cookie, out, diagnostic);
  } while (rc == LDAP_SUCCESS && cookie != nullptr);
  if (cookie != nullptr) ber_bvfree(cookie);
  return rc;
}

// Skips leading <...>; parts: for <GUID=0a>;<SID=01>;CN=x the position goes 0, 10, 19 and CN=x is
// left. A DN without such parts comes back whole.
std::string PlainDn(const std::string& extended) {
  size_t at = 0;
  while (at < extended.size() && extended[at] == '<') {
    size_t end = extended.find(">;", at);
    if (end == std::string::npos) break;
    at = end + 2;
  }
  return extended.substr(at);
}

std::string ExtendedPart(const std::string& extended, const std::string& name) {
  std::string want = "<" + name + "=";
  size_t at = 0;
  while (at < extended.size() && extended[at] == '<') {
    size_t end = extended.find('>', at);
    if (end == std::string::npos) break;
    if (Lower(extended.substr(at, want.size())) == Lower(want))
      return extended.substr(at + want.size(), end - at - want.size());
    at = end + 1;
    if (at < extended.size() && extended[at] == ';') ++at;
  }
  return std::string();
}

// 0aff gives the bytes 10 and 255. One bad digit discards what was already decoded.
std::string FromHex(const std::string& hex) {
  if (hex.size() % 2 != 0) return std::string();
  std::string out;
  for (size_t i = 0; i < hex.size(); i += 2) {
    int v = 0;
    for (size_t k = i; k < i + 2; ++k) {
      char c = static_cast<char>(std::tolower(static_cast<unsigned char>(hex[k])));
      int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
      if (d < 0) return std::string();
      v = v * 16 + d;
    }
    out.push_back(static_cast<char>(v));
  }
  return out;
}

}  // namespace vzplat::live
