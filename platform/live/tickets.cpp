/*
 * Reads the principal and TYPE:NAME of the default credential cache through libkrb5, leaving both
 * strings empty when a step fails.
 */
#include "live/tickets.h"

#include <krb5.h>

namespace vzplat::live {

OwnTickets ProcessTickets() {
  OwnTickets out;
  krb5_context ctx = nullptr;
  if (krb5_init_context(&ctx) != 0) return out;
  krb5_ccache cc = nullptr;
  krb5_principal p = nullptr;
  char* name = nullptr;
  if (krb5_cc_default(ctx, &cc) == 0 && krb5_cc_get_principal(ctx, cc, &p) == 0 &&
      krb5_unparse_name(ctx, p, &name) == 0) {
    out.cache = std::string(krb5_cc_get_type(ctx, cc)) + ":" + krb5_cc_get_name(ctx, cc);
    out.principal = name;
  }
  // The frees run on failure too, so each handle is tested first; the context goes last.
  if (name != nullptr) krb5_free_unparsed_name(ctx, name);
  if (p != nullptr) krb5_free_principal(ctx, p);
  if (cc != nullptr) krb5_cc_close(ctx, cc);
  krb5_free_context(ctx);
  return out;
}

}  // namespace vzplat::live
