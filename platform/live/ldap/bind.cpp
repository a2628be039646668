#include "live/ldap/bind.h"

#include <gssapi/gssapi.h>
#include <gssapi/gssapi_krb5.h>
#include <ldap.h>
#include <sasl/sasl.h>

#include <algorithm>
#include <cstring>

#include "core/cause.h"
#include "live/krb/service_ticket.h"
#include "live/krb/tickets.h"
#include "live/ldap/connect.h"
#include "live/lookup.h"
#include "live/owners.h"
#include "live/settings.h"

namespace vzplat::live {
namespace {

int Interact(LDAP*, unsigned, void*, void* in) {
  for (auto* i = static_cast<sasl_interact_t*>(in); i->id != SASL_CB_LIST_END; ++i) {
    const char* v = i->defresult != nullptr ? i->defresult : "";
    i->result = v;
    i->len = static_cast<unsigned>(std::strlen(v));
  }
  return LDAP_SUCCESS;
}

// A SASL GSSAPI bind (Kerberos, with integrity and confidentiality) using the
// ticket cache named, or the process's default cache when none is named.
int GssapiBind(Session* s, const std::string& cache) {
  OM_uint32 minor = 0;
  const char* previous = nullptr;
  gss_krb5_ccache_name(&minor, cache.empty() ? nullptr : cache.c_str(), &previous);
  std::string keep = previous != nullptr ? previous : "";
  ldap_set_option(s->ld, LDAP_OPT_X_SASL_SECPROPS, "minssf=56");
  CountRoundTrip(*s);
  int rc = ldap_sasl_interactive_bind_s(s->ld, nullptr, "GSSAPI", nullptr, nullptr, LDAP_SASL_QUIET,
                                        Interact, nullptr);
  gss_krb5_ccache_name(&minor, keep.empty() ? nullptr : keep.c_str(), nullptr);
  return rc;
}

// Whether the server would start TLS if its certificate went unchecked: then
// the certificate is what the check refused. Nothing is sent on that
// connection beyond the start.
bool StartsTlsUnchecked(const Session& s) {
  LdapHandle handle;
  std::string uri = "ldap://" + s.host + ":" + std::to_string(s.port);
  if (ldap_initialize(handle.Out(), uri.c_str()) != LDAP_SUCCESS) return false;
  LDAP* ld = handle.Get();
  int version = LDAP_VERSION3, never = LDAP_OPT_X_TLS_NEVER, fresh = 0;
  // A server that starts TLS at all does so at once.
  timeval tv{2, 0};
  ldap_set_option(ld, LDAP_OPT_PROTOCOL_VERSION, &version);
  ldap_set_option(ld, LDAP_OPT_NETWORK_TIMEOUT, &tv);
  ldap_set_option(ld, LDAP_OPT_TIMEOUT, &tv);
  ldap_set_option(ld, LDAP_OPT_X_TLS_REQUIRE_CERT, &never);
  ldap_set_option(ld, LDAP_OPT_X_TLS_NEWCTX, &fresh);
  return ldap_start_tls_s(ld, nullptr, nullptr) == LDAP_SUCCESS;
}

// A simple bind inside TLS, the server's certificate checked against the
// trusted authorities and the host name.
int TlsSimpleBind(Session* s, const std::string& user, const std::string& password) {
  // The library's default context checks the certificate (TLS_REQCERT
  // demand unless configured otherwise); refuse a configuration that does not.
  int reqcert = 0;
  if (ldap_get_option(s->ld, LDAP_OPT_X_TLS_REQUIRE_CERT, &reqcert) != LDAP_OPT_SUCCESS ||
      (reqcert != LDAP_OPT_X_TLS_DEMAND && reqcert != LDAP_OPT_X_TLS_HARD)) {
    SetDiagnostic(
        s->ld,
        "TLS: the LDAP configuration does not verify server certificates (TLS_REQCERT), so no "
        "password is sent");
    return LDAP_CONNECT_ERROR;
  }
  CountRoundTrip(*s);
  int rc = ldap_start_tls_s(s->ld, nullptr, nullptr);
  if (rc != LDAP_SUCCESS && StartsTlsUnchecked(*s))
    SetDiagnostic(
        s->ld,
        "TLS: the server's certificate is not trusted (no trusted authority issued it for this "
        "name; see TLS_CACERT)");
  if (rc != LDAP_SUCCESS) return rc == LDAP_SERVER_DOWN ? LDAP_CONNECT_ERROR : rc;
  berval cred;
  cred.bv_val = const_cast<char*>(password.c_str());
  cred.bv_len = password.size();
  CountRoundTrip(*s);
  return ldap_sasl_bind_s(s->ld, user.c_str(), LDAP_SASL_SIMPLE, &cred, nullptr, nullptr, nullptr);
}

// The bind mechanisms to try with explicit credentials, in order: GSSAPI,
// then a simple bind inside TLS (VZ_PLATFORM_LDAP_MECHANISMS may narrow them).
bool MechanismAllowed(const char* mech) {
  std::vector<std::string> allowed = Items(Setting::LdapMechanisms);
  bool unset = allowed.empty() || (allowed.size() == 1 && allowed[0].empty());
  return unset || std::find(allowed.begin(), allowed.end(), mech) != allowed.end();
}

bool SaslUnavailable(int rc) {
  return rc == LDAP_AUTH_UNKNOWN || rc == LDAP_NOT_SUPPORTED ||
         rc == LDAP_AUTH_METHOD_NOT_SUPPORTED;
}

std::string PrincipalFor(const std::string& user, const std::string& realm) {
  auto at = user.find('@');
  if (at != std::string::npos) return user.substr(0, at) + "@" + UpperAscii(user.substr(at + 1));
  auto slash = user.find('\\');
  std::string account = slash == std::string::npos ? user : user.substr(slash + 1);
  return realm.empty() ? account : account + "@" + realm;
}

// Whether a log-on's refusal says a KDC was found but did not answer.
bool KdcSilent(const std::string& text) {
  return LowerAscii(text).find("cannot contact any kdc") != std::string::npos;
}

// A log-on's refusal as the KDC's own words, without "Kerberos: ".
std::string WithoutPrefix(const std::string& text) {
  const std::string prefix = "Kerberos: ";
  return text.compare(0, prefix.size(), prefix) == 0 ? text.substr(prefix.size()) : text;
}

// The realm of a bind with credentials: the controller's DNS domain.
std::string RealmOf(const Session& s) {
  std::string dcName = s.dnsHostName.empty() ? s.host : s.dnsHostName;
  auto dot = dcName.find('.');
  if (dot != std::string::npos && !IsAddressLiteral(dcName))
    return UpperAscii(dcName.substr(dot + 1));
  if (!s.namingContext.empty()) return UpperAscii(DomainOfDn(s.namingContext));
  return std::string();
}

// A bind with a user name and password: Kerberos, else a simple bind inside
// verified TLS (on a fresh connection when a SASL exchange was tried, or when
// the connection speaks to an address by its reverse name).
int BindWithCredentials(const BindRequest& request, std::shared_ptr<Session>* session,
                        Failure* failure) {
  std::shared_ptr<Session>& s = *session;
  DWORD code = 0;
  std::string text;
  bool unreachable = !MechanismAllowed("gssapi");
  std::shared_ptr<Identity> id;
  if (!unreachable)
    id = Identity::LogOn(PrincipalFor(request.user, RealmOf(*s)), request.password, &code, &text,
                         &unreachable);
  if (!id && !unreachable) {
    *failure = Refusal(HRESULT_FROM_WIN32(code), LDAP_INVALID_CREDENTIALS, text);
    return -1;
  }
  // The GSSAPI exchange would ask a silent KDC again, past our bound.
  if (id && !IsAddressLiteral(s->host)) {
    std::string why;
    if (FetchServiceTicket(id->CacheName(), "ldap", s->host, &why) == KRB5_KDC_UNREACH) {
      text = "Kerberos: " + why;
      id.reset();
      unreachable = true;
    }
  }
  int rc = id ? GssapiBind(s.get(), id->CacheName()) : LDAP_AUTH_UNKNOWN;
  if (rc == LDAP_SUCCESS || !((SaslUnavailable(rc) || !id) && MechanismAllowed("tls"))) {
    if (rc != LDAP_SUCCESS && KdcSilent(text))
      RecordCause(cause::kKdcUnreachable, "kerberos", WithoutPrefix(text));
    return rc;
  }
  rc = LDAP_SUCCESS;
  // TLS checks the certificate against what the path names: a server named
  // by address is spoken to by that address (its IP entries), not by the
  // name it answers in reverse, which only Kerberos needs.
  bool byAddress = !s->address.empty() && s->host != s->address;
  if (id || byAddress) {
    Target t{byAddress ? s->address : s->host, s->port, s->address};
    s = NewSession(s->server, t);
    rc = ConnectAndReadRoot(t, s.get());
  }
  if (rc == LDAP_SUCCESS) rc = TlsSimpleBind(s.get(), request.user, request.password);
  // Unless the password was refused, a KDC that did not answer is the cause
  // (the simple bind is only the way round it).
  if (rc != LDAP_SUCCESS && rc != LDAP_INVALID_CREDENTIALS && KdcSilent(text)) {
    // The way round's own failure (an untrusted certificate, say) is told
    // after the cause, never in its place.
    std::string tls = s->ld != nullptr ? DiagnosticOf(s->ld) : std::string();
    SetDiagnostic(
        s->ld,
        (text + "; the simple bind in TLS failed too: " + (tls.empty() ? ldap_err2string(rc) : tls))
            .c_str());
    RecordCause(cause::kKdcUnreachable, "kerberos", WithoutPrefix(text));
  }
  return rc;
}

}  // namespace

bool Bind(const BindRequest& request, std::shared_ptr<Session>* session, Failure* failure) {
  int rc = LDAP_SUCCESS;
  if (request.auth == Auth::ThreadIdentity) {
    auto id = ThreadIdentity();
    std::string cache = id ? id->CacheName() : std::string();
    std::string why;
    Session* s = session->get();
    // The GSSAPI exchange would ask a silent KDC itself, past our bound.
    bool silent = !IsAddressLiteral(s->host) &&
                  FetchServiceTicket(cache, "ldap", s->host, &why) == KRB5_KDC_UNREACH;
    if (silent) {
      SetDiagnostic(s->ld, ("Kerberos: " + why).c_str());
      rc = LDAP_LOCAL_ERROR;
    } else {
      rc = GssapiBind(s, cache);
    }
    // An ended ticket is why its identity was refused, whatever the KDC did.
    if (rc != LDAP_SUCCESS && !StateIfTicketExpired(cache) && silent)
      RecordCause(cause::kKdcUnreachable, "kerberos", why);
  } else if (request.auth == Auth::Credentials) {
    rc = BindWithCredentials(request, session, failure);
    if (rc == -1) return false;
  }
  if (rc != LDAP_SUCCESS) {
    *failure = FromLdap(rc, DiagnosticOf((*session)->ld));
    return false;
  }
  return true;
}

}  // namespace vzplat::live
