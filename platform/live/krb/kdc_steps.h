// Kerberos exchanges driven step by step, each message sent by us to the
// KDCs the controller locator finds for its realm (else those the
// configuration names for it, else the realm's domain name) over
// kdc_send.h: the library's own KDC lookups (DNS SRV and primary-KDC
// records) and its retries play no part, so a silent KDC costs one bound.
#pragma once

#include <krb5.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace vzplat::live {

// One step of an exchange: the answer to the last message in (empty at
// first), the next message and its realm out; *more false when done.
using KdcStep = std::function<krb5_error_code(krb5_data* in, krb5_data* out, krb5_data* realm,
                                              unsigned int* flags)>;

// Runs the exchange to its end. When a realm's KDCs are not found (or none
// has an address), returns KRB5_REALM_CANT_RESOLVE; when none of them
// answered, KRB5_KDC_UNREACH;
// either with *why naming the realm, the KDCs and what each did.
krb5_error_code RunWithKdc(krb5_context ctx, const KdcStep& step, std::string* why);

// Where the KDCs of a realm are, for tests: the hosts and their port.
struct KdcSources {
  std::function<std::vector<std::string>(const std::string& realm)> hosts;
  uint16_t port = 88;
};
void SetKdcSources(const KdcSources* sources);  // null: the locator and port 88

}  // namespace vzplat::live
