#include "live/ldap/session.h"

#include <atomic>

#include "core/adspath.h"
#include "live/krb/tickets.h"
#include "live/ldap/bind.h"
#include "live/ldap/connect.h"
#include "live/ldap/keep.h"
#include "live/live.h"
#include "live/settings.h"

namespace vzplat::live {
namespace {

std::atomic<long> g_roundTrips{0};
thread_local std::shared_ptr<Identity> t_identity;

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
  return LowerAscii(name.host) + ":" + std::to_string(name.port) + " " + who;
}

}  // namespace

long RoundTrips() { return g_roundTrips.load(); }

void Broken(Session& s) { s.broken = true; }

void CountRoundTrip(Session& s) {
  ++s.roundTrips;
  ++g_roundTrips;
}

int OperationTimeout() { return static_cast<int>(Number(Setting::LdapTimeout)); }
int NetworkTimeout() { return static_cast<int>(Number(Setting::ConnectTimeout)); }

std::shared_ptr<Identity> ThreadIdentity() { return t_identity; }
void SetThreadIdentity(std::shared_ptr<Identity> identity) { t_identity = std::move(identity); }

bool ParsePath(LPCWSTR path, DirectoryPath* out) {
  AdsPathParts parts;
  if (!SplitAdsPath(FromWide(path), &parts)) return false;
  if (parts.serverForm && parts.server.empty()) return false;
  out->server = ToUtf8(parts.server);
  out->dn = ToUtf8(parts.dn);
  return true;
}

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
