/* Each export under Wine's platform: the records and answers that follow
 * from what wine_facts.c measured. */
#include <stdlib.h>

#include "caller.h"

static void IsLdapRecords(Wants* w, int prefixed) {
  WantAdd(w, LVL_INFO, 'A', "IsLDAPPresent", "Start");
  if (prefixed)
    WantAdd(w, LVL_INFO, 'A', "IsLDAPPresent", "Exit");
  else
    WantAdd(w, LVL_ERROR, 'A', "IsLDAPPresent", "LDAP:// is not present");
}

static void WineEnumDomains(Str* t) {
  SCENARIO_BEGIN();
  NETNAME_LIST* head = (NETNAME_LIST*)SENTINEL_PTR;
  VEREROZ_BOOL b = CALL(EnumDomains)(&head);
  WantAdd(w, LVL_INFO, 'A', "Enum Domains", "Called...");
  if (g_wine.provider != 0) {
    WantAdd(w, LVL_ERROR, 'A', "Enum Domains", "WNetGetProviderNameW Failed.");
    CHECK(b == 0 && head == NULL, "EnumDomains without a provider: %u, head %p", b, (void*)head);
  }
  SCENARIO_END("EnumDomains(&head) under Wine", b, F(EnumDomains));
}

static void WineNewEnumDomains(Str* t) {
  for (uint32_t add = 0; add < 2; ++add) {
    SCENARIO_BEGIN();
    /* The variable's list is extended, so it may be walked: give it none. */
    NETNAME_LIST* head = NULL;
    VEREROZ_BOOL b = CALL(NewEnumDomains)(NULL, &head, add);
    WantAdd(w, LVL_INFO, 'A', "Enum Domains", "Start.");
    if (g_wine.open_top != 0) {
      WantAdd(w, LVL_ERROR, 'A', "Enum Domains:", "WNetOpenEnumW failed (Err -> %lu)",
              g_wine.open_top);
      CHECK(b == 0 && head == NULL, "NewEnumDomains when the network does not open: %u, head %p", b,
            (void*)head);
    }
    if (b) CALL(FreeNetResources)(head);
    SCENARIO_END("NewEnumDomains(none, &head, 0 or 1) under Wine", b, F(NewEnumDomains));
  }
}

static void WineEnumServers(Str* t) {
  SCENARIO_BEGIN();
  NETNAME_LIST* head = (NETNAME_LIST*)SENTINEL_PTR;
  VEREROZ_BOOL b = CALL(EnumServers)(L"WORKGROUP", &head);
  if (g_wine.servers != 0 && g_wine.servers != ERROR_MORE_DATA)
    CHECK(b == 1 && head == NULL, "EnumServers when the browser fails: %u, head %p", b,
          (void*)head);
  SCENARIO_END("EnumServers(WORKGROUP, &head) under Wine", b, F(EnumServers));
}

static void WineConnect(Str* t) {
  for (int anonymous = 0; anonymous < 2; ++anonymous) {
    SCENARIO_BEGIN();
    SetLastError(1234);
    int32_t r = CALL(ConnectToSharedResource)(kShare, anonymous ? NULL : kUser,
                                              anonymous ? NULL : kPassword, kShare);
    if (g_wine.connect != 0) {
      CHECK(r == 0, "ConnectToSharedResource refused answered 0x%08x in full", (uint32_t)r);
      WantAdd(w, LVL_ERROR, 'A', "ConnectToSharedResource", "Error: %d",
              (int)g_wine.connect_last_error);
    }
    SCENARIO_END("ConnectToSharedResource under Wine", (uint32_t)r, F(ConnectToSharedResource));
  }
}

static void WineForest(Str* t) {
  SCENARIO_BEGIN();
  DOMAINTRUSTINFO_LIST* head = (DOMAINTRUSTINFO_LIST*)SENTINEL_PTR;
  uint32_t reserved = SENTINEL;
  VEREROZ_BOOL b = CALL(GetAllDomainControllerInForest)(&head, &reserved);
  WantAdd(w, LVL_INFO, 'A', "GetAllDomainControllerInForest", "Start");
  WantAdd(w, LVL_INFO, 'A', "GetTrustedDomains", "Start");
  if (g_wine.trusts != 0) {
    WantAdd(w, LVL_ERROR, 'A', "GetTrustedDomains",
            "DsEnumerateDomainTrusts failed (Error Code %d)", (int)g_wine.trusts);
    WantAdd(w, LVL_ERROR, 'A', "GetAllDomainControllerInForest", "GetTrustedDomains failed");
    CHECK(b == 0 && head == SENTINEL_PTR && reserved == 0,
          "GetAllDomainControllerInForest without trusts: %u, head %p, reserved 0x%x", b,
          (void*)head, reserved);
  }
  SCENARIO_END("GetAllDomainControllerInForest under Wine", b, F(GetAllDomainControllerInForest));
}

/* One directory text as a test case: one of the bound paths, or a text that
 * is too long to bind. */
typedef struct DirCase {
  const VZ_WCHAR* given;
  int bound; /* index into the bound paths, or -1 when too long */
  int prefixed;
} DirCase;

static int DirCases(DirCase* out) {
  int n = 0;
  for (int k = 0; k < P_COUNT; ++k) {
    out[n].given = g_wine.given[k];
    out[n].bound = k;
    out[n++].prefixed = k != P_EMPTY;
  }
  out[n].given = g_wine.too_long_ldap;
  out[n].bound = -1;
  out[n++].prefixed = 1;
  out[n].given = g_wine.too_long_plain;
  out[n].bound = -1;
  out[n++].prefixed = 0;
  return n;
}

static uint32_t Low16(HRESULT hr) { return (uint32_t)hr & 0xFFFFu; }

/* A case's texts as the records show them. */
typedef struct DirText {
  char given[600], user[100], bound[600];
} DirText;
typedef void (*DirCheck)(Str* t, const DirCase* c, const DirText* x);

static void EachDirCase(Str* t, DirCheck check) {
  DirCase cases[8];
  int n = DirCases(cases);
  for (int i = 0; i < n; ++i) {
    const DirCase* c = &cases[i];
    DirText x;
    N(c->given, x.given, 600);
    N(kUser, x.user, 100);
    if (c->bound >= 0)
      N(g_wine.bound[c->bound], x.bound, 600);
    else
      x.bound[0] = 0;
    check(t, c, &x);
  }
}

/* The record of the caller's texts, the password hidden. */
static void BeforeLdapRecord(Wants* w, const char* label, const DirText* x) {
  WantAdd(
      w, LVL_INFO, 'W', label,
      "Before IsLDAPPresent check, pcwszDomainName (%s), pcwszUsername (%s), pcwszPassword (%s).",
      x->given, x->user, kHidden);
}

/* What ADsGetLastError told after a failed bind, when it told anything. */
static void ExtendedRecord(Wants* w, char form, const char* label, const Bind* bind) {
  if (bind->ext) WantAdd(w, LVL_ERROR, form, label, "%s", bind->ext_message);
}

static void WineContainersCase(Str* t, const DirCase* c, const DirText* x) {
  const char* L = "GetAllContainerObjectsForDomain";
  SCENARIO_BEGIN();
  OBJECTINFO_LIST* head = (OBJECTINFO_LIST*)SENTINEL_PTR;
  VEREROZ_STATUS status = SENTINEL;
  VEREROZ_BOOL b =
      CALL(GetAllContainerObjectsForDomain)(c->given, kUser, kPassword, &head, &status);
  WantAdd(w, LVL_INFO, 'A', L, "Start");
  BeforeLdapRecord(w, L, x);
  IsLdapRecords(w, c->prefixed);
  if (!c->prefixed) WantAdd(w, LVL_INFO, 'A', L, "prefix LDAP");
  uint32_t want = VEREROZ_FAILURE;
  if (c->bound < 0) {
    WantAdd(w, LVL_ERROR, 'A', L, "Insufficient buffer to copy domain name");
  } else {
    const Bind* bind = &g_wine.open_container[c->bound];
    uint32_t code = Low16(bind->hr);
    WantAdd(w, LVL_INFO, 'W', L, "Domain name => %s", x->bound);
    WantAdd(w, LVL_ERROR, 'W', L, "ADsOpenObject Failed Error Code: %u, hr: 0x%lX", code,
            (unsigned long)bind->hr);
    ExtendedRecord(w, 'W', L, bind);
    if (code >= 1323 && code <= 1331)
      want = VEREROZ_VALIDATION_FAILED;
    else if (code == 1355 || code == 8250)
      want = VEREROZ_SERVER_UNREACHABLE;
  }
  CHECK(b == 0 && status == want && head == SENTINEL_PTR,
        "GetAllContainerObjectsForDomain(\"%.60s...\"): %u, status %u (want %u), head %p", x->given,
        b, status, want, (void*)head);
  SCENARIO_END("GetAllContainerObjectsForDomain under Wine", b, F(GetAllContainerObjectsForDomain));
}

static void WineValidateCase(Str* t, const DirCase* c, const DirText* x) {
  /* a domain name of more than 64 characters behind the prefix is refused
   * as the library sees fit */
  if (c->bound == P_259) return;
  const char* L = "ValidateDomainUser";
  SCENARIO_BEGIN();
  VEREROZ_STATUS status = SENTINEL;
  VEREROZ_BOOL b = CALL(ValidateDomainUser)(c->given, kUser, kPassword, &status);
  WantAdd(w, LVL_INFO, 'A', L, "Start");
  WantAdd(w, LVL_INFO, 'A', L, "Input Username : %s", x->user);
  IsLdapRecords(w, c->prefixed);
  uint32_t want = VEREROZ_VALIDATION_FAILED;
  if (c->bound < 0) {
    WantAdd(w, LVL_ERROR, 'A', L,
            c->prefixed ? "Insufficient buffer to copy domain name [wcslen(wszDomainName)]"
                        : "Insufficient buffer to copy domain name");
  } else {
    const Bind* bind = &g_wine.open_ads[c->bound];
    uint32_t code = Low16(bind->hr);
    WantAdd(w, LVL_INFO, 'A', L, "Before ADsOpenObject");
    WantAdd(w, LVL_INFO, 'A', L, "Domain Name : %s", x->bound);
    WantAdd(w, LVL_ERROR, 'A', L, "ADsOpenObject Failed Error Code: 0X%lx",
            (unsigned long)bind->hr);
    ExtendedRecord(w, 'A', L, bind);
    WantAdd(w, LVL_ERROR, 'A', L, "HRESULT_CODE = %u", code);
    if (code == 8250) {
      WantAdd(w, LVL_ERROR, 'A', L, "Server is not operational");
      want = VEREROZ_SERVER_UNREACHABLE;
    }
  }
  CHECK(b == 0 && status == want, "ValidateDomainUser(\"%.60s...\"): %u, status %u (want %u)",
        x->given, b, status, want);
  SCENARIO_END("ValidateDomainUser under Wine", b, F(ValidateDomainUser));
}

static void WinePathOfObjectCase(Str* t, const DirCase* c, const DirText* x) {
  const char* L = "GetADSPathOfObject";
  SCENARIO_BEGIN();
  VZ_WCHAR buf[300];
  for (int u = 0; u < 300; ++u) buf[u] = 0xBEEF;
  VEREROZ_STATUS status = SENTINEL;
  VEREROZ_BOOL b = CALL(GetADSPathOfObject)(c->given, kUser, kPassword, buf, 300, &status);
  WantAdd(w, LVL_INFO, 'A', L, "Start");
  BeforeLdapRecord(w, L, x);
  IsLdapRecords(w, c->prefixed);
  if (c->bound < 0) {
    WantAdd(w, LVL_ERROR, 'A', L, "Insufficient buffer to copy domain name");
  } else {
    const Bind* bind = &g_wine.open_ads[c->bound];
    WantAdd(w, LVL_INFO, 'W', L, "After IsLDAPPresent check, wszDomainName (%s)", x->bound);
    WantAdd(w, LVL_ERROR, 'W', L, "ADsOpenObject Failed Error Code: 0X%lx",
            (unsigned long)bind->hr);
    ExtendedRecord(w, 'W', L, bind);
  }
  CHECK(b == 0 && status == VEREROZ_SERVER_UNREACHABLE && Untouched(buf, 300),
        "GetADSPathOfObject(\"%.60s...\"): %u, status %u, buffer %s", x->given, b, status,
        Untouched(buf, 300) ? "untouched" : "written");
  SCENARIO_END("GetADSPathOfObject under Wine", b, F(GetADSPathOfObject));
}

static void WineComputersCase(Str* t, const DirCase* c, const DirText* x) {
  const char* L = "GetAllComputersForObject";
  SCENARIO_BEGIN();
  COMPUTERINFO_LIST* head = (COMPUTERINFO_LIST*)SENTINEL_PTR;
  VEREROZ_STATUS status = SENTINEL;
  VEREROZ_BOOL b = CALL(GetAllComputersForObject)(c->given, &head, &status);
  WantAdd(w, LVL_INFO, 'A', L, "Start");
  IsLdapRecords(w, c->prefixed);
  if (!c->prefixed) WantAdd(w, LVL_INFO, 'A', L, "prefix LDAP");
  uint32_t want = VEREROZ_FAILURE;
  if (c->bound < 0) {
    WantAdd(w, LVL_ERROR, 'A', L, "Insufficient buffer to copy domain name");
  } else {
    const Bind* bind = &g_wine.get_container[c->bound];
    uint32_t code = Low16(bind->hr);
    WantAdd(w, LVL_INFO, 'W', "GetAllComputersForObject Domain name => ", "%s", x->given);
    WantAdd(w, LVL_ERROR, 'A', L, "ADsGetObject Failed Error Code: %u, hr: 0x%lX", code,
            (unsigned long)bind->hr);
    ExtendedRecord(w, 'A', L, bind);
    if (code == 1355 || code == 8250)
      want = VEREROZ_SERVER_UNREACHABLE;
    else if (code == 8235)
      want = VEREROZ_REFERRAL;
  }
  CHECK(b == 0 && status == want && head == SENTINEL_PTR,
        "GetAllComputersForObject(\"%.60s...\"): %u, status %u (want %u), head %p", x->given, b,
        status, want, (void*)head);
  SCENARIO_END("GetAllComputersForObject under Wine", b, F(GetAllComputersForObject));
}

static void WineContainers(Str* t) { EachDirCase(t, WineContainersCase); }
static void WineValidate(Str* t) { EachDirCase(t, WineValidateCase); }
static void WinePathOfObject(Str* t) { EachDirCase(t, WinePathOfObjectCase); }
static void WineComputers(Str* t) { EachDirCase(t, WineComputersCase); }

const Scenario kWineScenarios[] = {
    {WineEnumDomains, NULL, 0}, {WineNewEnumDomains, NULL, 0}, {WineEnumServers, NULL, 0},
    {WineConnect, NULL, 0},     {WineForest, NULL, 0},         {WineContainers, NULL, 0},
    {WineValidate, NULL, 0},    {WinePathOfObject, NULL, 0},   {WineComputers, NULL, 0},
};
const int kWineScenarioCount = COUNT(kWineScenarios);
