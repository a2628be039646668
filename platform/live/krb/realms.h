// The realms this machine's Kerberos configuration names, as a hint for a
// short domain name that nothing else gives the DNS name of.
#pragma once

#include <string>
#include <vector>

namespace vzplat::live {

// The realms of the configuration's [realms] section, in lower case.
std::vector<std::string> ConfiguredRealms();

// The one realm among realms whose first label is name (case ignored), in
// lower case; empty when none or more than one is.
std::string RealmOfShortName(const std::string& name, const std::vector<std::string>& realms);

// What a trust-needs-ticket cause says of the short name: the DNS name to
// give instead is the realm the configuration names for it, else "its DNS
// name".
std::string TrustNeedsTicketText(const std::string& name, const std::string& dns);

}  // namespace vzplat::live
