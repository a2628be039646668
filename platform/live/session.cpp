#include "live/session.h"

#include <gssapi/gssapi.h>
#include <gssapi/gssapi_krb5.h>
#include <krb5.h>
#include <lber.h>
#include <ldap.h>
#include <openldap.h>
#include <sasl/sasl.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cstdlib>
#include <cstring>

#include "core/adspath.h"
#include "live/kdc_edata.h"
#include "live/keep.h"
#include "live/live.h"
#include "live/resolver.h"
#include "live/samba_status.h"
#include "live/tickets.h"

namespace vzplat::live {
namespace {

std::atomic<long> g_roundTrips{0};
thread_local std::shared_ptr<Identity> t_identity;

int EnvSeconds(const char* name, int fallback) {
  const char* v = std::getenv(name);
  if (v == nullptr || *v == 0) return fallback;
  int n = std::atoi(v);
  return n > 0 && n <= 600 ? n : fallback;
}

std::string Upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

HRESULT Win32(DWORD code) { return HRESULT_FROM_WIN32(code); }

// Account-state sub-codes of an Active Directory bind refusal ("data 52e").
DWORD FromSubCode(const std::string& diagnostic) {
  auto at = diagnostic.find("data ");
  if (at == std::string::npos) return ERROR_LOGON_FAILURE;
  unsigned long sub = std::strtoul(diagnostic.c_str() + at + 5, nullptr, 16);
  switch (sub) {
    case 0x525:
    case 0x52e: return ERROR_LOGON_FAILURE;
    case 0x52f: return ERROR_ACCOUNT_RESTRICTION;
    case 0x530: return ERROR_INVALID_LOGON_HOURS;
    case 0x531: return ERROR_INVALID_WORKSTATION;
    case 0x532: return ERROR_PASSWORD_EXPIRED;
    case 0x533: return ERROR_ACCOUNT_DISABLED;
    case 0x701: return 1793;  // account expired
    case 0x773: return 1907;  // password must change
    case 0x775: return 1909;  // account locked out
    default: return ERROR_LOGON_FAILURE;
  }
}

std::string Diagnostic(LDAP* ld) {
  char* msg = nullptr;
  std::string out;
  if (ld != nullptr && ldap_get_option(ld, LDAP_OPT_DIAGNOSTIC_MESSAGE, &msg) == LDAP_OPT_SUCCESS &&
      msg != nullptr) {
    out = msg;
    ldap_memfree(msg);
  }
  return out;
}

// The DNS domain named by a distinguished name's DC= parts.
std::string DomainOfDn(const std::string& dn) {
  std::string out;
  size_t i = 0;
  while (i < dn.size()) {
    size_t end = dn.find(',', i);
    if (end == std::string::npos) end = dn.size();
    std::string part = dn.substr(i, end - i);
    while (!part.empty() && part[0] == ' ') part.erase(0, 1);
    if (part.size() > 3 && EqualsNoCase(part.substr(0, 3), "DC=")) {
      if (!out.empty()) out += '.';
      out += part.substr(3);
    }
    i = end + 1;
  }
  return out;
}

int Interact(LDAP*, unsigned, void*, void* in) {
  for (auto* i = static_cast<sasl_interact_t*>(in); i->id != SASL_CB_LIST_END; ++i) {
    const char* v = i->defresult != nullptr ? i->defresult : "";
    i->result = v;
    i->len = static_cast<unsigned>(std::strlen(v));
  }
  return LDAP_SUCCESS;
}

// A server to try: the name spoken to (for Kerberos and the certificate),
// and the address to connect to when the path named one.
struct Target {
  std::string host;
  int port = 389;
  std::string address;  // empty: host is resolved as it is connected
};

void SetTimeouts(LDAP* ld) {
  timeval net{NetworkTimeout(), 0};
  timeval op{OperationTimeout(), 0};
  ldap_set_option(ld, LDAP_OPT_NETWORK_TIMEOUT, &net);
  ldap_set_option(ld, LDAP_OPT_TIMEOUT, &op);
  int limit = OperationTimeout();
  ldap_set_option(ld, LDAP_OPT_TIMELIMIT, &limit);
}

// A connection to the target: to its address when it has one, the name
// still being what the binds speak to.
int ConnectTo(const Target& t, Session* s) {
  std::string uri = "ldap://" +
                    (t.host.find(':') != std::string::npos ? "[" + t.host + "]" : t.host) + ":" +
                    std::to_string(t.port);
  if (t.address.empty()) {
    if (ldap_initialize(&s->ld, uri.c_str()) != LDAP_SUCCESS) return LDAP_PARAM_ERROR;
  } else {
    int fd = ConnectTcp(t.address, t.port, NetworkTimeout());
    if (fd < 0) return LDAP_SERVER_DOWN;
    if (ldap_init_fd(fd, LDAP_PROTO_TCP, uri.c_str(), &s->ld) != LDAP_SUCCESS) {
      close(fd);
      return LDAP_PARAM_ERROR;
    }
  }
  CountMade();
  int version = LDAP_VERSION3;
  ldap_set_option(s->ld, LDAP_OPT_PROTOCOL_VERSION, &version);
  ldap_set_option(s->ld, LDAP_OPT_REFERRALS, LDAP_OPT_OFF);
  ldap_set_option(s->ld, LDAP_OPT_X_SASL_NOCANON, LDAP_OPT_ON);
  SetTimeouts(s->ld);
  return t.address.empty() ? ldap_connect(s->ld) : LDAP_SUCCESS;
}

// Connects and reads the root entry (anonymously, as every client may).
int ConnectAndReadRoot(const Target& t, Session* s) {
  int rc = ConnectTo(t, s);
  if (rc != LDAP_SUCCESS) return rc;
  // No reply may claim more than this; a length beyond it is refused before
  // anything is allocated for it.
  Sockbuf* sb = nullptr;
  if (ldap_get_option(s->ld, LDAP_OPT_SOCKBUF, &sb) == LDAP_OPT_SUCCESS && sb != nullptr) {
    ber_len_t most = 16u << 20;
    ber_sockbuf_ctrl(sb, LBER_SB_OPT_SET_MAX_INCOMING, &most);
  }
  const char* attrs[] = {"defaultNamingContext", "dnsHostName", nullptr};
  timeval tv{OperationTimeout(), 0};
  LDAPMessage* res = nullptr;
  ++g_roundTrips;
  ++s->roundTrips;
  rc = ldap_search_ext_s(s->ld, "", LDAP_SCOPE_BASE, "(objectClass=*)", const_cast<char**>(attrs),
                         0, nullptr, nullptr, &tv, 1, &res);
  if (rc == LDAP_SUCCESS) {
    LDAPMessage* e = ldap_first_entry(s->ld, res);
    if (e == nullptr) {
      rc = LDAP_DECODING_ERROR;
    } else {
      berval** v = ldap_get_values_len(s->ld, e, "defaultNamingContext");
      if (v != nullptr && v[0] != nullptr) s->namingContext.assign(v[0]->bv_val, v[0]->bv_len);
      ldap_value_free_len(v);
      v = ldap_get_values_len(s->ld, e, "dnsHostName");
      if (v != nullptr && v[0] != nullptr) s->dnsHostName.assign(v[0]->bv_val, v[0]->bv_len);
      ldap_value_free_len(v);
    }
  }
  if (res != nullptr) ldap_msgfree(res);
  return rc;
}

// A SASL GSSAPI bind (Kerberos, with integrity and confidentiality) using the
// ticket cache named, or the process's default cache when none is named.
int GssapiBind(Session* s, const std::string& cache) {
  OM_uint32 minor = 0;
  const char* previous = nullptr;
  gss_krb5_ccache_name(&minor, cache.empty() ? nullptr : cache.c_str(), &previous);
  std::string keep = previous != nullptr ? previous : "";
  ldap_set_option(s->ld, LDAP_OPT_X_SASL_SECPROPS, "minssf=56");
  ++g_roundTrips;
  ++s->roundTrips;
  int rc = ldap_sasl_interactive_bind_s(s->ld, nullptr, "GSSAPI", nullptr, nullptr, LDAP_SASL_QUIET,
                                        Interact, nullptr);
  gss_krb5_ccache_name(&minor, keep.empty() ? nullptr : keep.c_str(), nullptr);
  return rc;
}

// The reason a refused TLS start gives in the extended error.
void SetDiagnostic(LDAP* ld, const char* text) {
  ldap_set_option(ld, LDAP_OPT_DIAGNOSTIC_MESSAGE, text);
}

// Whether the server would start TLS if its certificate went unchecked: then
// the certificate is what the check refused. Nothing is sent on that
// connection beyond the start.
bool StartsTlsUnchecked(const Session& s) {
  LDAP* ld = nullptr;
  std::string uri = "ldap://" + s.host + ":" + std::to_string(s.port);
  if (ldap_initialize(&ld, uri.c_str()) != LDAP_SUCCESS) return false;
  int version = LDAP_VERSION3, never = LDAP_OPT_X_TLS_NEVER, fresh = 0;
  // A server that starts TLS at all does so at once.
  timeval tv{2, 0};
  ldap_set_option(ld, LDAP_OPT_PROTOCOL_VERSION, &version);
  ldap_set_option(ld, LDAP_OPT_NETWORK_TIMEOUT, &tv);
  ldap_set_option(ld, LDAP_OPT_TIMEOUT, &tv);
  ldap_set_option(ld, LDAP_OPT_X_TLS_REQUIRE_CERT, &never);
  ldap_set_option(ld, LDAP_OPT_X_TLS_NEWCTX, &fresh);
  bool started = ldap_start_tls_s(ld, nullptr, nullptr) == LDAP_SUCCESS;
  ldap_unbind_ext_s(ld, nullptr, nullptr);
  return started;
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
  ++g_roundTrips;
  ++s->roundTrips;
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
  ++g_roundTrips;
  ++s->roundTrips;
  return ldap_sasl_bind_s(s->ld, user.c_str(), LDAP_SASL_SIMPLE, &cred, nullptr, nullptr, nullptr);
}

// The bind mechanisms to try with explicit credentials, in order: GSSAPI,
// then a simple bind inside TLS (VZ_PLATFORM_LDAP_MECHANISMS may narrow them).
bool MechanismAllowed(const char* mech) {
  const char* v = std::getenv("VZ_PLATFORM_LDAP_MECHANISMS");
  if (v == nullptr || *v == 0) return true;
  std::string list = std::string(",") + v + ",";
  return list.find(std::string(",") + mech + ",") != std::string::npos;
}

bool SaslUnavailable(int rc) {
  return rc == LDAP_AUTH_UNKNOWN || rc == LDAP_NOT_SUPPORTED ||
         rc == LDAP_AUTH_METHOD_NOT_SUPPORTED;
}

std::string PrincipalFor(const std::string& user, const std::string& realm) {
  auto at = user.find('@');
  if (at != std::string::npos) return user.substr(0, at) + "@" + Upper(user.substr(at + 1));
  auto slash = user.find('\\');
  std::string account = slash == std::string::npos ? user : user.substr(slash + 1);
  return realm.empty() ? account : account + "@" + realm;
}

// One initial-credentials exchange, step by step so that a refusal's
// KRB-ERROR can be read: *status is the NTSTATUS its e-data carries, 0 when
// none.
krb5_error_code InitialCreds(krb5_context ctx, krb5_principal client, const std::string& password,
                             krb5_get_init_creds_opt* opt, krb5_creds* creds, uint32_t* status) {
  *status = 0;
  krb5_init_creds_context ic = nullptr;
  krb5_error_code rc = krb5_init_creds_init(ctx, client, nullptr, nullptr, 0, opt, &ic);
  if (rc == 0) rc = krb5_init_creds_set_password(ctx, ic, password.c_str());
  if (rc == 0) rc = krb5_init_creds_get(ctx, ic);
  if (rc == 0) {
    rc = krb5_init_creds_get_creds(ctx, ic, creds);
  } else if (ic != nullptr) {
    krb5_error* e = nullptr;
    if (krb5_init_creds_get_error(ctx, ic, &e) == 0 && e != nullptr) {
      // Left 0 when the e-data carries no status.
      KdcStatusOf(reinterpret_cast<const unsigned char*>(e->e_data.data), e->e_data.length, status);
      krb5_free_error(ctx, e);
    }
  }
  if (ic != nullptr) krb5_init_creds_free(ctx, ic);
  return rc;
}

// No KDC answered: the realm is unknown or none of its KDCs could be reached.
bool NoKdc(krb5_error_code rc) {
  return rc == KRB5_KDC_UNREACH || rc == KRB5_REALM_CANT_RESOLVE || rc == KRB5_REALM_UNKNOWN ||
         rc == KRB5_CONFIG_NODEFREALM;
}

// The Win32 code of a refused log-on: the KDC's own status when it gave one,
// else only what the Kerberos code says for certain.
DWORD RefusalCode(krb5_error_code rc, uint32_t status) {
  if (DWORD precise = StatusToWin32(status)) return precise;
  switch (rc) {
    // Disabled, locked out, expired or outside its hours: without a status
    // all that is certain is that a restriction refuses the account.
    case KRB5KDC_ERR_CLIENT_REVOKED: return ERROR_ACCOUNT_RESTRICTION;
    case KRB5KDC_ERR_NAME_EXP: return ERROR_ACCOUNT_EXPIRED;
    case KRB5KDC_ERR_KEY_EXP: return ERROR_PASSWORD_EXPIRED;
    case KRB5KDC_ERR_POLICY: return ERROR_ACCOUNT_RESTRICTION;
    default: return NoKdc(rc) ? ERROR_NO_LOGON_SERVERS : ERROR_LOGON_FAILURE;
  }
}

}  // namespace

long RoundTrips() { return g_roundTrips.load(); }

bool TransportFailure(int rc) {
  return rc == LDAP_SERVER_DOWN || rc == LDAP_CONNECT_ERROR || rc == LDAP_TIMEOUT;
}

void Broken(Session& s) { s.broken = true; }

void CountRoundTrip(Session& s) {
  ++s.roundTrips;
  ++g_roundTrips;
}

int OperationTimeout() { return EnvSeconds("VZ_PLATFORM_LDAP_TIMEOUT", 15); }
int NetworkTimeout() { return EnvSeconds("VZ_PLATFORM_CONNECT_TIMEOUT", 5); }

std::string Utf8(LPCWSTR s) { return ToUtf8(s); }

bool EqualsNoCase(const std::string& a, const std::string& b) { return Lower(a) == Lower(b); }

// ---- identities ----

Identity::~Identity() {
  krb5_context ctx = nullptr;
  if (krb5_init_context(&ctx) != 0) return;
  krb5_ccache cc = nullptr;
  if (krb5_cc_resolve(ctx, cache_.c_str(), &cc) == 0) krb5_cc_destroy(ctx, cc);
  krb5_free_context(ctx);
}

std::shared_ptr<Identity> Identity::LogOn(const std::string& principal, const std::string& password,
                                          DWORD* win32, std::string* text, bool* kdcUnreachable) {
  *kdcUnreachable = false;
  *win32 = ERROR_LOGON_FAILURE;
  krb5_context ctx = nullptr;
  if (krb5_init_context(&ctx) != 0) {
    *text = "Kerberos is not available";
    *kdcUnreachable = true;
    *win32 = ERROR_NO_LOGON_SERVERS;
    return nullptr;
  }
  std::shared_ptr<Identity> out;
  krb5_principal p = nullptr;
  krb5_get_init_creds_opt* opt = nullptr;
  krb5_creds creds;
  std::memset(&creds, 0, sizeof creds);
  uint32_t status = 0;
  krb5_error_code rc = krb5_parse_name(ctx, principal.c_str(), &p);
  if (rc == 0) rc = krb5_get_init_creds_opt_alloc(ctx, &opt);
  if (rc == 0) {
    krb5_get_init_creds_opt_set_tkt_life(opt, 3600);
    krb5_get_init_creds_opt_set_forwardable(opt, 0);
    krb5_get_init_creds_opt_set_canonicalize(opt, 1);
    rc = InitialCreds(ctx, p, password, opt, &creds, &status);
    // A suffix that is no realm may be an alternative principal-name suffix:
    // the machine's own realm then finds the account by that name.
    if ((rc == KRB5_KDC_UNREACH || rc == KRB5_REALM_CANT_RESOLVE || rc == KRB5_REALM_UNKNOWN) &&
        principal.find('@') != std::string::npos) {
      krb5_principal enterprise = nullptr;
      if (krb5_parse_name_flags(ctx, principal.c_str(), KRB5_PRINCIPAL_PARSE_ENTERPRISE,
                                &enterprise) == 0) {
        uint32_t againStatus = 0;
        krb5_error_code again = InitialCreds(ctx, enterprise, password, opt, &creds, &againStatus);
        // Only an answer from a KDC replaces the first refusal.
        if (!NoKdc(again)) {
          rc = again;
          status = againStatus;
        }
        krb5_free_principal(ctx, enterprise);
      }
    }
  }
  if (rc == 0) {
    krb5_ccache cc = nullptr;
    char* client = nullptr;
    rc = krb5_cc_new_unique(ctx, "MEMORY", nullptr, &cc);
    if (rc == 0) {
      // The cache belongs to the principal the KDC answered for.
      if ((rc = krb5_cc_initialize(ctx, cc, creds.client)) == 0 &&
          (rc = krb5_cc_store_cred(ctx, cc, &creds)) == 0 &&
          (rc = krb5_unparse_name(ctx, creds.client, &client)) == 0) {
        out.reset(new Identity);
        out->cache_ = std::string("MEMORY:") + krb5_cc_get_name(ctx, cc);
        out->principal_ = client;
        krb5_free_unparsed_name(ctx, client);
        krb5_cc_close(ctx, cc);
      } else {
        krb5_cc_destroy(ctx, cc);
      }
    }
    krb5_free_cred_contents(ctx, &creds);
  }
  if (!out) {
    const char* m = krb5_get_error_message(ctx, rc);
    *text = std::string("Kerberos: ") + (m != nullptr ? m : "log-on failed");
    krb5_free_error_message(ctx, m);
    *win32 = RefusalCode(rc, status);
    // A KDC may revoke a locked-out account without saying why: the
    // directory then tells.
    if (rc == KRB5KDC_ERR_CLIENT_REVOKED && *win32 == ERROR_ACCOUNT_RESTRICTION &&
        LockedOutInDirectory(principal))
      *win32 = ERROR_ACCOUNT_LOCKED_OUT;
    *kdcUnreachable = NoKdc(rc);
  }
  if (opt != nullptr) krb5_get_init_creds_opt_free(ctx, opt);
  if (p != nullptr) krb5_free_principal(ctx, p);
  krb5_free_context(ctx);
  return out;
}

std::shared_ptr<Identity> ThreadIdentity() { return t_identity; }
void SetThreadIdentity(std::shared_ptr<Identity> identity) { t_identity = std::move(identity); }

// ---- paths ----

bool ParsePath(LPCWSTR path, DirectoryPath* out) {
  AdsPathParts parts;
  if (!SplitAdsPath(FromWide(path), &parts)) return false;
  if (parts.serverForm && parts.server.empty()) return false;
  out->server = ToUtf8(parts.server);
  out->dn = ToUtf8(parts.dn);
  return true;
}

// ---- failures ----

Session::~Session() {
  if (ld == nullptr) return;
  // A connection with an answer still to come is never kept: the next call
  // would find it waiting.
  if (keepKey.empty() || broken || unread != 0) {
    Close(ld);
    return;
  }
  Keep(keepKey, identity.lock(), asProcess, {ld, host, port, dnsHostName, namingContext});
}

HRESULT Report(const Failure& f) {
  SetAdsLastError(static_cast<DWORD>(f.ldapCode), ToW(f.text), ToW("LDAP Provider"));
  return f.hr;
}

Failure FromLdap(int rc, const std::string& diagnostic) {
  Failure f;
  f.ldapCode = rc;
  const char* what = ldap_err2string(rc);
  f.text = diagnostic.empty() ? (what != nullptr ? what : "LDAP error") : diagnostic;
  switch (rc) {
    case LDAP_INVALID_CREDENTIALS: f.hr = Win32(FromSubCode(diagnostic)); break;
    case LDAP_SERVER_DOWN:
    case LDAP_CONNECT_ERROR:
    case LDAP_TIMEOUT: f.hr = Win32(ERROR_DS_SERVER_DOWN); break;
    case LDAP_NO_SUCH_OBJECT: f.hr = Win32(ERROR_DS_NO_SUCH_OBJECT); break;
    case LDAP_REFERRAL: f.hr = Win32(ERROR_DS_REFERRAL); break;
    case LDAP_TIMELIMIT_EXCEEDED: f.hr = Win32(ERROR_DS_TIMELIMIT_EXCEEDED); break;
    case LDAP_SIZELIMIT_EXCEEDED: f.hr = Win32(8227); break;
    case LDAP_ADMINLIMIT_EXCEEDED: f.hr = Win32(8228); break;
    case LDAP_STRONG_AUTH_REQUIRED: f.hr = Win32(8232); break;
    case LDAP_INVALID_DN_SYNTAX: f.hr = Win32(8242); break;
    case LDAP_INSUFFICIENT_ACCESS: f.hr = Win32(8344); break;
    case LDAP_BUSY: f.hr = Win32(8206); break;
    case LDAP_UNAVAILABLE: f.hr = Win32(8207); break;
    case LDAP_UNWILLING_TO_PERFORM: f.hr = Win32(8245); break;
    case LDAP_PROTOCOL_ERROR: f.hr = Win32(8225); break;
    case LDAP_LOCAL_ERROR: f.hr = Win32(8251); break;
    case LDAP_ENCODING_ERROR: f.hr = Win32(8252); break;
    case LDAP_DECODING_ERROR: f.hr = Win32(8253); break;
    case LDAP_AUTH_UNKNOWN:
    case LDAP_AUTH_METHOD_NOT_SUPPORTED: f.hr = Win32(8259); break;
    case LDAP_NO_MEMORY: f.hr = E_OUTOFMEMORY; break;
    default: f.hr = Win32(8251); break;
  }
  return f;
}

// ---- connecting and binding: path, locate, connect, bind ----

namespace {

// The server a request names: host (or domain), port, and whether the port
// was written.
struct ServerName {
  std::string host;
  int port = 389;
  bool explicitPort = false;
};

Failure Refusal(HRESULT hr, int ldapCode, const std::string& text) {
  Failure f;
  f.hr = hr;
  f.ldapCode = ldapCode;
  f.text = text;
  return f;
}

// Step 1, the path: the server part, or the DNS domain of a serverless DN;
// "host:port" and "[v6]:port" split.
bool NameServer(const DirectoryPath& path, ServerName* out, Failure* failure) {
  std::string name = path.server.empty() ? DomainOfDn(path.dn) : path.server;
  if (name.empty()) {
    *failure = Refusal(Win32(ERROR_NO_SUCH_DOMAIN), LDAP_SERVER_DOWN,
                       "No domain controller could be located for the path");
    return false;
  }
  out->host = name;
  if (name[0] == '[') {
    auto close = name.find(']');
    if (close != std::string::npos) {
      out->host = name.substr(1, close - 1);
      if (close + 1 < name.size() && name[close + 1] == ':') {
        out->port = std::atoi(name.c_str() + close + 2);
        out->explicitPort = true;
      }
    }
  } else if (name.find(':') != std::string::npos && name.find(':') == name.rfind(':')) {
    auto colon = name.find(':');
    out->host = name.substr(0, colon);
    out->port = std::atoi(name.c_str() + colon + 1);
    out->explicitPort = true;
  }
  if (out->port <= 0 || out->port > 65535) {
    *failure = Refusal(E_ADS_BAD_PATHNAME, LDAP_PARAM_ERROR, "Bad port in the path");
    return false;
  }
  return true;
}

// Step 2, locate: the SRV targets of a domain name, then the name itself; an
// address is spoken to by the name it answers in reverse (Kerberos names the
// service by host name, and the certificate holds that name).
bool Locate(const ServerName& name, std::vector<Target>* targets, Failure* failure) {
  const std::string& host = name.host;
  if (IsAddressLiteral(host)) {
    std::string reverse = ConfirmedNameOf(host);
    targets->push_back(reverse.empty() ? Target{host, name.port, ""}
                                       : Target{reverse, name.port, host});
    return true;
  }
  if (!name.explicitPort) {
    std::vector<std::string> domains{host};
    // A short (NetBIOS-style) name: the search domains it is the first label of.
    if (host.find('.') == std::string::npos)
      for (const auto& sd : SearchDomains())
        if (EqualsNoCase(sd.substr(0, sd.find('.')), host)) domains.push_back(sd);
    for (const auto& d : domains) {
      for (const auto& srv : LookupSrv("_ldap._tcp." + d)) {
        std::string h = srv.host;
        if (!h.empty() && h.back() == '.') h.pop_back();
        targets->push_back({h, srv.port != 0 ? srv.port : 389, ""});
      }
      if (!targets->empty()) break;
    }
  }
  if (targets->empty()) {
    std::vector<uint32_t> addrs;
    if (ResolveIPv4(host, &addrs) != 0) {
      *failure = Refusal(Win32(ERROR_NO_SUCH_DOMAIN), LDAP_SERVER_DOWN,
                         "No domain controller was found for " + host);
      return false;
    }
  }
  targets->push_back({host, name.port, ""});
  return true;
}

// The process's cache and principal, as a key names them; empty without a
// ticket.
std::string ProcessTicketsKey() {
  OwnTickets t = ProcessTickets();
  return t.principal.empty() ? std::string() : t.cache + " " + t.principal;
}

// Kept connections are found by server (as named, with its port) and who
// bound: the impersonated log-on's own cache, the process's cache and
// principal (a new ticket cache, or another principal in it, is another key),
// or nobody (anonymous). Empty: not kept (the process holds no ticket).
std::string KeepKey(const ServerName& name, const std::string& who) {
  if (who.empty()) return std::string();
  return Lower(name.host) + ":" + std::to_string(name.port) + " " + who;
}

std::shared_ptr<Session> NewSession(const std::string& server, const Target& t) {
  auto s = std::make_shared<Session>();
  s->server = server;
  s->host = t.host;
  s->port = t.port;
  s->address = t.address;
  return s;
}

// Step 3, connect: the first target that answers its root entry.
bool Connect(const std::vector<Target>& targets, const std::string& server,
             std::shared_ptr<Session>* out, Failure* failure) {
  int rc = LDAP_SERVER_DOWN;
  std::string diag;
  for (const auto& t : targets) {
    auto s = NewSession(server, t);
    rc = ConnectAndReadRoot(t, s.get());
    if (rc == LDAP_SUCCESS) {
      *out = s;
      return true;
    }
    diag = Diagnostic(s->ld);
    if (!TransportFailure(rc)) break;
  }
  *failure = FromLdap(rc, diag);
  return false;
}

// The realm of a bind with credentials: the controller's DNS domain.
std::string RealmOf(const Session& s) {
  std::string dcName = s.dnsHostName.empty() ? s.host : s.dnsHostName;
  auto dot = dcName.find('.');
  if (dot != std::string::npos && !IsAddressLiteral(dcName)) return Upper(dcName.substr(dot + 1));
  if (!s.namingContext.empty()) return Upper(DomainOfDn(s.namingContext));
  return std::string();
}

// A bind with a user name and password: Kerberos, else a simple bind inside
// verified TLS (on a fresh connection when a SASL exchange was tried).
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
    *failure = Refusal(Win32(code), LDAP_INVALID_CREDENTIALS, text);
    return -1;
  }
  int rc = id ? GssapiBind(s.get(), id->CacheName()) : LDAP_AUTH_UNKNOWN;
  if (rc == LDAP_SUCCESS || !((SaslUnavailable(rc) || !id) && MechanismAllowed("tls"))) return rc;
  rc = LDAP_SUCCESS;
  if (id) {
    Target t{s->host, s->port, s->address};
    s = NewSession(s->server, t);
    rc = ConnectAndReadRoot(t, s.get());
  }
  return rc == LDAP_SUCCESS ? TlsSimpleBind(s.get(), request.user, request.password) : rc;
}

// Step 4, bind: as the request asks; the session is ready for searches.
bool Bind(const BindRequest& request, std::shared_ptr<Session>* session, Failure* failure) {
  int rc = LDAP_SUCCESS;
  if (request.auth == Auth::ThreadIdentity) {
    auto id = ThreadIdentity();
    rc = GssapiBind(session->get(), id ? id->CacheName() : std::string());
  } else if (request.auth == Auth::Credentials) {
    rc = BindWithCredentials(request, session, failure);
    if (rc == -1) return false;
  }
  if (rc != LDAP_SUCCESS) {
    *failure = FromLdap(rc, Diagnostic((*session)->ld));
    return false;
  }
  return true;
}

}  // namespace

bool Open(const BindRequest& request, std::shared_ptr<Session>* session, Failure* failure) {
  ServerName name;
  if (!NameServer(request.path, &name, failure)) return false;
  std::shared_ptr<Identity> id = ThreadIdentity();
  std::string key;
  if (request.keep && request.auth == Auth::Anonymous)
    key = KeepKey(name, "anonymous");
  else if (request.keep && request.auth == Auth::ThreadIdentity)
    key = KeepKey(name, id ? "thread " + id->CacheName() : ProcessTicketsKey());
  if (request.auth == Auth::Anonymous) id.reset();
  KeptConnection kept;
  if (!key.empty() && TakeKept(key, id, &kept)) {
    auto s = NewSession(request.path.server, {kept.host, kept.port, ""});
    s->ld = kept.ld;
    s->dnsHostName = kept.dnsHostName;
    s->namingContext = kept.namingContext;
    s->reused = true;
    s->keepKey = key;
    s->asProcess = !id;
    s->identity = id;
    *session = s;
    return true;
  }
  std::vector<Target> targets;
  std::shared_ptr<Session> s;
  if (!Locate(name, &targets, failure) || !Connect(targets, request.path.server, &s, failure) ||
      !Bind(request, &s, failure))
    return false;
  s->keepKey = key;
  s->asProcess = !id;
  s->identity = id;
  *session = s;
  return true;
}

}  // namespace vzplat::live
