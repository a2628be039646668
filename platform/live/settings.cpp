/*
 * Looks up environment variables through a fixed table that gives each setting's variable name,
 * default and allowed range. The typed readers find their row through InfoOf and then call getenv
 * afresh, so no value is cached here. Bad numbers are not reported: the caller just gets the
 * default. Readers do not check a row's kind, so the caller must pick the one that suits the
 * setting.
 */
#include "live/settings.h"

#include <cerrno>
#include <climits>
#include <cstdlib>

namespace vzplat::live {

const std::vector<SettingInfo>& Settings() {
  // Built on the first call and kept until the process ends, so references to its rows stay valid.
  static const std::vector<SettingInfo> kTable = {
      {Setting::LdapTimeout, "VZ_PLATFORM_LDAP_TIMEOUT", Kind::Number, "s", 15, 1, 600,
       "each LDAP operation, also sent as the search time limit"},
      {Setting::ConnectTimeout, "VZ_PLATFORM_CONNECT_TIMEOUT", Kind::Number, "s", 5, 1, 600,
       "connecting to a directory server"},
      {Setting::LdapKeep, "VZ_PLATFORM_LDAP_KEEP", Kind::Number, "s", 30, 0, 3600,
       "an idle bound connection is kept (0 keeps none)"},
      {Setting::LdapMostEntries, "VZ_PLATFORM_LDAP_MOST_ENTRIES", Kind::Number, "entries", 500000,
       1, LLONG_MAX, "entries of one paged listing"},
      {Setting::LdapListingTimeout, "VZ_PLATFORM_LDAP_LISTING_TIMEOUT", Kind::Number, "s", 120, 1,
       LLONG_MAX, "one paged listing as a whole"},
      {Setting::LdapPrefetch, "VZ_PLATFORM_LDAP_PREFETCH", Kind::Switch, "switch", 1, 0, 1,
       "a walk may be served from one subtree read"},
      {Setting::LdapMechanisms, "VZ_PLATFORM_LDAP_MECHANISMS", Kind::List, "list", 0, 0, 0,
       "bind mechanisms tried with credentials (gssapi, tls; unset: both)"},
      {Setting::SmbTimeout, "VZ_PLATFORM_SMB_TIMEOUT", Kind::Number, "s", 15, 1, 600,
       "each share connection attempt or operation"},
      {Setting::BrowseTimeout, "VZ_PLATFORM_BROWSE_TIMEOUT", Kind::Number, "s", 3, 1, 600,
       "each way of asking a listed server its type, per operation"},
      {Setting::ServerTimeout, "VZ_PLATFORM_SERVER_TIMEOUT", Kind::Number, "ms", 1500, 1, 60000,
       "a directory computer has to accept a connection on the file server's port, per address"},
      {Setting::Browse, "VZ_PLATFORM_BROWSE", Kind::Switch, "switch", 1, 0, 1,
       "the browse service is asked before the directory"},
      {Setting::Domain, "VZ_PLATFORM_DOMAIN", Kind::Text, "name", 0, 0, 0,
       "the computer's domain (unset: the Kerberos default realm, else the first search domain)"},
      {Setting::Site, "VZ_PLATFORM_SITE", Kind::Text, "name", 0, 0, 0,
       "the computer's site (unset: as the domain's controllers answer)"},
      {Setting::LocateTimeout, "VZ_PLATFORM_LOCATE_TIMEOUT", Kind::Number, "ms", 1000, 1, 60000,
       "the controllers pinged at once have to answer the locator"},
      {Setting::LocateKeep, "VZ_PLATFORM_LOCATE_KEEP", Kind::Number, "s", 900, 0, 86400,
       "a located controller, and a short domain name's DNS name, are remembered (0: not)"},
      {Setting::DenyInteractive, "VZ_PLATFORM_DENY_INTERACTIVE", Kind::List, "list", 0, 0, 0,
       "accounts refused an interactive log-on"},
      {Setting::Lookahead, "VZ_PLATFORM_LOOKAHEAD", Kind::Switch, "switch", 1, 0, 1,
       "a computer listing's address lookups are begun together when it arrives"},
      {Setting::KdcTimeout, "VZ_PLATFORM_KDC_TIMEOUT", Kind::Number, "s", 4, 1, 600,
       "the located KDCs have to answer each Kerberos request"},
  };
  return kTable;
}

const SettingInfo& InfoOf(Setting s) {
  for (const SettingInfo& i : Settings())
    if (i.id == s) return i;
  // Reached when an enumerator is added without a row; the scan goes by id, so row order does not
  // matter.
  std::abort();  // every Setting has its row
}

long long ParseNumber(const char* text, long long fallback, long long least, long long most) {
  // Demanding a leading digit rules out null, empty text, signs and the leading spaces strtoll
  // would skip.
  if (text == nullptr || *text < '0' || *text > '9') return fallback;
  char* end = nullptr;
  // strtoll sets errno on overflow but does not clear it on success, so a stale value would reject
  // a good number.
  errno = 0;
  long long n = std::strtoll(text, &end, 10);
  // Out-of-range values are not clamped: with a range of 1 to 600 and a default of 15, "601" gives
  // 15, as does "20s" because of its trailing letter.
  if (errno != 0 || *end != 0 || n < least || n > most) return fallback;
  return n;
}

long long Number(Setting s) {
  const SettingInfo& i = InfoOf(s);
  return ParseNumber(std::getenv(i.name), i.fallback, i.least, i.most);
}

// The row's fallback is not read: unset counts as on, matching the 1 in every Switch row. Empty
// text, "00" and "false" also count as on.
bool On(Setting s) {
  const char* v = std::getenv(InfoOf(s).name);
  return v == nullptr || std::string(v) != "0";
}

std::string Text(Setting s) {
  const char* v = std::getenv(InfoOf(s).name);
  return v != nullptr ? v : "";
}

// Unset gives no items, but set to empty text gives one empty item. Spaces are kept, so "a, b"
// yields "a" and " b".
std::vector<std::string> Items(Setting s) {
  std::vector<std::string> out;
  const char* v = std::getenv(InfoOf(s).name);
  if (v == nullptr) return out;
  std::string all = v;
  size_t i = 0;
  // The bound includes size() so that a trailing comma yields a last empty item: for "a,", i goes
  // 0, 2, then 3 and stops.
  while (i <= all.size()) {
    size_t end = all.find(',', i);
    if (end == std::string::npos) end = all.size();
    out.push_back(all.substr(i, end - i));
    i = end + 1;
  }
  return out;
}

}  // namespace vzplat::live
