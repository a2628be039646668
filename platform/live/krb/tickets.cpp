#include "live/krb/tickets.h"

#include <krb5.h>

#include "core/state.h"
#include "live/owners.h"

namespace vzplat::live {

OwnTickets ProcessTickets() {
  OwnTickets out;
  KrbContext context;
  if (!context) return out;
  krb5_context ctx = context.Get();
  KrbCache cc({ctx});
  KrbPrincipal p({ctx});
  UnparsedName name({ctx});
  if (krb5_cc_default(ctx, cc.Out()) == 0 && krb5_cc_get_principal(ctx, cc.Get(), p.Out()) == 0 &&
      krb5_unparse_name(ctx, p.Get(), name.Out()) == 0) {
    out.cache =
        std::string(krb5_cc_get_type(ctx, cc.Get())) + ":" + krb5_cc_get_name(ctx, cc.Get());
    out.principal = name.Get();
  }
  return out;
}

std::string DefaultRealm() {
  KrbContext context;
  if (!context) return std::string();
  char* realm = nullptr;
  std::string out;
  if (krb5_get_default_realm(context.Get(), &realm) == 0 && realm != nullptr) {
    out = LowerAscii(realm);
    krb5_free_default_realm(context.Get(), realm);
  }
  return out;
}

}  // namespace vzplat::live
