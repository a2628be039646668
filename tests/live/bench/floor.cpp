// The floors the benchmark compares with, straight through the protocol
// libraries (kept apart from the stand-in's declarations).
#include "bench/floor.h"

#include <gssapi/gssapi.h>
#include <gssapi/gssapi_krb5.h>
#include <krb5.h>
#include <ldap.h>
#include <netdb.h>
#include <sasl/sasl.h>
#include <strings.h>

namespace bench {
namespace {

// Answers each SASL prompt itself, so the bind never stops to wait for a person. The walk relies
// on the SASL_CB_LIST_END entry that closes the list.
int Quiet(LDAP*, unsigned, void*, void* in) {
  for (auto* i = static_cast<sasl_interact_t*>(in); i->id != SASL_CB_LIST_END; ++i) {
    i->result = "";
    i->len = 0;
  }
  return LDAP_SUCCESS;
}

// An initial ticket for principal from password in a new memory cache: its
// name, empty on failure. As the library logs on: canonicalised, not
// forwardable, an hour's life.
std::string LogOn(const std::string& principal, const std::string& password) {
  std::string name;
  krb5_context ctx = nullptr;
  if (krb5_init_context(&ctx) != 0) return name;
  krb5_principal client = nullptr;
  krb5_get_init_creds_opt* opt = nullptr;
  krb5_creds creds{};
  krb5_ccache cc = nullptr;
  if (krb5_parse_name(ctx, principal.c_str(), &client) == 0 &&
      krb5_get_init_creds_opt_alloc(ctx, &opt) == 0) {
    krb5_get_init_creds_opt_set_tkt_life(opt, 3600);
    krb5_get_init_creds_opt_set_forwardable(opt, 0);
    krb5_get_init_creds_opt_set_canonicalize(opt, 1);
    if (krb5_get_init_creds_password(ctx, &creds, client, password.c_str(), nullptr, nullptr, 0,
                                     nullptr, opt) == 0) {
      if (krb5_cc_new_unique(ctx, "MEMORY", nullptr, &cc) == 0 &&
          krb5_cc_initialize(ctx, cc, creds.client) == 0 &&
          krb5_cc_store_cred(ctx, cc, &creds) == 0)
        name = std::string("MEMORY:") + krb5_cc_get_name(ctx, cc);
      if (cc != nullptr) krb5_cc_close(ctx, cc);
      krb5_free_cred_contents(ctx, &creds);
    }
  }
  if (opt != nullptr) krb5_get_init_creds_opt_free(ctx, opt);
  if (client != nullptr) krb5_free_principal(ctx, client);
  krb5_free_context(ctx);
  return name;
}

void DestroyCache(const std::string& name) {
  krb5_context ctx = nullptr;
  if (name.empty() || krb5_init_context(&ctx) != 0) return;
  krb5_ccache cc = nullptr;
  if (krb5_cc_resolve(ctx, name.c_str(), &cc) == 0) krb5_cc_destroy(ctx, cc);
  krb5_free_context(ctx);
}

bool IsComputer(LDAP* ld, LDAPMessage* e) {
  bool computer = false;
  berval** v = ldap_get_values_len(ld, e, "objectClass");
  for (int i = 0; v != nullptr && v[i] != nullptr; ++i)
    computer = computer || (v[i]->bv_len == 8 && strncasecmp(v[i]->bv_val, "computer", 8) == 0);
  ldap_value_free_len(v);
  return computer;
}

std::string NameOf(LDAP* ld, LDAPMessage* e) {
  std::string name;
  berval** v = ldap_get_values_len(ld, e, "name");
  if (v != nullptr && v[0] != nullptr) name.assign(v[0]->bv_val, v[0]->bv_len);
  ldap_value_free_len(v);
  return name;
}

// What the library asks of every entry, and its bounds on a listing.
char* kEntryAttrs[] = {const_cast<char*>("name"), const_cast<char*>("objectClass"),
                       const_cast<char*>("distinguishedName"), const_cast<char*>("objectGUID"),
                       nullptr};
constexpr int kListingLimit = 500;
constexpr int kTimeLimit = 15;

int Send(LDAP* ld, const std::string& dn, int scope, const char* filter, int limit) {
  timeval tv{kTimeLimit, 0};
  int id = -1;
  return ldap_search_ext(ld, dn.c_str(), scope, filter, kEntryAttrs, 0, nullptr, nullptr, &tv,
                         limit, &id) == LDAP_SUCCESS
             ? id
             : -1;
}

// The whole answer of request id: its result code (an LDAP error when none came).
int Take(LDAP* ld, int id, LDAPMessage** res) {
  timeval tv{kTimeLimit, 0};
  *res = nullptr;
  if (ldap_result(ld, id, LDAP_MSG_ALL, &tv, res) <= 0) return LDAP_SERVER_DOWN;
  int err = LDAP_OTHER;
  ldap_parse_result(ld, *res, &err, nullptr, nullptr, nullptr, nullptr, 0);
  return err;
}

}  // namespace

Connection::Connection(const std::string& host, const std::string& principal,
                       const std::string& password) {
  if (!principal.empty() && (cache_ = LogOn(principal, password)).empty()) return;
  if (ldap_initialize(&ld_, ("ldap://" + host).c_str()) != LDAP_SUCCESS) return;
  int version = LDAP_VERSION3;
  ldap_set_option(ld_, LDAP_OPT_PROTOCOL_VERSION, &version);
  ldap_set_option(ld_, LDAP_OPT_REFERRALS, LDAP_OPT_OFF);
  ldap_set_option(ld_, LDAP_OPT_X_SASL_NOCANON, LDAP_OPT_ON);
  OM_uint32 minor = 0;
  const char* previous = nullptr;
  if (!cache_.empty()) gss_krb5_ccache_name(&minor, cache_.c_str(), &previous);
  std::string keep = previous != nullptr ? previous : "";
  bound_ = ldap_sasl_interactive_bind_s(ld_, nullptr, "GSSAPI", nullptr, nullptr, LDAP_SASL_QUIET,
                                        Quiet, nullptr) == LDAP_SUCCESS;
  if (!cache_.empty()) gss_krb5_ccache_name(&minor, keep.empty() ? nullptr : keep.c_str(), nullptr);
}

Connection::~Connection() {
  if (ld_ != nullptr) ldap_unbind_ext_s(ld_, nullptr, nullptr);
  DestroyCache(cache_);
}

std::vector<std::string> Connection::SubtreeRead(const std::string& base, const char* filter,
                                                 const char* const* attrs) {
  std::vector<std::string> names;
  LDAPMessage* res = nullptr;
  bool ok = bound_ && ldap_search_ext_s(ld_, base.c_str(), LDAP_SCOPE_SUBTREE, filter,
                                        const_cast<char**>(attrs), 0, nullptr, nullptr, nullptr, 0,
                                        &res) == LDAP_SUCCESS;
  for (LDAPMessage* e = ok ? ldap_first_entry(ld_, res) : nullptr; e != nullptr;
       e = ldap_next_entry(ld_, e))
    names.push_back(NameOf(ld_, e));
  if (res != nullptr) ldap_msgfree(res);
  if (!ok) names.clear();
  return names;
}

long Connection::PerCall(const std::vector<std::string>& dns, bool baseRead, const char* filter,
                         const std::function<void(const std::vector<std::string>&)>& computers) {
  long entries = 0;
  for (const std::string& dn : dns) {
    if (!bound_) return -1;
    int own = baseRead ? Send(ld_, dn, LDAP_SCOPE_BASE, "(objectClass=*)", 1) : 0;
    int listing = Send(ld_, dn, LDAP_SCOPE_ONELEVEL, filter, kListingLimit);
    if (own < 0 || listing < 0) return -1;
    LDAPMessage* res = nullptr;
    int rc = baseRead ? Take(ld_, own, &res) : LDAP_SUCCESS;
    if (res != nullptr) ldap_msgfree(res);
    if (rc == LDAP_SUCCESS) rc = Take(ld_, listing, &res);
    std::vector<std::string> names;
    for (LDAPMessage* e = rc == LDAP_SUCCESS ? ldap_first_entry(ld_, res) : nullptr; e != nullptr;
         e = ldap_next_entry(ld_, e)) {
      ++entries;
      if (IsComputer(ld_, e)) names.push_back(NameOf(ld_, e));
    }
    if (res != nullptr) ldap_msgfree(res);
    if (rc != LDAP_SUCCESS) return -1;
    if (!names.empty()) computers(names);
  }
  return entries;
}

namespace {

bool Resolves(const std::string& name) {
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* r = nullptr;
  if (getaddrinfo(name.c_str(), nullptr, &hints, &r) != 0) return false;
  freeaddrinfo(r);
  return true;
}

}  // namespace

int Lookups(const std::vector<std::string>& names) {
  int found = 0;
  for (const auto& n : names) found += Resolves(n) ? 1 : 0;
  return found;
}

Overlapped::Overlapped(int threads) {
  for (int i = 0; i < threads; ++i) threads_.emplace_back([this] { Work(); });
}

Overlapped::~Overlapped() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
  }
  work_.notify_all();
  for (auto& t : threads_) t.join();
}

int Overlapped::Lookups(const std::vector<std::string>& names) {
  std::unique_lock<std::mutex> lock(mutex_);
  resolved_ = 0;
  queue_.insert(queue_.end(), names.begin(), names.end());
  work_.notify_all();
  while (TakeOne(lock)) {
  }
  done_.wait(lock, [this] { return queue_.empty() && running_ == 0; });
  return resolved_;
}

// Runs the next queued lookup, unlocked meanwhile; false when none is queued.
bool Overlapped::TakeOne(std::unique_lock<std::mutex>& lock) {
  if (queue_.empty()) return false;
  std::string name = std::move(queue_.front());
  queue_.pop_front();
  ++running_;
  lock.unlock();
  bool found = Resolves(name);
  lock.lock();
  --running_;
  resolved_ += found ? 1 : 0;
  if (queue_.empty() && running_ == 0) done_.notify_all();
  return true;
}

void Overlapped::Work() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    work_.wait(lock, [this] { return stop_ || !queue_.empty(); });
    if (stop_) return;
    TakeOne(lock);
  }
}

}  // namespace bench
