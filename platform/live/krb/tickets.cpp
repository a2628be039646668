#include "live/krb/tickets.h"

#include <krb5.h>

#include "core/state.h"
#include "live/owners.h"

namespace vzplat::live {

namespace {

// A context is made once per thread (one may not be shared between threads);
// each use names the default cache afresh, so that a cache named since (by
// KRB5CCNAME) is the one read.
krb5_context ThreadContext() {
  thread_local KrbContext context;
  if (!context) return nullptr;
  if (krb5_cc_set_default_name(context.Get(), nullptr) != 0) return nullptr;
  return context.Get();
}

}  // namespace

OwnTickets ProcessTickets() {
  OwnTickets out;
  krb5_context ctx = ThreadContext();
  if (ctx == nullptr) return out;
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
