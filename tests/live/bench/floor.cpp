// The floors the benchmark compares with, straight through the protocol
// libraries (kept apart from the stand-in's declarations).
#include "bench/floor.h"

#include <ldap.h>
#include <netdb.h>
#include <sasl/sasl.h>

namespace bench {
namespace {

int Quiet(LDAP*, unsigned, void*, void* in) {
  for (auto* i = static_cast<sasl_interact_t*>(in); i->id != SASL_CB_LIST_END; ++i) {
    i->result = "";
    i->len = 0;
  }
  return LDAP_SUCCESS;
}

}  // namespace

std::vector<std::string> SubtreeRead(const std::string& host, const std::string& base,
                                     const char* filter, const char* const* attrs, bool paged) {
  std::vector<std::string> names;
  LDAP* ld = nullptr;
  if (ldap_initialize(&ld, ("ldap://" + host).c_str()) != LDAP_SUCCESS) return names;
  int version = LDAP_VERSION3;
  ldap_set_option(ld, LDAP_OPT_PROTOCOL_VERSION, &version);
  ldap_set_option(ld, LDAP_OPT_REFERRALS, LDAP_OPT_OFF);
  ldap_set_option(ld, LDAP_OPT_X_SASL_NOCANON, LDAP_OPT_ON);
  if (ldap_sasl_interactive_bind_s(ld, nullptr, "GSSAPI", nullptr, nullptr, LDAP_SASL_QUIET, Quiet,
                                   nullptr) == LDAP_SUCCESS) {
    berval* cookie = nullptr;
    bool ok = true;
    do {
      LDAPControl* page = nullptr;
      berval empty{0, nullptr};
      ldap_create_page_control(ld, 1000, cookie != nullptr ? cookie : &empty, 0, &page);
      LDAPControl* controls[] = {paged ? page : nullptr, nullptr};
      LDAPMessage* res = nullptr;
      ok =
          ldap_search_ext_s(ld, base.c_str(), LDAP_SCOPE_SUBTREE, filter, const_cast<char**>(attrs),
                            0, controls, nullptr, nullptr, 0, &res) == LDAP_SUCCESS;
      ldap_control_free(page);
      if (cookie != nullptr) ber_bvfree(cookie);
      cookie = nullptr;
      for (LDAPMessage* e = ok ? ldap_first_entry(ld, res) : nullptr; e != nullptr;
           e = ldap_next_entry(ld, e)) {
        berval** v = ldap_get_values_len(ld, e, "name");
        if (v != nullptr && v[0] != nullptr) names.emplace_back(v[0]->bv_val, v[0]->bv_len);
        ldap_value_free_len(v);
      }
      LDAPControl** ctrls = nullptr;
      if (ok && ldap_parse_result(ld, res, nullptr, nullptr, nullptr, nullptr, &ctrls, 0) ==
                    LDAP_SUCCESS) {
        LDAPControl* pr = ldap_control_find(LDAP_CONTROL_PAGEDRESULTS, ctrls, nullptr);
        ber_int_t count = 0;
        berval c{0, nullptr};
        if (pr != nullptr && ldap_parse_pageresponse_control(ld, pr, &count, &c) == LDAP_SUCCESS &&
            c.bv_len > 0)
          cookie = ber_bvdup(&c);
        if (c.bv_val != nullptr) ber_memfree(c.bv_val);
        ldap_controls_free(ctrls);
      }
      if (res != nullptr) ldap_msgfree(res);
    } while (ok && cookie != nullptr);
    if (!ok) names.clear();
  }
  ldap_unbind_ext_s(ld, nullptr, nullptr);
  return names;
}

// One address lookup per name (as the computer listing asks for each).
int Lookups(const std::vector<std::string>& names) {
  int found = 0;
  for (const auto& n : names) {
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* r = nullptr;
    if (getaddrinfo(n.c_str(), nullptr, &hints, &r) == 0) {
      ++found;
      freeaddrinfo(r);
    }
  }
  return found;
}

}  // namespace bench
