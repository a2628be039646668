// A service ticket got ahead of a GSSAPI exchange, from the KDCs located for
// its realm under our bound (kdc_steps.h), so that the exchange finds it in
// the cache and asks no KDC itself.
#pragma once

#include <krb5.h>

#include <string>

namespace vzplat::live {

// Puts the ticket for service on host, as the GSSAPI mechanism names a
// host-based service, into the cache named (TYPE:NAME; empty: the default
// cache) with the ticket-granting ticket it is got with; KRB5_KDC_UNREACH,
// with *why, when no KDC answered.
krb5_error_code FetchServiceTicket(const std::string& cache, const std::string& service,
                                   const std::string& host, std::string* why);

}  // namespace vzplat::live
