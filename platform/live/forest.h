// The computer's domain and what its directory says about the domains around
// it: the forest's domains and the domains it trusts directly. Read over the
// same protected session the directory objects use, as the thread's identity.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "core/trusts.h"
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

// The domain a NetBIOS or DNS name stands for, as the trust records of the
// computer's domain name it (DNS name; the name itself when none does). The
// locator's source for short names (DnsDomainOfShortName).
std::string DnsNameOf(const std::string& name);

}  // namespace vzplat::live
