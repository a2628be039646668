#include "live/krb/logon.h"

#include <krb5.h>

#include "core/cause.h"
#include "live/krb/kdc_edata.h"
#include "live/krb/kdc_steps.h"
#include "live/owners.h"
#include "live/samba/status.h"

namespace vzplat::live {
namespace {

// No KDC answered: the realm is unknown or none of its KDCs could be reached.
bool NoKdc(krb5_error_code rc) {
  return rc == KRB5_KDC_UNREACH || rc == KRB5_REALM_CANT_RESOLVE || rc == KRB5_REALM_UNKNOWN ||
         rc == KRB5_CONFIG_NODEFREALM;
}

struct KdcRefusal {
  krb5_error_code rc;
  DWORD win32;
};

// What a Kerberos code says for certain without the KDC's status. Disabled,
// locked out, expired or outside its hours: all that is certain of a revoked
// client is that a restriction refuses the account.
const KdcRefusal kKdcRefusals[] = {
    {KRB5KDC_ERR_CLIENT_REVOKED, ERROR_ACCOUNT_RESTRICTION},
    {KRB5KDC_ERR_NAME_EXP, ERROR_ACCOUNT_EXPIRED},
    {KRB5KDC_ERR_KEY_EXP, ERROR_PASSWORD_EXPIRED},
    {KRB5KDC_ERR_POLICY, ERROR_ACCOUNT_RESTRICTION},
};

// The Win32 code of a refused log-on: the KDC's own status when it gave one,
// else only what the Kerberos code says for certain.
DWORD RefusalCode(krb5_error_code rc, uint32_t status) {
  if (DWORD precise = StatusToWin32(status)) return precise;
  for (const KdcRefusal& r : kKdcRefusals)
    if (r.rc == rc) return r.win32;
  return NoKdc(rc) ? ERROR_NO_LOGON_SERVERS : ERROR_LOGON_FAILURE;
}

// One initial-credentials exchange, step by step so that a refusal's
// KRB-ERROR can be read: *status is the NTSTATUS its e-data carries, 0 when
// none; *why tells which KDC did not answer.
krb5_error_code InitialCreds(krb5_context ctx, krb5_principal client, const std::string& password,
                             krb5_get_init_creds_opt* opt, krb5_creds* creds, uint32_t* status,
                             std::string* why) {
  *status = 0;
  InitContext ic({ctx});
  krb5_error_code rc = krb5_init_creds_init(ctx, client, nullptr, nullptr, 0, opt, ic.Out());
  if (rc == 0) rc = krb5_init_creds_set_password(ctx, ic.Get(), password.c_str());
  if (rc == 0) {
    krb5_init_creds_context c = ic.Get();
    rc = RunWithKdc(
        ctx,
        [ctx, c](krb5_data* in, krb5_data* out, krb5_data* realm, unsigned int* flags) {
          return krb5_init_creds_step(ctx, c, in, out, realm, flags);
        },
        why);
  }
  if (rc == 0) {
    rc = krb5_init_creds_get_creds(ctx, ic.Get(), creds);
  } else if (ic) {
    KrbError e({ctx});
    if (krb5_init_creds_get_error(ctx, ic.Get(), e.Out()) == 0 && e) {
      // Left 0 when the e-data carries no status.
      KdcStatusOf(reinterpret_cast<const unsigned char*>(e.Get()->e_data.data),
                  e.Get()->e_data.length, status);
    }
  }
  return rc;
}

}  // namespace

Identity::~Identity() {
  KrbContext ctx;
  if (!ctx) return;
  KrbCache cc({ctx.Get()});
  if (krb5_cc_resolve(ctx.Get(), cache_.c_str(), cc.Out()) == 0)
    krb5_cc_destroy(ctx.Get(), cc.Detach());
}

std::shared_ptr<Identity> Identity::LogOn(const std::string& principal, const std::string& password,
                                          DWORD* win32, std::string* text, bool* kdcUnreachable) {
  *kdcUnreachable = false;
  *win32 = ERROR_LOGON_FAILURE;
  KrbContext context;
  if (!context) {
    *text = "Kerberos is not available";
    *kdcUnreachable = true;
    *win32 = ERROR_NO_LOGON_SERVERS;
    return nullptr;
  }
  krb5_context ctx = context.Get();
  std::shared_ptr<Identity> out;
  KrbPrincipal p({ctx});
  InitOptions opt({ctx});
  KrbCreds creds(ctx);
  uint32_t status = 0;
  std::string why;
  krb5_error_code rc = krb5_parse_name(ctx, principal.c_str(), p.Out());
  if (rc == 0) rc = krb5_get_init_creds_opt_alloc(ctx, opt.Out());
  if (rc == 0) {
    krb5_get_init_creds_opt_set_tkt_life(opt.Get(), 3600);
    krb5_get_init_creds_opt_set_forwardable(opt.Get(), 0);
    krb5_get_init_creds_opt_set_canonicalize(opt.Get(), 1);
    rc = InitialCreds(ctx, p.Get(), password, opt.Get(), creds.Get(), &status, &why);
    // A suffix that is no realm may be an alternative principal-name suffix:
    // the machine's own realm then finds the account by that name (a realm
    // whose KDCs were found but were silent is not asked twice).
    if ((rc == KRB5_REALM_CANT_RESOLVE || rc == KRB5_REALM_UNKNOWN) &&
        principal.find('@') != std::string::npos) {
      KrbPrincipal enterprise({ctx});
      if (krb5_parse_name_flags(ctx, principal.c_str(), KRB5_PRINCIPAL_PARSE_ENTERPRISE,
                                enterprise.Out()) == 0) {
        uint32_t againStatus = 0;
        std::string againWhy;
        krb5_error_code again = InitialCreds(ctx, enterprise.Get(), password, opt.Get(),
                                             creds.Get(), &againStatus, &againWhy);
        // Only an answer from a KDC replaces the first refusal.
        if (!NoKdc(again)) {
          rc = again;
          status = againStatus;
          why.clear();
        }
      }
    }
  }
  if (rc == 0) {
    KrbCache cc({ctx});
    UnparsedName client({ctx});
    rc = krb5_cc_new_unique(ctx, "MEMORY", nullptr, cc.Out());
    if (rc == 0) {
      // The cache belongs to the principal the KDC answered for.
      if ((rc = krb5_cc_initialize(ctx, cc.Get(), creds.Get()->client)) == 0 &&
          (rc = krb5_cc_store_cred(ctx, cc.Get(), creds.Get())) == 0 &&
          (rc = krb5_unparse_name(ctx, creds.Get()->client, client.Out())) == 0) {
        out.reset(new Identity);
        out->cache_ = std::string("MEMORY:") + krb5_cc_get_name(ctx, cc.Get());
        out->principal_ = client.Get();
      } else {
        krb5_cc_destroy(ctx, cc.Detach());
      }
    }
  }
  if (!out) {
    KrbErrorMessage m(krb5_get_error_message(ctx, rc), {ctx});
    *text = std::string("Kerberos: ") + (!why.empty() ? why : m ? m.Get() : "log-on failed");
    *win32 = RefusalCode(rc, status);
    // A KDC may revoke a locked-out account without saying why: the
    // directory then tells, when it can be read.
    if (rc == KRB5KDC_ERR_CLIENT_REVOKED && *win32 == ERROR_ACCOUNT_RESTRICTION) {
      bool told = false;
      if (LockedOutInDirectory(principal, &told))
        *win32 = ERROR_ACCOUNT_LOCKED_OUT;
      else if (!told)
        RecordCause(cause::kAccountLocked, "kerberos",
                    "the KDC revoked " + principal +
                        " without saying why, and the directory could not be read to tell: the "
                        "account may be locked out");
    }
    *kdcUnreachable = NoKdc(rc);
  }
  return out;
}

}  // namespace vzplat::live
