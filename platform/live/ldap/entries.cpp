#include "live/ldap/entries.h"

#include <lber.h>
#include <ldap.h>

#include <cstdlib>

#include "live/ldap/search.h"
#include "live/settings.h"
#include "live/text.h"

namespace vzplat::live {
namespace {

constexpr int kMostBarrenPages = 20;

Failure Refused(const std::string& text) {
  Failure f;
  f.hr = HRESULT_FROM_WIN32(kErrorDsDecodingError);
  f.ldapCode = LDAP_DECODING_ERROR;
  f.text = text;
  return f;
}

}  // namespace

bool CleanText(const std::string& text) {
  for (size_t i = 0; i < text.size();) {
    auto c = static_cast<unsigned char>(text[i]);
    if (c == 0) return false;
    // Bytes after the lead byte; 4: no lead byte of valid UTF-8.
    size_t extra = c < 0x80                 ? 0
                   : c >= 0xC2 && c <= 0xDF ? 1
                   : c >= 0xE0 && c <= 0xEF ? 2
                   : c >= 0xF0 && c <= 0xF4 ? 3
                                            : 4;
    if (extra == 4 || i + extra >= text.size()) return false;
    uint32_t cp = extra == 0 ? c : c & (0x3Fu >> extra);
    for (size_t k = 1; k <= extra; ++k) {
      auto cc = static_cast<unsigned char>(text[i + k]);
      if ((cc & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (cc & 0x3F);
    }
    // Overlong forms, surrogates and code points past U+10FFFF are refused.
    if ((extra == 2 && cp < 0x800) || (extra == 3 && (cp < 0x10000 || cp > 0x10FFFF)) ||
        (cp >= 0xD800 && cp <= 0xDFFF))
      return false;
    i += extra + 1;
  }
  return true;
}

bool WellFormed(LDAP* ld, LDAPMessage* e) {
  int rc = LDAP_SUCCESS;
  ldap_set_option(ld, LDAP_OPT_RESULT_CODE, &rc);
  Ber ber;
  for (char* a = ldap_first_attribute(ld, e, ber.Out()); a != nullptr;
       a = ldap_next_attribute(ld, e, ber.Get()))
    LdapText name(a, {});
  ldap_get_option(ld, LDAP_OPT_RESULT_CODE, &rc);
  return rc == LDAP_SUCCESS;
}

bool ReadEntry(LDAP* ld, LDAPMessage* e, DirEntry* out, Failure* failure) {
  LdapText dn(ldap_get_dn(ld, e), {});
  if (dn && !WellFormed(ld, e)) {
    // Read as it stands it would be an entry with no class and no name.
    *failure = Refused("An entry of the answer is refused: its attributes run past its end (" +
                       Shown(dn.Get()) + ")");
    return false;
  }
  if (!dn) {
    *failure = Refused("An entry of the answer is refused: its distinguished name is not valid");
    return false;
  }
  out->dn = dn.Get();
  std::string stated = FirstValue(ld, e, "distinguishedName");
  if (!stated.empty()) out->dn = stated;
  out->name = FirstValue(ld, e, "name");
  out->guid = FirstValue(ld, e, "objectGUID");
  bool cleanClasses = true;
  Values v(ldap_get_values_len(ld, e, "objectClass"), {});
  for (int i = 0; v && v.Get()[i] != nullptr; ++i) {
    out->cls.assign(v.Get()[i]->bv_val, v.Get()[i]->bv_len);
    cleanClasses = cleanClasses && CleanText(out->cls);
  }
  const char* what = !CleanText(out->dn)     ? "distinguished name"
                     : !CleanText(out->name) ? "name"
                     : !cleanClasses         ? "objectClass"
                                             : nullptr;
  if (what == nullptr) return true;
  *failure = Refused(std::string("An entry of the answer is refused: its ") + what +
                     " is not valid UTF-8 or holds NUL (" + Shown(out->dn) + ")");
  return false;
}

PageBudget::PageBudget()
    : deadline_(std::chrono::steady_clock::now() +
                std::chrono::seconds(Number(Setting::LdapListingTimeout))) {}

bool PageBudget::Page(size_t n, Failure* failure) {
  entries_ += n;
  barren_ = n == 0 ? barren_ + 1 : 0;
  auto most = static_cast<size_t>(Number(Setting::LdapMostEntries));
  Failure f;
  if (entries_ > most) {
    f.hr = HRESULT_FROM_WIN32(kErrorDsAdminLimitExceeded);
    f.ldapCode = LDAP_ADMINLIMIT_EXCEEDED;
    f.text = "The paged answer holds more than " + std::to_string(most) +
             " entries (VZ_PLATFORM_LDAP_MOST_ENTRIES)";
  } else if (barren_ >= kMostBarrenPages) {
    f.hr = HRESULT_FROM_WIN32(kErrorDsProtocolError);
    f.ldapCode = LDAP_PROTOCOL_ERROR;
    f.text =
        "The paged answer sent " + std::to_string(barren_) + " pages in a row without an entry";
  } else if (std::chrono::steady_clock::now() > deadline_) {
    f.hr = HRESULT_FROM_WIN32(ERROR_DS_TIMELIMIT_EXCEEDED);
    f.ldapCode = LDAP_TIMELIMIT_EXCEEDED;
    f.text = "The paged answer took longer than the listing's time limit of " +
             std::to_string(Number(Setting::LdapListingTimeout)) +
             " s (VZ_PLATFORM_LDAP_LISTING_TIMEOUT)";
  } else {
    return true;
  }
  *failure = f;
  return false;
}

}  // namespace vzplat::live
