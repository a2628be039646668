// Owners of the protocol libraries' resources: each is given back exactly
// once, on every way out of a scope. Kerberos objects are freed through the
// context that made them, so their owners carry it.
#pragma once

#include <krb5.h>
#include <lber.h>
#include <ldap.h>

#include <cstring>
#include <type_traits>

namespace vzplat::live {

template <class T, class Free>
class Owner {
 public:
  Owner() = default;
  explicit Owner(Free free) : free_(free) {}
  Owner(T* p, Free free) : p_(p), free_(free) {}
  ~Owner() { Reset(); }
  Owner(const Owner&) = delete;
  Owner& operator=(const Owner&) = delete;

  T* Get() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }
  // For an out-parameter: what is held so far is given back first.
  T** Out() {
    Reset();
    return &p_;
  }
  void Reset() {
    if (p_ != nullptr) {
      T* p = p_;
      p_ = nullptr;
      free_(p);
    }
  }
  T* Detach() {
    T* p = p_;
    p_ = nullptr;
    return p;
  }

 private:
  T* p_ = nullptr;
  Free free_{};
};

// ---- LDAP ----

struct FreeMessage {
  void operator()(LDAPMessage* m) const { ldap_msgfree(m); }
};
using Message = Owner<LDAPMessage, FreeMessage>;

struct FreeBer {
  void operator()(BerElement* b) const { ber_free(b, 0); }
};
using Ber = Owner<BerElement, FreeBer>;

struct FreeControl {
  void operator()(LDAPControl* c) const { ldap_control_free(c); }
};
using Control = Owner<LDAPControl, FreeControl>;

struct FreeControls {
  void operator()(LDAPControl** c) const { ldap_controls_free(c); }
};
using Controls = Owner<LDAPControl*, FreeControls>;

struct FreeValues {
  void operator()(berval** v) const { ldap_value_free_len(v); }
};
using Values = Owner<berval*, FreeValues>;

// A paged search's cookie.
struct FreeCookie {
  void operator()(berval* b) const { ber_bvfree(b); }
};
using Cookie = Owner<berval, FreeCookie>;

// Text the client library allocated (a DN, an attribute name, a message).
struct FreeLdapText {
  void operator()(char* t) const { ldap_memfree(t); }
};
using LdapText = Owner<char, FreeLdapText>;

// ---- Kerberos ----

// A Kerberos context of its own; null when the library could not make one.
class KrbContext {
 public:
  KrbContext() {
    if (krb5_init_context(&ctx_) != 0) ctx_ = nullptr;
  }
  ~KrbContext() {
    if (ctx_ != nullptr) krb5_free_context(ctx_);
  }
  KrbContext(const KrbContext&) = delete;
  KrbContext& operator=(const KrbContext&) = delete;
  krb5_context Get() const { return ctx_; }
  explicit operator bool() const { return ctx_ != nullptr; }

 private:
  krb5_context ctx_ = nullptr;
};

struct FreePrincipal {
  krb5_context ctx = nullptr;
  void operator()(krb5_principal p) const { krb5_free_principal(ctx, p); }
};
using KrbPrincipal = Owner<std::remove_pointer_t<krb5_principal>, FreePrincipal>;

// Closes the cache (its tickets stay); krb5_cc_destroy(ctx, Detach()) ends it.
struct CloseCache {
  krb5_context ctx = nullptr;
  void operator()(krb5_ccache c) const { krb5_cc_close(ctx, c); }
};
using KrbCache = Owner<std::remove_pointer_t<krb5_ccache>, CloseCache>;

struct FreeInitOptions {
  krb5_context ctx = nullptr;
  void operator()(krb5_get_init_creds_opt* o) const { krb5_get_init_creds_opt_free(ctx, o); }
};
using InitOptions = Owner<krb5_get_init_creds_opt, FreeInitOptions>;

struct FreeInitContext {
  krb5_context ctx = nullptr;
  void operator()(krb5_init_creds_context c) const { krb5_init_creds_free(ctx, c); }
};
using InitContext = Owner<std::remove_pointer_t<krb5_init_creds_context>, FreeInitContext>;

struct FreeKrbError {
  krb5_context ctx = nullptr;
  void operator()(krb5_error* e) const { krb5_free_error(ctx, e); }
};
using KrbError = Owner<krb5_error, FreeKrbError>;

struct FreeUnparsed {
  krb5_context ctx = nullptr;
  void operator()(char* n) const { krb5_free_unparsed_name(ctx, n); }
};
using UnparsedName = Owner<char, FreeUnparsed>;

// KrbCreds held by value (krb5_creds is a structure, not a handle): their
// contents are freed with them.
class KrbCreds {
 public:
  explicit KrbCreds(krb5_context ctx) : ctx_(ctx) { std::memset(&creds_, 0, sizeof creds_); }
  ~KrbCreds() { krb5_free_cred_contents(ctx_, &creds_); }
  KrbCreds(const KrbCreds&) = delete;
  KrbCreds& operator=(const KrbCreds&) = delete;
  krb5_creds* Get() { return &creds_; }

 private:
  krb5_context ctx_;
  krb5_creds creds_;
};

}  // namespace vzplat::live
