#include "live/ldap/search.h"

#include <lber.h>
#include <ldap.h>

#include <cctype>

#include "live/ldap/entries.h"
#include "live/ldap/errors.h"
#include "live/quiet_pipe.h"

namespace vzplat::live {
namespace {

constexpr int kWholePageSize = 500;
const char* const kExtendedDnOid = "1.2.840.113556.1.4.529";

bool ReadValues(LDAP* ld, LDAPMessage* m, std::vector<LdapEntry>* out) {
  if (!WellFormed(ld, m)) return false;
  LdapEntry e;
  if (LdapText dn(ldap_get_dn(ld, m), {}); dn) e.dn = dn.Get();
  Ber ber;
  for (char* a = ldap_first_attribute(ld, m, ber.Out()); a != nullptr;
       a = ldap_next_attribute(ld, m, ber.Get())) {
    LdapText name(a, {});
    Values v(ldap_get_values_len(ld, m, a), {});
    auto& list = e.values[LowerAscii(a)];
    for (int i = 0; v && v.Get()[i] != nullptr; ++i)
      list.emplace_back(v.Get()[i]->bv_val, v.Get()[i]->bv_len);
  }
  out->push_back(std::move(e));
  return true;
}

// One page; *cookie is replaced by the server's (none at the end), *entries
// counts what it held.
int SearchPage(Session& s, const SearchRequest& r, Cookie* cookie, std::vector<LdapEntry>* out,
               size_t* entries, std::string* diag) {
  Control page;
  int rc = PageControl(s.ld, kWholePageSize, *cookie, &page);
  if (rc != LDAP_SUCCESS) return rc;
  Message res;
  rc = RunSearch(s, r, page.Get(), &res);
  cookie->Reset();
  if (rc != LDAP_SUCCESS) *diag = DiagnosticOf(s.ld);
  for (LDAPMessage* m = rc == LDAP_SUCCESS ? ldap_first_message(s.ld, res.Get()) : nullptr;
       m != nullptr; m = ldap_next_message(s.ld, m)) {
    int type = ldap_msgtype(m);
    if (type == LDAP_RES_SEARCH_ENTRY) {
      ++*entries;
      if (!ReadValues(s.ld, m, out) && rc == LDAP_SUCCESS) {
        rc = LDAP_DECODING_ERROR;
        *diag = "An entry of the answer is refused: its attributes run past its end";
      }
    } else if (type == LDAP_RES_SEARCH_RESULT) {
      int err = EndOfPage(s.ld, m, cookie, diag);
      if (err != LDAP_SUCCESS) rc = err;
    }
  }
  return rc;
}

}  // namespace

int SendSearch(Session& s, const SearchRequest& r, LDAPControl* page, int* id) {
  *id = -1;
  Control extended;
  if (r.extendedDn) {
    // The control's value: a sequence holding the integer 0 (GUID and SID in hex).
    static const char kFlags[] = {0x30, 0x03, 0x02, 0x01, 0x00};
    berval flags{sizeof kFlags, const_cast<char*>(kFlags)};
    int rc = ldap_control_create(kExtendedDnOid, 0, &flags, 1, extended.Out());
    if (rc != LDAP_SUCCESS) return rc;
  }
  LDAPControl* controls[3] = {nullptr, nullptr, nullptr};
  size_t n = 0;
  if (page != nullptr) controls[n++] = page;
  if (extended) controls[n++] = extended.Get();
  std::vector<char*> attrs;
  for (const auto& a : r.attrs) attrs.push_back(const_cast<char*>(a.c_str()));
  attrs.push_back(nullptr);
  timeval tv{OperationTimeout(), 0};
  CountRoundTrip(s);
  QuietPipe quiet;  // the first write on a kept connection may meet a reset
  return ldap_search_ext(s.ld, r.base.c_str(), r.scope, r.filter.c_str(), attrs.data(), 0,
                         n != 0 ? controls : nullptr, nullptr, &tv, r.sizeLimit, id);
}

int Await(LDAP* ld, int id, Message* res) {
  timeval tv{OperationTimeout(), 0};
  int type = ldap_result(ld, id, LDAP_MSG_ALL, &tv, res->Out());
  int err = LDAP_OTHER;
  if (type <= 0) {
    if (type == 0) {
      ldap_abandon_ext(ld, id, nullptr, nullptr);
      err = LDAP_TIMEOUT;
      ldap_set_option(ld, LDAP_OPT_RESULT_CODE, &err);
    }
    ldap_get_option(ld, LDAP_OPT_RESULT_CODE, &err);
    return err;
  }
  if (type == LDAP_RES_SEARCH_REFERENCE || type == LDAP_RES_INTERMEDIATE) {
    ldap_get_option(ld, LDAP_OPT_RESULT_CODE, &err);
    return err;
  }
  err = LDAP_SUCCESS;
  int rc = ldap_parse_result(ld, res->Get(), &err, nullptr, nullptr, nullptr, nullptr, 0);
  return err != LDAP_SUCCESS ? err : rc;
}

int RunSearch(Session& s, const SearchRequest& r, LDAPControl* page, Message* res) {
  int id = -1;
  int rc = SendSearch(s, r, page, &id);
  return rc == LDAP_SUCCESS ? Await(s.ld, id, res) : rc;
}

int PageControl(LDAP* ld, int size, const Cookie& cookie, Control* out) {
  berval empty{0, nullptr};
  return ldap_create_page_control(ld, size, cookie ? cookie.Get() : &empty, 0, out->Out());
}

int EndOfPage(LDAP* ld, LDAPMessage* end, Cookie* cookie, std::string* text) {
  cookie->Reset();
  Controls ctrls;
  LdapText said;
  int err = LDAP_SUCCESS;
  int rc = ldap_parse_result(ld, end, &err, nullptr, said.Out(), nullptr, ctrls.Out(), 0);
  if (rc != LDAP_SUCCESS) return rc;
  if (said && err != LDAP_SUCCESS) *text = said.Get();
  LDAPControl* pr =
      ctrls ? ldap_control_find(LDAP_CONTROL_PAGEDRESULTS, ctrls.Get(), nullptr) : nullptr;
  ber_int_t count = 0;
  berval c{0, nullptr};
  bool parsed =
      pr != nullptr && ldap_parse_pageresponse_control(ld, pr, &count, &c) == LDAP_SUCCESS;
  BerMemory value(c.bv_val);  // the parsed copy of the cookie
  if (parsed && c.bv_len > 0) *cookie->Out() = ber_bvdup(&c);
  return err;
}

std::string FirstValue(LDAP* ld, LDAPMessage* entry, const char* attr) {
  Values v(ldap_get_values_len(ld, entry, attr), {});
  return v && v.Get()[0] != nullptr ? std::string(v.Get()[0]->bv_val, v.Get()[0]->bv_len)
                                    : std::string();
}

std::string LdapEntry::First(const std::string& attr) const {
  auto it = values.find(attr);
  return it == values.end() || it->second.empty() ? std::string() : it->second[0];
}

int SearchAll(Session& s, const SearchRequest& request, std::vector<LdapEntry>* out,
              std::string* diagnostic) {
  std::lock_guard<std::mutex> lock(s.mutex);
  Cookie cookie;
  PageBudget budget;
  int rc = LDAP_SUCCESS;
  do {
    size_t entries = 0;
    rc = SearchPage(s, request, &cookie, out, &entries, diagnostic);
    Failure past;
    if (rc == LDAP_SUCCESS && !budget.Page(entries, &past)) {
      rc = past.ldapCode;
      *diagnostic = past.text;
    }
  } while (rc == LDAP_SUCCESS && cookie);
  if (rc != LDAP_SUCCESS) {
    out->clear();
    Broken(s);
  }
  return rc;
}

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
  std::string want = LowerAscii("<" + name + "=");
  size_t at = 0;
  while (at < extended.size() && extended[at] == '<') {
    size_t end = extended.find('>', at);
    if (end == std::string::npos) break;
    if (LowerAscii(extended.substr(at, want.size())) == want)
      return extended.substr(at + want.size(), end - at - want.size());
    at = end + 1;
    if (at < extended.size() && extended[at] == ';') ++at;
  }
  return std::string();
}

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
