#include "live/ldap/entries.h"

#include <lber.h>
#include <ldap.h>
#include <strings.h>

#include <cstdlib>
#include <cstring>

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

Failure BadDn() {
  return Refused("An entry of the answer is refused: its distinguished name is not valid");
}

Failure PastItsEnd(const std::string& dn) {
  return Refused("An entry of the answer is refused: its attributes run past its end (" +
                 Shown(dn) + ")");
}

// The attributes an entry is read for.
enum Wanted { kDn, kName, kGuid, kClass, kWanted };
const char* const kWantedNames[kWanted] = {"distinguishedName", "name", "objectGUID",
                                           "objectClass"};

// The wanted attribute not yet seen that a type of n bytes names, as
// ldap_get_values_len compares names (strcasecmp); -1 when none.
int WantedOf(const char* type, size_t n, const bool* seen) {
  for (int w = 0; w < kWanted; ++w)
    if (!seen[w] && std::strlen(kWantedNames[w]) == n && strncasecmp(kWantedNames[w], type, n) == 0)
      return w;
  return -1;
}

// The length of a string element as the client library hands it out as C
// text (ldap_get_dn, ldap_first_attribute): a NUL as its last byte ends it
// early; false when a NUL comes before that, which the library refuses.
bool TextLength(const berval& b, size_t* n) {
  *n = b.bv_len;
  if (b.bv_len == 0) return true;
  if (std::memchr(b.bv_val, 0, b.bv_len - 1) != nullptr) return false;
  if (b.bv_val[b.bv_len - 1] == '\0') --*n;
  return true;
}

// Calls each with every value of an attribute, given its set's contents in
// place, as ldap_get_values_len reads them ("[V]"): the values must fill the
// set exactly, which is checked first, as the library checks it before it
// takes any; when they do not, there is none. *scratch is the element the
// contents are read through, made on first use.
template <class Each>
void EachValue(Ber* scratch, berval set, Each each) {
  if (!*scratch) *scratch->Out() = ber_alloc_t(0);
  if (!*scratch) return;
  for (int pass = 0; pass < 2; ++pass) {
    ber_init2(scratch->Get(), &set, 0);
    for (ber_len_t left = set.bv_len; left > 0;) {
      berval v{0, nullptr};
      if (ber_skip_element(scratch->Get(), &v) == LBER_DEFAULT) return;
      if (pass == 1) each(v);
      ber_get_option(scratch->Get(), LBER_OPT_REMAINING_BYTES, &left);
    }
  }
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
  // One pass over the entry's BER, read in place: the DN, then each
  // attribute in turn as ldap_first_attribute/ldap_next_attribute walk them.
  Ber ber;
  berval dn{0, nullptr};
  if (ldap_get_dn_ber(ld, e, ber.Out(), &dn) != LDAP_SUCCESS) {
    // No DN, or no attribute list after it: told apart by the DN alone.
    LdapText whole(ldap_get_dn(ld, e), {});
    *failure = whole ? PastItsEnd(whole.Get()) : BadDn();
    return false;
  }
  // ldap_get_dn_ber ended the DN with a NUL written over the next byte of the
  // message, the attribute list's tag. Nothing that reads an entry looks at
  // that tag, and each entry is read once anyway.
  size_t n = 0;
  if (!TextLength(dn, &n)) {
    *failure = BadDn();
    return false;
  }
  out->dn.assign(dn.bv_val, n);
  out->name.clear();
  out->guid.clear();
  std::string stated;
  bool seen[kWanted] = {};
  bool cleanClasses = true;
  Ber scratch;
  for (;;) {
    ber_len_t left = 0;
    ber_get_option(ber.Get(), LBER_OPT_REMAINING_BYTES, &left);
    if (left == 0) break;
    // "{ax}" as ldap_next_attribute reads it: the attribute's own length is
    // not held to, and a type holding NUL is no type. What lies past the
    // attribute list is not read (ldap_get_values_len reads on, to the end of
    // the message, for a name the list does not hold).
    ber_len_t len = 0;
    berval type{0, nullptr}, values{0, nullptr};
    if (ber_skip_tag(ber.Get(), &len) == LBER_DEFAULT ||
        ber_skip_element(ber.Get(), &type) == LBER_DEFAULT || !TextLength(type, &n) ||
        ber_skip_element(ber.Get(), &values) == LBER_DEFAULT) {
      // Read as it stands it would be an entry with no class and no name.
      *failure = PastItsEnd(out->dn);
      return false;
    }
    // The first attribute of a name is the one ldap_get_values_len finds:
    // values it cannot read give none, and a later one of the name is not
    // looked at.
    int w = WantedOf(type.bv_val, n, seen);
    if (w < 0) continue;
    seen[w] = true;
    if (w == kClass) {
      EachValue(&scratch, values, [&](const berval& v) {
        out->cls.assign(v.bv_val, v.bv_len);
        cleanClasses = cleanClasses && CleanText(out->cls);
      });
      continue;
    }
    std::string* first = w == kDn ? &stated : w == kName ? &out->name : &out->guid;
    bool none = true;
    EachValue(&scratch, values, [&](const berval& v) {
      if (none) first->assign(v.bv_val, v.bv_len);
      none = false;
    });
  }
  if (!stated.empty()) out->dn = stated;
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
