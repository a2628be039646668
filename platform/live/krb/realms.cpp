/*
 * Reads realm names from the Kerberos profile, matches a short domain name against their first
 * labels, and words the advice given when a ticket is needed.
 */
#include "live/krb/realms.h"

#include <krb5.h>
#include <profile.h>

#include "live/owners.h"
#include "live/text.h"

namespace vzplat::live {

std::vector<std::string> ConfiguredRealms() {
  std::vector<std::string> out;
  KrbContext context;
  // An unreadable configuration gives the same empty list as one naming no realms.
  if (!context) return out;
  KrbProfile profile;
  if (krb5_get_profile(context.Get(), profile.Out()) != 0) return out;
  const char* section[] = {"realms", nullptr};
  ProfileList names;
  if (profile_get_subsection_names(profile.Get(), section, names.Out()) == 0 && names) {
    for (char** n = names.Get(); *n != nullptr; ++n) out.push_back(LowerAscii(*n));
  }
  return out;
}

std::string RealmOfShortName(const std::string& name, const std::vector<std::string>& realms) {
  std::string found;
  for (const std::string& r : realms) {
    size_t dot = r.find('.');
    // A realm without a dot never matches, even when it equals name.
    if (dot == std::string::npos || !EqualsNoCase(r.substr(0, dot), name)) continue;
    // Repeats differing only in case are one realm, but "corp" against corp.a and corp.b gives
    // empty.
    if (!found.empty() && !EqualsNoCase(found, r)) return std::string();  // which one is unknown
    found = LowerAscii(r);
  }
  return found;
}

std::string TrustNeedsTicketText(const std::string& name, const std::string& dns) {
  return name +
         " is no search domain of this machine, and the short name of a trusted domain needs a "
         "ticket: kinit, or give " +
         (dns.empty() ? std::string("its DNS name") : dns);
}

}  // namespace vzplat::live
