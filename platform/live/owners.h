// Owners of the protocol libraries' resources: each is given back exactly
// once, on every way out of a scope. Kerberos objects are freed through the
// context that made them, so their owners carry it.
#pragma once

#include <krb5.h>
#include <lber.h>
#include <ldap.h>
#include <profile.h>

#include <cstring>
#include <type_traits>

#include "vzplatform/owner.h"

namespace vzplat::live {

// ---- LDAP ----

// A connection of the client library's, unbound when its owner goes.
struct Unbind {
  void operator()(LDAP* ld) const { ldap_unbind_ext_s(ld, nullptr, nullptr); }
};
using LdapHandle = Owner<LDAP, Unbind>;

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

// Memory the BER library allocated inside a structure held by value.
struct FreeBerMemory {
  void operator()(char* p) const { ber_memfree(p); }
};
using BerMemory = Owner<char, FreeBerMemory>;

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

struct FreeErrorMessage {
  krb5_context ctx = nullptr;
  void operator()(const char* m) const { krb5_free_error_message(ctx, m); }
};
using KrbErrorMessage = Owner<const char, FreeErrorMessage>;

struct FreeDefaultRealm {
  krb5_context ctx = nullptr;
  void operator()(char* r) const { krb5_free_default_realm(ctx, r); }
};
using KrbDefaultRealm = Owner<char, FreeDefaultRealm>;

// The contents of a krb5_data held by value, freed with it.
class KrbDataContents {
 public:
  explicit KrbDataContents(krb5_context ctx) : ctx_(ctx) {}
  ~KrbDataContents() { krb5_free_data_contents(ctx_, &d_); }
  KrbDataContents(const KrbDataContents&) = delete;
  KrbDataContents& operator=(const KrbDataContents&) = delete;
  krb5_data* Get() { return &d_; }

 private:
  krb5_context ctx_;
  krb5_data d_{};
};

struct FreeTktContext {
  krb5_context ctx = nullptr;
  void operator()(krb5_tkt_creds_context c) const { krb5_tkt_creds_free(ctx, c); }
};
using TktContext = Owner<std::remove_pointer_t<krb5_tkt_creds_context>, FreeTktContext>;

// The configuration's profile and the lists read from it.
struct ReleaseProfile {
  void operator()(profile_t p) const { profile_release(p); }
};
using KrbProfile = Owner<std::remove_pointer_t<profile_t>, ReleaseProfile>;

struct FreeProfileList {
  void operator()(char** l) const { profile_free_list(l); }
};
using ProfileList = Owner<char*, FreeProfileList>;

// KrbCreds held by value (krb5_creds is a structure, not a handle): their
// contents are freed with them.
class KrbCreds {
 public:
  explicit KrbCreds(krb5_context ctx) : ctx_(ctx) { std::memset(&creds_, 0, sizeof creds_); }
  ~KrbCreds() { Reset(); }
  KrbCreds(const KrbCreds&) = delete;
  KrbCreds& operator=(const KrbCreds&) = delete;
  krb5_creds* Get() { return &creds_; }
  // Frees the contents, leaving the structure ready to be filled again.
  void Reset() {
    krb5_free_cred_contents(ctx_, &creds_);
    std::memset(&creds_, 0, sizeof creds_);
  }

 private:
  krb5_context ctx_;
  krb5_creds creds_;
};

}  // namespace vzplat::live
