// The computer's domain and what its directory says about the domains around
// it: the forest's domains and the domains it trusts directly. Read over the
// same protected session the directory objects use, as the thread's identity.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "core/trusts.h"
#include "live/ldap/search.h"
#include "live/ldap/session.h"

namespace vzplat::live {

// The computer's DNS domain: the platform setting VZ_PLATFORM_DOMAIN, else
// the Kerberos default realm (in lower case), else the resolver's first search
// domain; empty when none of them names one.
std::string ComputerDomain();

// Binds to a domain's directory as the thread's identity. On failure answers
// 1355 (no such domain), 1311 (no controller answers) or 5 (the bind was
// refused), with the reason in *text.
DWORD OpenDomain(const std::string& domain, std::shared_ptr<Session>* session, std::string* text);

// The domain's trust records: its forest's domains (the forest root first,
// then by DNS name, parents before children), then the domains outside the
// forest it trusts directly or that trust it, by name.
DWORD ReadTrusts(const std::string& domain, std::vector<TrustDomain>* out, std::string* text);

// What the directory of a domain holds about the domains around it.
struct ForestRead {
  std::vector<LdapEntry> partitions;  // the cross-references (extended DNs) and their container
  std::string rootDn;                 // the forest root's naming context
  std::vector<LdapEntry> self;        // the domain's own object
  std::vector<LdapEntry> trusts;      // its trusted-domain objects
  std::string ownDn;                  // its naming context
};

// The trust records ReadTrusts answers for what was read. A name (dnsRoot,
// nETBIOSName, trustPartner, flatName, a DN) that is not valid UTF-8 or holds
// NUL, or a SID present but not one, refuses the whole answer: 8253, *text
// naming the record. Parents in a round are broken with a warning record.
DWORD TrustRecords(const ForestRead& read, std::vector<TrustDomain>* out, std::string* text);

// The domain a NetBIOS or DNS name stands for, as the trust records of the
// computer's domain name it (DNS name; the name itself when none does). The
// locator's source for short names (DnsDomainOfShortName). When the records
// could not be read and no ticket was held to read them with, sets
// *unreadWithoutTicket.
std::string DnsNameOf(const std::string& name, bool* unreadWithoutTicket = nullptr);

}  // namespace vzplat::live
