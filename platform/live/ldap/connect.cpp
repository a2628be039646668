/*
 * Turns a directory path into an open connection whose root entry has been read. NameServer splits
 * the path into host and port, Locate widens that into an ordered list of targets, and Connect
 * tries them in turn with a new session for each. A session keeps the name it speaks to apart from
 * the address it dials, so a server given by address can still be spoken to by name. Timeouts,
 * socket waits and the reply size limit are set before the root search, so that search already
 * runs under them.
 */
#include "live/ldap/connect.h"

#include <lber.h>
#include <ldap.h>
#include <openldap.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>

#include "core/cause.h"
#include "live/krb/realms.h"
#include "live/ldap/keep.h"
#include "live/ldap/search.h"
#include "live/locate/locator.h"
#include "live/lookup.h"
#include "live/socket.h"

namespace vzplat::live {
namespace {

constexpr int kSocketSlice = 1;  // seconds

// The first two options bound the client's own waits; LDAP_OPT_TIMELIMIT is the limit sent to the
// server with a search, and takes an int where the others take a timeval.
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
    // The address is dialled here and the ready socket handed to the library, so the URI can go on
    // carrying the name while the traffic goes to the address.
    OwnedSocket fd(ConnectTcp(t.address, t.port, NetworkTimeout()));
    if (!fd) return LDAP_SERVER_DOWN;
    if (ldap_init_fd(fd.Get(), LDAP_PROTO_TCP, uri.c_str(), &s->ld) != LDAP_SUCCESS)
      return LDAP_PARAM_ERROR;
    fd.Detach();  // the connection closes it from now on
  }
  CountMade();
  int version = LDAP_VERSION3;
  ldap_set_option(s->ld, LDAP_OPT_PROTOCOL_VERSION, &version);
  // With referrals off, the library hands them back as a result instead of following them itself;
  // NOCANON keeps SASL on the host name given here rather than one looked up in reverse.
  ldap_set_option(s->ld, LDAP_OPT_REFERRALS, LDAP_OPT_OFF);
  ldap_set_option(s->ld, LDAP_OPT_X_SASL_NOCANON, LDAP_OPT_ON);
  SetTimeouts(s->ld);
  // ldap_initialize opens nothing, so the connection is forced here: a dead server fails now, and
  // BoundSocketWaits finds a descriptor to work on.
  return t.address.empty() ? ldap_connect(s->ld) : LDAP_SUCCESS;
}

}  // namespace

std::string DomainOfDn(const std::string& dn) {
  std::string out;
  size_t i = 0;
  while (i < dn.size()) {
    size_t end = dn.find(',', i);
    if (end == std::string::npos) end = dn.size();
    std::string part = dn.substr(i, end - i);
    while (!part.empty() && part[0] == ' ') part.erase(0, 1);
    // Parts other than DC= are passed over, as is an empty "DC=": "CN=Users,DC=corp,DC=example"
    // gives "corp.example", and a DN without DC parts gives an empty string.
    if (part.size() > 3 && EqualsNoCase(part.substr(0, 3), "DC=")) {
      if (!out.empty()) out += '.';
      out += part.substr(3);
    }
    i = end + 1;
  }
  return out;
}

namespace {

// The client library bounds its waits for an answer, but a protection
// layer reads a whole packet once one has begun (SASL's does), and would wait
// in that read for as long as a server that sent half of one likes. Each read
// and write on the socket gives up after a slice instead; the library then
// goes on waiting within the operation's limit, and fails there.
void BoundSocketWaits(LDAP* ld) {
  int fd = -1;
  if (ldap_get_option(ld, LDAP_OPT_DESC, &fd) != LDAP_OPT_SUCCESS || fd < 0) return;
  timeval slice{kSocketSlice, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &slice, sizeof slice);
  // Only reads are cut into slices; a blocked send may wait for the whole operation timeout.
  timeval op{OperationTimeout(), 0};
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &op, sizeof op);
}

}  // namespace

// The limit sits on the connection's socket buffer, so it holds for later replies too, not just
// the root entry.
void BoundIncoming(LDAP* ld) {
  Sockbuf* sb = nullptr;
  if (ldap_get_option(ld, LDAP_OPT_SOCKBUF, &sb) == LDAP_OPT_SUCCESS && sb != nullptr) {
    ber_len_t most = kMostIncoming;
    ber_sockbuf_ctrl(sb, LBER_SB_OPT_SET_MAX_INCOMING, &most);
  }
}

int ConnectAndReadRoot(const Target& t, Session* s) {
  int rc = ConnectTo(t, s);
  if (rc != LDAP_SUCCESS) return rc;
  BoundSocketWaits(s->ld);
  BoundIncoming(s->ld);
  SearchRequest r;
  r.scope = LDAP_SCOPE_BASE;
  r.attrs = {"defaultNamingContext", "dnsHostName"};
  r.sizeLimit = 1;
  Message res;
  rc = RunSearch(*s, r, nullptr, &res);
  if (rc == LDAP_SUCCESS) {
    LDAPMessage* e = ldap_first_entry(s->ld, res.Get());
    // Success without an entry is turned into a decoding error, which is no transport failure, so
    // Connect stops there instead of trying the next target.
    if (e == nullptr) {
      rc = LDAP_DECODING_ERROR;
    } else {
      // RealmOf in bind.cpp derives the Kerberos realm from these two, dnsHostName first.
      s->namingContext = FirstValue(s->ld, e, "defaultNamingContext");
      s->dnsHostName = FirstValue(s->ld, e, "dnsHostName");
    }
  }
  return rc;
}

bool NameServer(const DirectoryPath& path, ServerName* out, Failure* failure) {
  std::string name = path.server.empty() ? DomainOfDn(path.dn) : path.server;
  if (name.empty()) {
    *failure = Refusal(HRESULT_FROM_WIN32(ERROR_NO_SUCH_DOMAIN), LDAP_SERVER_DOWN,
                       "No domain controller could be located for the path");
    return false;
  }
  out->host = name;
  // "[::1]:636" gives host "::1" and port 636; without a port after the bracket, the port already
  // in *out stays.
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
    // Exactly one colon means host and port, as in "dc1:3268"; a bare IPv6 address has more and is
    // kept whole.
    auto colon = name.find(':');
    out->host = name.substr(0, colon);
    out->port = std::atoi(name.c_str() + colon + 1);
    out->explicitPort = true;
  }
  // atoi gives 0 for text that is no number, so "dc1:" and "dc1:abc" are refused here along with
  // "dc1:70000".
  if (out->port <= 0 || out->port > 65535) {
    *failure = Refusal(E_ADS_BAD_PATHNAME, LDAP_PARAM_ERROR, "Bad port in the path");
    return false;
  }
  return true;
}

bool Locate(const ServerName& name, std::vector<Target>* targets, Failure* failure) {
  const std::string& host = name.host;
  if (IsAddressLiteral(host)) {
    std::string reverse = ConfirmedNameOf(host);
    targets->push_back(reverse.empty() ? Target{host, name.port, ""}
                                       : Target{reverse, name.port, host});
    return true;
  }
  std::string last = host;
  Located found;
  std::string why;
  bool unread = false;
  // A written port skips the controller lookup, because the controllers found bring their own
  // ports.
  if (!name.explicitPort && LocateController(host, Need::Any, &found, &why, &unread)) {
    for (const auto& c : found.controllers) targets->push_back({c.host, c.port, ""});
    last = found.domain;
  }
  // The name is resolved only when no controller was found; otherwise it is appended unchecked, as
  // the last resort after them.
  if (targets->empty()) {
    std::vector<uint32_t> addrs;
    if (ResolveIPv4(last, &addrs) != 0) {
      // Neither a domain nor a host: a trusted domain's short name is known
      // only from the trust records, which were not read without a ticket.
      if (unread)
        RecordCause(cause::kTrustNeedsTicket, "ldap",
                    TrustNeedsTicketText(host, RealmOfShortName(host, ConfiguredRealms())));
      *failure = Refusal(HRESULT_FROM_WIN32(ERROR_NO_SUCH_DOMAIN), LDAP_SERVER_DOWN,
                         "No domain controller was found for " + host);
      return false;
    }
  }
  targets->push_back({last, name.port, ""});
  return true;
}

std::shared_ptr<Session> NewSession(const std::string& server, const Target& t) {
  auto s = std::make_shared<Session>();
  s->server = server;
  s->host = t.host;
  s->port = t.port;
  s->address = t.address;
  return s;
}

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
    // Read while this attempt's session still exists; after the loop, the failure tells of the
    // last target tried.
    diag = DiagnosticOf(s->ld);
    // Any other code means the server was reached and its answer stands, so the remaining targets
    // are not tried.
    if (!TransportFailure(rc)) break;
    ControllerFailed(t.host);
  }
  *failure = FromLdap(rc, diag);
  return false;
}

}  // namespace vzplat::live
