/*
 * Builds a ticket request from the cache's own client and the host's service principal, then lets
 * RunWithKdc carry its messages.
 */
#include "live/krb/service_ticket.h"

#include <cstring>

#include "live/krb/kdc_steps.h"
#include "live/owners.h"

namespace vzplat::live {
krb5_error_code FetchServiceTicket(const std::string& cache, const std::string& service,
                                   const std::string& host, std::string* why) {
  KrbContext context;
  if (!context) return KRB5_KDC_UNREACH;
  krb5_context ctx = context.Get();
  KrbCache cc({ctx});
  KrbPrincipal client({ctx}), server({ctx});
  krb5_error_code rc = cache.empty() ? krb5_cc_default(ctx, cc.Out())
                                     : krb5_cc_resolve(ctx, cache.c_str(), cc.Out());
  if (rc == 0) rc = krb5_cc_get_principal(ctx, cc.Get(), client.Out());
  if (rc == 0)
    rc = krb5_sname_to_principal(ctx, host.c_str(), service.c_str(), KRB5_NT_SRV_HST, server.Out());
  // Failures up to here leave *why untouched, so the code alone tells them.
  if (rc != 0) return rc;
  // Borrows both principals, which their owners free; freeing the contents of in as well would
  // free them twice.
  krb5_creds in;
  std::memset(&in, 0, sizeof in);
  in.client = client.Get();
  in.server = server.Get();
  TktContext tc({ctx});
  rc = krb5_tkt_creds_init(ctx, cc.Get(), &in, 0, tc.Out());
  if (rc != 0) return rc;
  krb5_tkt_creds_context t = tc.Get();
  // The library stores the ticket in cc itself; tc outlives the raw pointer captured here.
  return RunWithKdc(
      ctx,
      [ctx, t](krb5_data* reply, krb5_data* out, krb5_data* realm, unsigned int* flags) {
        return krb5_tkt_creds_step(ctx, t, reply, out, realm, flags);
      },
      why);
}

}  // namespace vzplat::live
