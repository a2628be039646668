/* The argument checks, as one table: each export given none where it needs
 * an argument, the releases given nothing to release, IsConnection values
 * that name no connection. An export answers them the same way on every
 * platform: the same answer, its variables left as they were, the same
 * records. */
#include <stdlib.h>
#include <string.h>

#include "caller.h"

/* What a call gives each argument, one letter each:
 *   0  none (null, or 0)   d  an LDAP path   w  "WORKGROUP"   u  the user
 *   p  the password        1  the value 1    x  the value 0xdeadbeef
 * and the variables a call may write, each of which it must leave as it was:
 *   h  a list head holding the sentinel      e  a list head holding null
 *   s  a status holding the sentinel (or the status the row says it writes)
 *   r  the forest's reserved word, holding the sentinel
 *   b  a path buffer of 64 units             n  its size */
enum { kBufferUnits = 64 };

struct ArgCall {
  int x;               /* the export, by ordinal */
  const char* what;    /* the call as its transcript names it */
  const char* subject; /* the call as a failure names it */
  const char* args;    /* one letter each, as above */
  int omit;            /* the argument (from 1) given none all the same; 0: none */
  uint32_t answer;     /* the low byte of a boolean, or the full answer */
  uint32_t status;     /* the status it writes */
  int show_want;       /* a failure names the status wanted */
  const char* label;   /* of its records; null: the export's name */
  const char* first;   /* its first record, at LVL_INFO; null: it writes none */
  unsigned level;      /* its second record, when it writes one */
  const char* second;
};

#define U SENTINEL /* a status left untouched */

static const ArgCall kArgCalls[] = {
    {X_EnumDomains, "EnumDomains(none)", "EnumDomains(none)", "0", 0, 0, U, 0, NULL, NULL, 0, NULL},
    {X_EnumServers, "EnumServers(none, &head)", "EnumServers(none, &head)", "0h", 0, 0, U, 0, NULL,
     NULL, 0, NULL},
    {X_EnumServers, "EnumServers(name, none)", "EnumServers(name, none)", "w0", 0, 0, U, 0, NULL,
     NULL, 0, NULL},
    {X_FreeNetResources, "FreeNetResources(none)", "FreeNetResources(none)", "0", 0, 0, U, 0, NULL,
     NULL, 0, NULL},
    {X_IsConnection, "IsConnection(x)", "IsConnection(0x0)", "0", 0, 0, U, 0, NULL, "Entry.",
     LVL_INFO, "Exit."},
    {X_IsConnection, "IsConnection(x)", "IsConnection(0x1)", "1", 0, 0, U, 0, NULL, "Entry.",
     LVL_INFO, "Exit."},
    {X_IsConnection, "IsConnection(x)", "IsConnection(0xdeadbeef)", "x", 0, 0, U, 0, NULL, "Entry.",
     LVL_INFO, "Exit."},
    {X_NewEnumDomains, "NewEnumDomains(none, none, 1)", "NewEnumDomains(none, none, 1)", "001", 0,
     0, U, 0, "Enum Domains", "Start.", 0, NULL},
    {X_GetAllDomainControllerInForest, "GetAllDomainControllerInForest(argument none)",
     "GetAllDomainControllerInForest without argument 1", "hr", 1, 0, U, 0, NULL, "Start",
     LVL_ERROR, "Input paramter is NULL"},
    {X_GetAllDomainControllerInForest, "GetAllDomainControllerInForest(argument none)",
     "GetAllDomainControllerInForest without argument 2", "hr", 2, 0, U, 0, NULL, "Start",
     LVL_ERROR, "Input paramter is NULL"},
    /* argument 5 (pdwError) first, then each of the others */
    {X_GetAllContainerObjectsForDomain, "GetAllContainerObjectsForDomain(argument none)",
     "GetAllContainerObjectsForDomain without argument 5", "duphs", 5, 0, U, 0, NULL, "Start",
     LVL_ERROR, "NULL == pdwError"},
    {X_GetAllContainerObjectsForDomain, "GetAllContainerObjectsForDomain(argument none)",
     "GetAllContainerObjectsForDomain without argument 1", "duphs", 1, 0, U, 0, NULL, "Start",
     LVL_ERROR, "Invalid Input parameters"},
    {X_GetAllContainerObjectsForDomain, "GetAllContainerObjectsForDomain(argument none)",
     "GetAllContainerObjectsForDomain without argument 2", "duphs", 2, 0, U, 0, NULL, "Start",
     LVL_ERROR, "Invalid Input parameters"},
    {X_GetAllContainerObjectsForDomain, "GetAllContainerObjectsForDomain(argument none)",
     "GetAllContainerObjectsForDomain without argument 3", "duphs", 3, 0, U, 0, NULL, "Start",
     LVL_ERROR, "Invalid Input parameters"},
    {X_GetAllContainerObjectsForDomain, "GetAllContainerObjectsForDomain(argument none)",
     "GetAllContainerObjectsForDomain without argument 4", "duphs", 4, 0, U, 0, NULL, "Start",
     LVL_ERROR, "Invalid Input parameters"},
    {X_DeletObjectInfoList, "DeletObjectInfoList(none)", "DeletObjectInfoList(none)", "0", 0, 0, U,
     0, NULL, "Start", LVL_ERROR, "input parameter is NULL"},
    {X_ValidateDomainUser, "ValidateDomainUser(argument none)",
     "ValidateDomainUser without argument 1", "dups", 1, 0, U, 0, NULL, "Start", LVL_ERROR,
     "Invalid Input parameters"},
    {X_ValidateDomainUser, "ValidateDomainUser(argument none)",
     "ValidateDomainUser without argument 2", "dups", 2, 0, U, 0, NULL, "Start", LVL_ERROR,
     "Invalid Input parameters"},
    {X_ValidateDomainUser, "ValidateDomainUser(argument none)",
     "ValidateDomainUser without argument 3", "dups", 3, 0, U, 0, NULL, "Start", LVL_ERROR,
     "Invalid Input parameters"},
    {X_ValidateDomainUser, "ValidateDomainUser(argument none)",
     "ValidateDomainUser without argument 4", "dups", 4, 0, U, 0, NULL, "Start", LVL_ERROR,
     "Invalid Input parameters"},
    {X_DeleteDomainTrustInfoList, "DeleteDomainTrustInfoList(none)",
     "DeleteDomainTrustInfoList(none)", "0", 0, 0, U, 0, NULL, "Start", LVL_ERROR,
     "Invalid parameter"},
    {X_DeleteDomainTrustInfoList, "DeleteDomainTrustInfoList(&empty)",
     "DeleteDomainTrustInfoList(&none)", "e", 0, 0, U, 0, NULL, "Start", LVL_INFO, "Exit."},
    /* the domain, user, password or buffer none; the size 0; pdwError none */
    {X_GetADSPathOfObject, "GetADSPathOfObject(argument none or size 0)",
     "GetADSPathOfObject check 0", "dupbns", 1, 0, VEREROZ_SERVER_UNREACHABLE, 1, NULL, "Start",
     LVL_ERROR, "Invalid Input parameters"},
    {X_GetADSPathOfObject, "GetADSPathOfObject(argument none or size 0)",
     "GetADSPathOfObject check 1", "dupbns", 2, 0, VEREROZ_SERVER_UNREACHABLE, 1, NULL, "Start",
     LVL_ERROR, "Invalid Input parameters"},
    {X_GetADSPathOfObject, "GetADSPathOfObject(argument none or size 0)",
     "GetADSPathOfObject check 2", "dupbns", 3, 0, VEREROZ_SERVER_UNREACHABLE, 1, NULL, "Start",
     LVL_ERROR, "Invalid Input parameters"},
    {X_GetADSPathOfObject, "GetADSPathOfObject(argument none or size 0)",
     "GetADSPathOfObject check 3", "dupbns", 4, 0, VEREROZ_SERVER_UNREACHABLE, 1, NULL, "Start",
     LVL_ERROR, "Invalid Input parameters"},
    {X_GetADSPathOfObject, "GetADSPathOfObject(argument none or size 0)",
     "GetADSPathOfObject check 4", "dupbns", 5, 0, VEREROZ_SERVER_UNREACHABLE, 1, NULL, "Start",
     LVL_ERROR, "Invalid Input parameters"},
    {X_GetADSPathOfObject, "GetADSPathOfObject(argument none or size 0)",
     "GetADSPathOfObject check 5", "dupbns", 6, 0, U, 1, NULL, "Start", LVL_ERROR,
     "NULL == pdwError"},
    {X_GetAllComputersForObject, "GetAllComputersForObject(argument none)",
     "GetAllComputersForObject without argument 1", "dhs", 1, 0, U, 0, NULL, "Start", LVL_ERROR,
     "Input Parameter is NULL"},
    {X_GetAllComputersForObject, "GetAllComputersForObject(argument none)",
     "GetAllComputersForObject without argument 2", "dhs", 2, 0, U, 0, NULL, "Start", LVL_ERROR,
     "Input Parameter is NULL"},
    {X_GetAllComputersForObject, "GetAllComputersForObject(argument none)",
     "GetAllComputersForObject without argument 3", "dhs", 3, 0, U, 0, NULL, "Start", LVL_ERROR,
     "Input Parameter is NULL"},
    {X_DeleteComputerList, "DeleteComputerList(none or empty)", "DeleteComputerList(none)", "0", 0,
     1, U, 0, NULL, "Start", LVL_INFO, "Exit"},
    {X_DeleteComputerList, "DeleteComputerList(none or empty)", "DeleteComputerList(&empty)", "e",
     0, 1, U, 0, NULL, "Start", LVL_INFO, "Exit"},
};

#undef U

/* The variables a call's arguments point at. */
typedef struct Outputs {
  void* head;
  VEREROZ_STATUS status;
  uint32_t reserved;
  VZ_WCHAR buffer[kBufferUnits];
} Outputs;

static uintptr_t Argument(char kind, Outputs* o) {
  switch (kind) {
    case '0': return 0;
    case 'd': return (uintptr_t)L"LDAP://127.0.0.1/DC=vz";
    case 'w': return (uintptr_t)L"WORKGROUP";
    case 'u': return (uintptr_t)kUser;
    case 'p': return (uintptr_t)kPassword;
    case '1': return 1;
    case 'x': return SENTINEL;
    case 'h': o->head = SENTINEL_PTR; return (uintptr_t)&o->head;
    case 'e': o->head = NULL; return (uintptr_t)&o->head;
    case 's': o->status = SENTINEL; return (uintptr_t)&o->status;
    case 'r': o->reserved = SENTINEL; return (uintptr_t)&o->reserved;
    case 'b':
      for (int i = 0; i < kBufferUnits; ++i) o->buffer[i] = 0xBEEF;
      return (uintptr_t)o->buffer;
    case 'n': return kBufferUnits;
  }
  return 0;
}

/* Calls export x through its typed pointer; its answer as the console reads
 * it (0 for the one without). */
static uint32_t Invoke(int x, const uintptr_t* a) {
  typedef const VZ_WCHAR* T;
  switch (x) {
    case X_EnumDomains: return CALL(EnumDomains)((NETNAME_LIST**)a[0]);
    case X_EnumServers: return CALL(EnumServers)((T)a[0], (NETNAME_LIST**)a[1]);
    case X_FreeNetResources: return CALL(FreeNetResources)((NETNAME_LIST*)a[0]);
    case X_ConnectToSharedResource:
      return (uint32_t)CALL(ConnectToSharedResource)((T)a[0], (T)a[1], (T)a[2], (T)a[3]);
    case X_IsConnection: return (uint32_t)CALL(IsConnection)((uint32_t)a[0]);
    case X_NewEnumDomains:
      return CALL(NewEnumDomains)((void*)a[0], (NETNAME_LIST**)a[1], (uint32_t)a[2]);
    case X_GetAllDomainControllerInForest:
      return CALL(GetAllDomainControllerInForest)((DOMAINTRUSTINFO_LIST**)a[0], (uint32_t*)a[1]);
    case X_GetAllContainerObjectsForDomain:
      return CALL(GetAllContainerObjectsForDomain)((T)a[0], (T)a[1], (T)a[2],
                                                   (OBJECTINFO_LIST**)a[3], (VEREROZ_STATUS*)a[4]);
    case X_DeletObjectInfoList: return CALL(DeletObjectInfoList)((OBJECTINFO_LIST*)a[0]);
    case X_ValidateDomainUser:
      return CALL(ValidateDomainUser)((T)a[0], (T)a[1], (T)a[2], (VEREROZ_STATUS*)a[3]);
    case X_DeleteDomainTrustInfoList:
      CALL(DeleteDomainTrustInfoList)((DOMAINTRUSTINFO_LIST**)a[0]);
      return 0;
    case X_GetADSPathOfObject:
      return CALL(GetADSPathOfObject)((T)a[0], (T)a[1], (T)a[2], (VZ_WCHAR*)a[3], (uint32_t)a[4],
                                      (VEREROZ_STATUS*)a[5]);
    case X_GetAllComputersForObject:
      return CALL(GetAllComputersForObject)((T)a[0], (COMPUTERINFO_LIST**)a[1],
                                            (VEREROZ_STATUS*)a[2]);
    case X_DeleteComputerList: return CALL(DeleteComputerList)((COMPUTERINFO_LIST**)a[0]);
  }
  return 0;
}

static int Has(const ArgCall* c, char kind) { return strchr(c->args, kind) != NULL; }

/* The answer and what the call left in its variables, checked; a failure
 * names the answer and each variable. */
static void CheckCall(const ArgCall* c, uint32_t answer, const Outputs* o) {
  if (c->x == X_DeleteDomainTrustInfoList) { /* it answers nothing */
    if (Has(c, 'e')) CHECK(o->head == NULL, "%s left %p", c->subject, o->head);
    return;
  }
  int ok = answer == c->answer;
  if (Has(c, 'h')) ok = ok && o->head == SENTINEL_PTR;
  if (Has(c, 'e')) ok = ok && o->head == NULL;
  if (Has(c, 'r')) ok = ok && o->reserved == SENTINEL;
  if (Has(c, 's')) ok = ok && o->status == c->status;
  if (Has(c, 'b')) ok = ok && Untouched(o->buffer, kBufferUnits);
  if (ok) return;
  Str m = {0};
  if (!Has(c, 'h') && !Has(c, 'r') && !Has(c, 's') && !Has(c, 'b')) {
    if (c->x == X_IsConnection) /* its answer is read in full */
      StrAdd(&m, "%s answered 0x%08x", c->subject, answer);
    else
      StrAdd(&m, "%s answered %u", c->subject, answer);
  } else {
    StrAdd(&m, "%s: %u", c->subject, answer);
    if (Has(c, 'h')) StrAdd(&m, ", head %p", o->head);
    if (Has(c, 'r')) StrAdd(&m, ", reserved 0x%x", o->reserved);
    if (Has(c, 's')) StrAdd(&m, ", status 0x%x", o->status);
    if (c->show_want) StrAdd(&m, " (want 0x%x)", c->status);
    if (Has(c, 'b'))
      StrAdd(&m, ", buffer %s", Untouched(o->buffer, kBufferUnits) ? "untouched" : "written");
  }
  Fail("%s", m.text);
  StrFree(&m);
}

static void RunCall(Str* t, const ArgCall* c) {
  Outputs o = {0};
  uintptr_t a[6] = {0, 0, 0, 0, 0, 0};
  /* the variable of an argument given none is set all the same: a failure
   * names it */
  for (int i = 0; i < 6 && c->args[i] != 0; ++i) a[i] = Argument(c->args[i], &o);
  if (c->omit > 0) a[c->omit - 1] = 0;
  SCENARIO_BEGIN();
  uint32_t answer = Invoke(c->x, a);
  CheckCall(c, answer, &o);
  const char* label = c->label != NULL ? c->label : kExports[c->x].name;
  if (c->first != NULL) WantAdd(w, LVL_INFO, 'A', label, "%s", c->first);
  if (c->second != NULL) WantAdd(w, c->level, 'A', label, "%s", c->second);
  SCENARIO_END(c->what, answer, kExports[c->x].file);
}

void RunArgCalls(Str* t, const ArgCall* calls, int count) {
  for (int i = 0; i < count; ++i) RunCall(t, &calls[i]);
}

int ArgScenarios(Scenario* out) {
  int n = 0;
  for (int i = 0; i < COUNT(kArgCalls); ++i) {
    if (n > 0 && out[n - 1].calls[0].x == kArgCalls[i].x) {
      ++out[n - 1].count;
    } else {
      out[n].fn = NULL;
      out[n].calls = &kArgCalls[i];
      out[n++].count = 1;
    }
  }
  return n;
}
