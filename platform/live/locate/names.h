// The rules names read from the wire are held to, each rule a function that
// answers why a name breaks it (empty when it keeps it).
#pragma once

#include <string>

namespace vzplat::live {

// One DNS label: 1 to 63 letters, digits, '-' or '_'.
std::string DnsLabelFault(const std::string& label);

// A DNS name: labels as above joined by dots (one trailing dot allowed), at
// most 255 bytes in its wire form.
std::string DnsNameFault(const std::string& name);

// A NetBIOS name: at most 15 bytes, no control byte, no dot and none of the
// characters NetBIOS forbids (\ / : * ? " < > |).
std::string NetbiosNameFault(const std::string& name);

// The SRV name of a site's controllers in the domain dns ("_ldap._tcp.SITE.
// _sites.dc._msdcs.DNS"); empty when the site is not one DNS label, so that
// the name stays in the domain's zone.
std::string SiteSrvName(const std::string& site, const std::string& dns);

}  // namespace vzplat::live
