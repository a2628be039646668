/* A 32-bit caller of vereroz.dll, as a management console uses it: the DLL
 * loaded by file, the exports found by ordinal, called through stdcall
 * pointers of their exact argument counts, results read as the console reads
 * them (the low byte of the one-byte booleans, the full 32 bits of
 * ConnectToSharedResource and IsConnection).
 *
 *   vz_caller surface  DLL   the export table as the loader sees it, the
 *                            callee-removed argument bytes, the version block
 *   vz_caller args     DLL   every argument check and every release given none
 *   vz_caller platform DLL   every export's answer to Wine's own platform
 *   vz_caller threads  DLL wine|sim   the exports called from several threads
 *   vz_caller load     DLL   loading and unloading, threads started after loading
 *   vz_caller cycles   DLL   walks of answers that list an object beneath itself
 *                            (the simulated network of cycles.json) on a 1 MiB thread
 *
 * A DLL without all fourteen exports, at their ordinals and under their names,
 * fails every mode before any call. */
#include <winsock2.h>

#include <windows.h>

#include <activeds.h>
#include <dsgetdc.h>
#include <lm.h>
#include <psapi.h>
#include <stdlib.h>
#include <string.h>
#include <winnetwk.h>

#include "harness.h"

static const VZ_WCHAR* const kUser = L"vzadmin@vz.test";
static const VZ_WCHAR* const kPassword = L"Vz-Secret-7!";
/* The same password as kPassword in narrow form, given to CaptureSecret in main. The two must stay
   equal, or the leak count looks for a text the calls never pass. */
static const char* const kPasswordNarrow = "Vz-Secret-7!";
static const VZ_WCHAR* const kShare = L"\\\\127.0.0.1\\vzshare";
/* What BeforeLdapRecord expects to stand in the password's place. */
static const char* const kHidden = "***********";

/* The file entry of an export's row in kExports, which SCENARIO_END passes on to MatchRecords. The
   name must have an X_ index. */
#define F(name) kExports[X_##name].file

/* Leaked passwords are turned into a failure before the count is printed, so they reach both the
   summary and the exit code. The answer is the process's exit code: 0 when nothing failed, 1
   otherwise. */
static int Finish(const char* mode) {
  if (SecretLeaks() > 0) Fail("%ld records showed the password", SecretLeaks());
  printf("%s: %s (%ld failures)\n", mode, g_failures ? "FAILED" : "passed", (long)g_failures);
  return g_failures ? 1 : 0;
}

/* ---- surface: ordinals, names, argument bytes, version block ---- */

static void CheckVersionBlock(const WCHAR* path, const WCHAR* file_name) {
  DWORD ignored = 0;
  DWORD size = GetFileVersionInfoSizeW(path, &ignored);
  if (size == 0) {
    Fail("%ls: no version resource readable (%lu)", file_name, GetLastError());
    return;
  }
  void* block = malloc(size);
  if (!GetFileVersionInfoW(path, 0, size, block)) {
    Fail("%ls: GetFileVersionInfoW failed", file_name);
    free(block);
    return;
  }
  VS_FIXEDFILEINFO* fixed = NULL;
  UINT len = 0;
  CHECK(VerQueryValueW(block, L"\\", (void**)&fixed, &len) && fixed != NULL &&
            fixed->dwSignature == 0xFEEF04BD && fixed->dwFileType == VFT_DLL,
        "%ls: no fixed version information for a DLL", file_name);
  struct {
    WORD language, codepage;
  }* tr = NULL;
  if (!VerQueryValueW(block, L"\\VarFileInfo\\Translation", (void**)&tr, &len) || len < 4) {
    Fail("%ls: no translation in the version block", file_name);
  } else {
    WCHAR key[96];
    WCHAR* value = NULL;
    swprintf(key, 96, L"\\StringFileInfo\\%04x%04x\\OriginalFilename", tr->language, tr->codepage);
    CHECK(VerQueryValueW(block, key, (void**)&value, &len) && value != NULL &&
              lstrcmpiW(value, file_name) == 0,
          "%ls: OriginalFilename is \"%ls\"", file_name, value ? value : L"");
  }
  free(block);
}

/* Each export removes exactly its own arguments (the all-none call is an
 * argument check everywhere; the share check and IsConnection take real
 * text and any value). */
static void CheckArgumentBytes(void) {
  uintptr_t share = (uintptr_t)kShare, user = (uintptr_t)kUser, pass = (uintptr_t)kPassword;
  for (int o = 1; o < X_COUNT; ++o) {
    uintptr_t args[6] = {0, 0, 0, 0, 0, 0};
    if (o == X_ConnectToSharedResource) {
      args[0] = share, args[1] = user, args[2] = pass, args[3] = share;
    }
    if (o == X_IsConnection) args[0] = SENTINEL;
    uint32_t popped = 0;
    uint32_t eax = vz_stdcall_probe(g_proc[o], args, (uint32_t)kExports[o].args, &popped);
    CHECK(popped == VZ_CALLEE_REMOVES(kExports[o].args), "%s removed %u argument bytes, not %u",
          kExports[o].name, popped, VZ_CALLEE_REMOVES(kExports[o].args));
    if (o == X_IsConnection || o == X_ConnectToSharedResource)
      CHECK(eax == 0, "%s answered 0x%08x in full, not 0", kExports[o].name, eax);
    else if (o == X_DeleteComputerList)
      CHECK((eax & 0xFF) == 1, "DeleteComputerList(none) answered %u", eax & 0xFF);
    else if (o != X_DeleteDomainTrustInfoList)
      CHECK((eax & 0xFF) == 0, "%s with none answered %u", kExports[o].name, eax & 0xFF);
  }
}

static int Surface(const char* dll) {
  if (!LoadExports(dll)) return Finish("surface");
  /* Nothing answers beyond the fourteen ordinals. */
  for (int o = X_COUNT; o < 64; ++o)
    CHECK(GetProcAddress(g_dll, MAKEINTRESOURCEA(o)) == NULL, "ordinal %d is exported", o);
  CHECK(GetProcAddress(g_dll, MAKEINTRESOURCEA(0)) == NULL, "ordinal 0 is exported");

  CheckArgumentBytes();

  WCHAR wpath[MAX_PATH * 2];
  WindowsPath(dll, wpath, MAX_PATH * 2);
  CheckVersionBlock(wpath, L"vereroz.dll");
  HMODULE vantrel = GetModuleHandleA("vantrel.dll");
  if (vantrel == NULL) {
    Fail("vantrel.dll was not loaded with vereroz.dll");
  } else {
    WCHAR vpath[MAX_PATH];
    GetModuleFileNameW(vantrel, vpath, MAX_PATH);
    CheckVersionBlock(vpath, L"vantrel.dll");
    CHECK(
        GetProcAddress(vantrel, MAKEINTRESOURCEA(2)) == GetProcAddress(vantrel, "LogEventA") &&
            GetProcAddress(vantrel, MAKEINTRESOURCEA(3)) == GetProcAddress(vantrel, "LogEventW") &&
            GetProcAddress(vantrel, "LogEventA") != NULL,
        "vantrel.dll: LogEventA/LogEventW not at ordinals 2 and 3");
  }
  printf("%d exports found by ordinal and by name at the same address\n", X_COUNT - 1);
  UnloadExports();
  return Finish("surface");
}

/* ---- scenarios: one call each, checked, and written down ---- */

typedef void (*ScenarioFn)(Str* t);
/* One entry of a scenario list. The function appends what it saw to the transcript and must write
   the same text each time it runs on the same network, because WorkerMain compares the text with
   an earlier run. */
typedef struct Scenario {
  ScenarioFn fn;
} Scenario;

/* Writes the transcript's header line, such as "EnumDomains(none) -> 0", followed by the records
   of the call. */
static void Done(Str* t, const char* what, uint32_t result, const RecList* recs) {
  StrAdd(t, "%s -> %u\n", what, result);
  StrRecords(t, recs);
}

/* The header and records of a call, then what it handed out. */
static void DoneWith(Str* t, const char* what, uint32_t result, const RecList* recs, Str* body) {
  /* The body goes last, though it was filled before the records were taken. It is freed here, so
     the caller must not use or free it again. */
  Done(t, what, result, recs);
  StrCat(t, body);
  StrFree(body);
}

/* Ends a call begun with CaptureStart whose records are written down, not
 * compared: they differ by network. */
static void Taken(Str* t, const char* what, uint32_t result, Str* body) {
  /* Takes the records only now, so those of release calls made since CaptureStart are part of the
     transcript too. */
  RecList recs;
  CaptureTake(&recs);
  DoneWith(t, what, result, &recs, body);
  RecListFree(&recs);
}

/* Declares w and recs in the enclosing scope, so a block can hold one scenario only; functions
   with two put each in braces. Capturing begins last, right before the call under test. Expected
   records may be added after the call, since they are compared only in SCENARIO_END. */
#define SCENARIO_BEGIN() \
  Wants* w = WantsNew(); \
  RecList recs;          \
  CaptureStart()
/* Compares, writes down and releases what SCENARIO_BEGIN set up. It uses the t of the enclosing
   function and expands to several statements, so it cannot be the lone body of an if. */
#define SCENARIO_END(what, result, file) \
  CaptureTake(&recs);                    \
  MatchRecords(what, &recs, w, file);    \
  Done(t, what, result, &recs);          \
  RecListFree(&recs);                    \
  free(w)

/* The pair of records the prefix check leaves: Start, then Exit when the text begins with the LDAP
   prefix, or an error when it does not. Their label is IsLDAPPresent, whichever export made the
   check. */
static void IsLdapRecords(Wants* w, int prefixed) {
  WantAdd(w, LVL_INFO, 'A', "IsLDAPPresent", "Start");
  if (prefixed)
    WantAdd(w, LVL_INFO, 'A', "IsLDAPPresent", "Exit");
  else
    WantAdd(w, LVL_ERROR, 'A', "IsLDAPPresent", "LDAP:// is not present");
}

/* argument checks: the same answer on every platform */

static void ArgEnumDomains(Str* t) {
  SCENARIO_BEGIN();
  /* No WantAdd follows: a missing argument is expected to be refused here without a record. */
  VEREROZ_BOOL b = CALL(EnumDomains)(NULL);
  CHECK(b == 0, "EnumDomains(none) answered %u", b);
  SCENARIO_END("EnumDomains(none)", b, F(EnumDomains));
}

static void ArgEnumServers(Str* t) {
  {
    SCENARIO_BEGIN();
    /* An address no list has. If it is still there after the call, the export did not write its
       answer; it is compared and never followed. */
    NETNAME_LIST* head = (NETNAME_LIST*)SENTINEL_PTR;
    VEREROZ_BOOL b = CALL(EnumServers)(NULL, &head);
    CHECK(b == 0 && head == SENTINEL_PTR, "EnumServers(none, &head): %u, head %p", b, (void*)head);
    SCENARIO_END("EnumServers(none, &head)", b, F(EnumServers));
  }
  {
    SCENARIO_BEGIN();
    VEREROZ_BOOL b = CALL(EnumServers)(L"WORKGROUP", NULL);
    CHECK(b == 0, "EnumServers(name, none) answered %u", b);
    SCENARIO_END("EnumServers(name, none)", b, F(EnumServers));
  }
}

static void ArgFreeNetResources(Str* t) {
  SCENARIO_BEGIN();
  /* Releasing none answers 0 here, whereas DeleteComputerList answers 1 for the same thing. */
  VEREROZ_BOOL b = CALL(FreeNetResources)(NULL);
  CHECK(b == 0, "FreeNetResources(none) answered %u", b);
  SCENARIO_END("FreeNetResources(none)", b, F(FreeNetResources));
}

static void ArgIsConnection(Str* t) {
  /* Zero, one and a large value: the argument must have no influence on the answer. */
  const uint32_t values[] = {0, 1, SENTINEL};
  for (int i = 0; i < 3; ++i) {
    SCENARIO_BEGIN();
    int32_t r = CALL(IsConnection)(values[i]);
    /* The answer is a full 32-bit integer, so stray upper bits would fail the check. */
    CHECK(r == 0, "IsConnection(0x%x) answered 0x%08x", values[i], (uint32_t)r);
    WantAdd(w, LVL_INFO, 'A', "IsConnection", "Entry.");
    WantAdd(w, LVL_INFO, 'A', "IsConnection", "Exit.");
    SCENARIO_END("IsConnection(x)", (uint32_t)r, F(IsConnection));
  }
}

static void ArgNewEnumDomains(Str* t) {
  SCENARIO_BEGIN();
  VEREROZ_BOOL b = CALL(NewEnumDomains)(NULL, NULL, 1);
  CHECK(b == 0, "NewEnumDomains(none, none, 1) answered %u", b);
  /* The records of this export and of EnumDomains carry the label "Enum Domains", not the export's
     own name. */
  WantAdd(w, LVL_INFO, 'A', "Enum Domains", "Start.");
  SCENARIO_END("NewEnumDomains(none, none, 1)", b, F(NewEnumDomains));
}

static void ArgForest(Str* t) {
  /* One argument is missing in each round while the other is valid, so the checks are tested one
     by one. Both places must keep their sentinels, even the one that was given. */
  for (int missing = 0; missing < 2; ++missing) {
    SCENARIO_BEGIN();
    DOMAINTRUSTINFO_LIST* head = (DOMAINTRUSTINFO_LIST*)SENTINEL_PTR;
    uint32_t reserved = SENTINEL;
    VEREROZ_BOOL b = CALL(GetAllDomainControllerInForest)(missing == 0 ? NULL : &head,
                                                          missing == 1 ? NULL : &reserved);
    CHECK(b == 0 && head == SENTINEL_PTR && reserved == SENTINEL,
          "GetAllDomainControllerInForest without argument %d: %u, head %p, reserved 0x%x",
          missing + 1, b, (void*)head, reserved);
    WantAdd(w, LVL_INFO, 'A', "GetAllDomainControllerInForest", "Start");
    /* The spelling belongs to the expected text and must stay as the library writes it. */
    WantAdd(w, LVL_ERROR, 'A', "GetAllDomainControllerInForest", "Input paramter is NULL");
    SCENARIO_END("GetAllDomainControllerInForest(argument none)", b,
                 F(GetAllDomainControllerInForest));
  }
}

static void ArgContainers(Str* t) {
  /* argument 5 (pdwError) first, then each of the others */
  const int order[] = {4, 0, 1, 2, 3};
  for (int i = 0; i < 5; ++i) {
    SCENARIO_BEGIN();
    OBJECTINFO_LIST* head = (OBJECTINFO_LIST*)SENTINEL_PTR;
    VEREROZ_STATUS status = SENTINEL;
    int m = order[i];
    VEREROZ_BOOL b = CALL(GetAllContainerObjectsForDomain)(
        m == 0 ? NULL : L"LDAP://127.0.0.1/DC=vz", m == 1 ? NULL : kUser, m == 2 ? NULL : kPassword,
        m == 3 ? NULL : &head, m == 4 ? NULL : &status);
    CHECK(b == 0 && head == SENTINEL_PTR && status == SENTINEL,
          "GetAllContainerObjectsForDomain without argument %d: %u, head %p, status 0x%x", m + 1, b,
          (void*)head, status);
    WantAdd(w, LVL_INFO, 'A', "GetAllContainerObjectsForDomain", "Start");
    WantAdd(w, LVL_ERROR, 'A', "GetAllContainerObjectsForDomain",
            m == 4 ? "NULL == pdwError" : "Invalid Input parameters");
    SCENARIO_END("GetAllContainerObjectsForDomain(argument none)", b,
                 F(GetAllContainerObjectsForDomain));
  }
}

static void ArgDeletObjectInfoList(Str* t) {
  SCENARIO_BEGIN();
  VEREROZ_BOOL b = CALL(DeletObjectInfoList)(NULL);
  CHECK(b == 0, "DeletObjectInfoList(none) answered %u", b);
  WantAdd(w, LVL_INFO, 'A', "DeletObjectInfoList", "Start");
  WantAdd(w, LVL_ERROR, 'A', "DeletObjectInfoList", "input parameter is NULL");
  SCENARIO_END("DeletObjectInfoList(none)", b, F(DeletObjectInfoList));
}

static void ArgValidate(Str* t) {
  for (int m = 0; m < 4; ++m) {
    SCENARIO_BEGIN();
    VEREROZ_STATUS status = SENTINEL;
    VEREROZ_BOOL b =
        CALL(ValidateDomainUser)(m == 0 ? NULL : L"LDAP://127.0.0.1/DC=vz", m == 1 ? NULL : kUser,
                                 m == 2 ? NULL : kPassword, m == 3 ? NULL : &status);
    CHECK(b == 0 && status == SENTINEL, "ValidateDomainUser without argument %d: %u, status 0x%x",
          m + 1, b, status);
    WantAdd(w, LVL_INFO, 'A', "ValidateDomainUser", "Start");
    WantAdd(w, LVL_ERROR, 'A', "ValidateDomainUser", "Invalid Input parameters");
    SCENARIO_END("ValidateDomainUser(argument none)", b, F(ValidateDomainUser));
  }
}

static void ArgDeleteTrusts(Str* t) {
  {
    SCENARIO_BEGIN();
    /* No place for the head is an error, while the place of an empty list in the next block is a
       normal call that ends with Exit. */
    CALL(DeleteDomainTrustInfoList)(NULL);
    WantAdd(w, LVL_INFO, 'A', "DeleteDomainTrustInfoList", "Start");
    WantAdd(w, LVL_ERROR, 'A', "DeleteDomainTrustInfoList", "Invalid parameter");
    SCENARIO_END("DeleteDomainTrustInfoList(none)", 0, F(DeleteDomainTrustInfoList));
  }
  {
    SCENARIO_BEGIN();
    DOMAINTRUSTINFO_LIST* head = NULL;
    CALL(DeleteDomainTrustInfoList)(&head);
    CHECK(head == NULL, "DeleteDomainTrustInfoList(&none) left %p", (void*)head);
    WantAdd(w, LVL_INFO, 'A', "DeleteDomainTrustInfoList", "Start");
    WantAdd(w, LVL_INFO, 'A', "DeleteDomainTrustInfoList", "Exit.");
    SCENARIO_END("DeleteDomainTrustInfoList(&empty)", 0, F(DeleteDomainTrustInfoList));
  }
}

/* Tells whether a buffer filled with 0xBEEF is still as it was. The whole length is looked at, so
   a single terminator written anywhere counts as a write. */
static int Untouched(const VZ_WCHAR* buf, int units) {
  for (int i = 0; i < units; ++i)
    if (buf[i] != 0xBEEF) return 0;
  return 1;
}

static void ArgPathOfObject(Str* t) {
  /* 0..3: domain, user, password, buffer none; 4: size 0; 5: pdwError none */
  for (int m = 0; m < 6; ++m) {
    SCENARIO_BEGIN();
    VZ_WCHAR buf[64];
    for (int i = 0; i < 64; ++i) buf[i] = 0xBEEF;
    VEREROZ_STATUS status = SENTINEL;
    VEREROZ_BOOL b = CALL(GetADSPathOfObject)(
        m == 0 ? NULL : L"LDAP://127.0.0.1/DC=vz", m == 1 ? NULL : kUser, m == 2 ? NULL : kPassword,
        m == 3 ? NULL : buf, m == 4 ? 0 : 64, m == 5 ? NULL : &status);
    uint32_t want_status = m == 5 ? SENTINEL : VEREROZ_SERVER_UNREACHABLE;
    CHECK(b == 0 && status == want_status && Untouched(buf, 64),
          "GetADSPathOfObject check %d: %u, status 0x%x (want 0x%x), buffer %s", m, b, status,
          want_status, Untouched(buf, 64) ? "untouched" : "written");
    WantAdd(w, LVL_INFO, 'A', "GetADSPathOfObject", "Start");
    WantAdd(w, LVL_ERROR, 'A', "GetADSPathOfObject",
            m == 5 ? "NULL == pdwError" : "Invalid Input parameters");
    SCENARIO_END("GetADSPathOfObject(argument none or size 0)", b, F(GetADSPathOfObject));
  }
}

static void ArgComputers(Str* t) {
  for (int m = 0; m < 3; ++m) {
    SCENARIO_BEGIN();
    COMPUTERINFO_LIST* head = (COMPUTERINFO_LIST*)SENTINEL_PTR;
    VEREROZ_STATUS status = SENTINEL;
    VEREROZ_BOOL b = CALL(GetAllComputersForObject)(m == 0 ? NULL : L"LDAP://127.0.0.1/DC=vz",
                                                    m == 1 ? NULL : &head, m == 2 ? NULL : &status);
    CHECK(b == 0 && head == SENTINEL_PTR && status == SENTINEL,
          "GetAllComputersForObject without argument %d: %u, head %p, status 0x%x", m + 1, b,
          (void*)head, status);
    WantAdd(w, LVL_INFO, 'A', "GetAllComputersForObject", "Start");
    WantAdd(w, LVL_ERROR, 'A', "GetAllComputersForObject", "Input Parameter is NULL");
    SCENARIO_END("GetAllComputersForObject(argument none)", b, F(GetAllComputersForObject));
  }
}

static void ArgDeleteComputers(Str* t) {
  /* Both no place at all and the place of an empty list count as released, with the same records. */
  for (int m = 0; m < 2; ++m) {
    SCENARIO_BEGIN();
    COMPUTERINFO_LIST* head = NULL;
    VEREROZ_BOOL b = CALL(DeleteComputerList)(m == 0 ? NULL : &head);
    CHECK(b == 1 && head == NULL, "DeleteComputerList(%s) answered %u", m ? "&empty" : "none", b);
    WantAdd(w, LVL_INFO, 'A', "DeleteComputerList", "Start");
    WantAdd(w, LVL_INFO, 'A', "DeleteComputerList", "Exit");
    SCENARIO_END("DeleteComputerList(none or empty)", b, F(DeleteComputerList));
  }
}

static const Scenario kArgScenarios[] = {
    {ArgEnumDomains},     {ArgEnumServers},  {ArgFreeNetResources}, {ArgIsConnection},
    {ArgNewEnumDomains},  {ArgForest},       {ArgContainers},       {ArgDeletObjectInfoList},
    {ArgValidate},        {ArgDeleteTrusts}, {ArgPathOfObject},     {ArgComputers},
    {ArgDeleteComputers},
};
/* Counts the elements of a true array. On a pointer, such as a parameter, the division would give
   a wrong number. */
#define COUNT(a) ((int)(sizeof(a) / sizeof((a)[0])))

/* Runs the scenarios in list order and gathers their transcripts in t, which the caller owns. */
static void RunAll(const Scenario* list, int n, Str* t) {
  for (int i = 0; i < n; ++i) list[i].fn(t);
  printf("%d groups of checks ran\n", n);
}

/* ---- Wine's platform: what it answers, measured here, then each export ---- */

/* The directory paths bound under Wine, all on a closed loopback port. */
enum { P_DN, P_259, P_EMPTY, P_LOWER, P_COUNT };
/* What one bind answered under Wine. The directory scenarios build the expected records and status
   from it. */
typedef struct Bind {
  HRESULT hr;
  int ext; /* the extended error could be read after it */
  char ext_message[1536];
} Bind;
/* The platform's own answers, taken by MeasureWine before the first Wine scenario. They are only
   read afterwards, so the worker threads share them without a lock. */
static struct {
  DWORD provider, open_top, servers, trusts, connect, connect_last_error;
  VZ_WCHAR given[P_COUNT][300]; /* the caller's text */
  VZ_WCHAR bound[P_COUNT][300]; /* the path that is bound */
  VZ_WCHAR too_long_ldap[300], too_long_plain[300];
  Bind open_ads[P_COUNT], open_container[P_COUNT], get_container[P_COUNT];
} g_wine;

static unsigned ClosedPort(void) {
  WSADATA data;
  WSAStartup(MAKEWORD(2, 2), &data);
  SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  struct sockaddr_in a;
  /* Leaves the port at zero, with which bind lets the system choose a free one; getsockname then
     tells which it was. */
  memset(&a, 0, sizeof a);
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int len = sizeof a;
  bind(s, (struct sockaddr*)&a, sizeof a);
  getsockname(s, (struct sockaddr*)&a, &len);
  closesocket(s); /* bound, never listened: the port refuses */
  WSACleanup();
  /* The port is returned in host byte order, ready to be printed into a path. */
  return ntohs(a.sin_port);
}

/* Must run right after the bind, before another directory call can replace the thread's last ADSI
   error. The message stays unset when there is none, so ext has to be tested before it is read. */
static void ExtendedAfter(HRESULT hr, Bind* b) {
  b->hr = hr;
  b->ext = 0;
  /* Only Win32 errors are asked about. The bad path answer 0x80005000 has facility 0 and ends here
     with ext at 0, while 0x8007203A has facility 7 and goes on. */
  if (HRESULT_FACILITY(hr) != FACILITY_WIN32) return;
  DWORD code = 0;
  WCHAR text[260] = {0}, provider[260] = {0};
  if (FAILED(ADsGetLastError(&code, text, 260, provider, 260))) return;
  char nt[600], np[600];
  b->ext = 1;
  /* The line breaks and tabs are part of the record that ExtendedRecord expects, so this layout
     must match the library's exactly. */
  snprintf(b->ext_message, sizeof b->ext_message,
           "\r\n\t\t\t\t\t\t\t\tExtended Error Code: %d\r\n\t\t\t\t\t\t\t\tError Text: "
           "%s\r\n\t\t\t\t\t\t\t\tProvider: %s",
           (int)code, N(text, nt, 600), N(provider, np, 600));
}

/* Compares a measured answer with the one Wine is known to give, so a changed platform is reported
   by itself and not mistaken for a fault of the library. */
static void Fact(const char* what, DWORD got, DWORD want) {
  if (got == want)
    printf("Wine: %s answers %lu\n", what, got);
  else
    Fail("Wine: %s answers %lu, not %lu as this platform is known to", what, got, want);
}

/* The network calls: no provider, no browser, no trusts, no connection. */
static void MeasureNetwork(void) {
  WCHAR name[260] = {0};
  DWORD size = 260;
  g_wine.provider = WNetGetProviderNameW(WNNC_NET_LANMAN, name, &size);
  Fact("WNetGetProviderNameW(WNNC_NET_LANMAN)", g_wine.provider, ERROR_NO_NETWORK);
  HANDLE h = NULL;
  /* No starting resource means the top of the network. NewEnumDomains is expected to meet the same
     answer when it is given none. */
  g_wine.open_top = WNetOpenEnumW(RESOURCE_GLOBALNET, RESOURCETYPE_ANY, 0, NULL, &h);
  /* There is a handle to close only when the call succeeded. */
  if (g_wine.open_top == 0) WNetCloseEnum(h);
  Fact("WNetOpenEnumW(top of the network)", g_wine.open_top, ERROR_NO_NETWORK);
  LPBYTE buf = NULL;
  DWORD read = 0, total = 0, resume = 0;
  g_wine.servers = NetServerEnum(NULL, 101, &buf, MAX_PREFERRED_LENGTH, &read, &total,
                                 SV_TYPE_SERVER, L"WORKGROUP", &resume);
  /* Tested by the pointer and not by the result, because NetServerEnum also hands out a buffer
     with ERROR_MORE_DATA. */
  if (buf != NULL) NetApiBufferFree(buf);
  Fact("NetServerEnum", g_wine.servers, ERROR_NO_BROWSER_SERVERS_FOUND);
  PDS_DOMAIN_TRUSTSW trusts = NULL;
  ULONG count = 0;
  g_wine.trusts = DsEnumerateDomainTrustsW(NULL, 0x23, &trusts, &count);
  if (g_wine.trusts == 0 && trusts != NULL) NetApiBufferFree(trusts);
  Fact("DsEnumerateDomainTrustsW", g_wine.trusts, ERROR_NO_LOGON_SERVERS);

  NETRESOURCEW nr;
  memset(&nr, 0, sizeof nr);
  nr.dwScope = RESOURCE_GLOBALNET;
  nr.dwUsage = RESOURCEUSAGE_CONNECTABLE;
  nr.lpRemoteName = (LPWSTR)kShare;
  /* A marker that shows whether the connect call sets the last error. WineConnect sets the same
     one, so its expected record reads "Error: 1234" as long as the platform leaves it alone. */
  SetLastError(1234);
  g_wine.connect = WNetAddConnection2W(&nr, kPassword, kUser, 0);
  /* Read at once, since the next system call may change it. */
  g_wine.connect_last_error = GetLastError();
  /* Takes back a connection in case one was made; the result does not matter here. */
  WNetCancelConnection2W(kShare, CONNECT_UPDATE_PROFILE, FALSE);
  Fact("WNetAddConnection2W", g_wine.connect, ERROR_NO_NETWORK);
  /* Wine's router answers without setting the thread's last error. */
  Fact("GetLastError after WNetAddConnection2W", g_wine.connect_last_error, 1234);
}

/* The texts the directory checks give, and the paths the library binds. */
static void MakeDirectoryPaths(void) {
  unsigned port = ClosedPort();
  swprintf(g_wine.given[P_DN], 300, L"LDAP://127.0.0.1:%u/DC=vz,DC=test", port);
  swprintf(g_wine.given[P_LOWER], 300, L"ldap://127.0.0.1:%u/DC=vz,DC=test", port);
  g_wine.given[P_EMPTY][0] = 0;
  /* an LDAP path of 259 characters, accepted; one more is refused */
  int n = swprintf(g_wine.given[P_259], 300, L"LDAP://127.0.0.1:%u/CN=", port);
  while (n < 259 - 6) g_wine.given[P_259][n++] = L'a';
  wcscpy(g_wine.given[P_259] + n, L",DC=vz");
  wcscpy(g_wine.too_long_ldap, g_wine.given[P_259]);
  wcscat(g_wine.too_long_ldap, L"x");
  for (int i = 0; i < 253; ++i) g_wine.too_long_plain[i] = L'a';
  g_wine.too_long_plain[253] = 0;
  for (int k = 0; k < P_COUNT; ++k)
    wcscpy(g_wine.bound[k], k == P_EMPTY ? L"LDAP://" : g_wine.given[k]);
  CHECK(wcslen(g_wine.given[P_259]) == 259 && wcslen(g_wine.too_long_ldap) == 260, "path lengths");
}

/* One bind as the library makes it: opened with the credentials, or got
 * without them. */
static void BindOnce(const VZ_WCHAR* path, REFIID iid, int with_credentials, Bind* out) {
  void* obj = NULL;
  HRESULT hr = with_credentials
                   ? ADsOpenObject(path, kUser, kPassword, ADS_SECURE_AUTHENTICATION, iid, &obj)
                   : ADsGetObject(path, iid, &obj);
  /* Comes before Release below, which could disturb the thread's last ADSI error. */
  ExtendedAfter(hr, out);
  /* The object pointer is valid only after success. Just the answer is of interest, so the object
     is let go at once. */
  if (SUCCEEDED(hr)) ((IUnknown*)obj)->lpVtbl->Release((IUnknown*)obj);
}

static void MeasureWine(void) {
  MeasureNetwork();
  MakeDirectoryPaths();
  CoInitialize(NULL);
  for (int k = 0; k < P_COUNT; ++k) {
    BindOnce(g_wine.bound[k], &IID_IADs, 1, &g_wine.open_ads[k]);
    BindOnce(g_wine.bound[k], &IID_IADsContainer, 1, &g_wine.open_container[k]);
    BindOnce(g_wine.bound[k], &IID_IADsContainer, 0, &g_wine.get_container[k]);
  }
  CoUninitialize();
  char p[400];
  for (int k = 0; k < P_COUNT; ++k) {
    HRESULT want = k == P_EMPTY ? E_ADS_BAD_PATHNAME : HRESULT_FROM_WIN32(ERROR_DS_SERVER_DOWN);
    Bind* b[3] = {&g_wine.open_ads[k], &g_wine.open_container[k], &g_wine.get_container[k]};
    const char* how[3] = {"ADsOpenObject(IADs)", "ADsOpenObject(IADsContainer)",
                          "ADsGetObject(IADsContainer)"};
    for (int i = 0; i < 3; ++i) {
      if (b[i]->hr != want)
        Fail("Wine: %s of \"%s\" answers 0x%08lx, not 0x%08lx", how[i], N(g_wine.bound[k], p, 400),
             (unsigned long)b[i]->hr, (unsigned long)want);
      if (b[i]->ext) Fail("Wine: ADsGetLastError answered after %s", how[i]);
    }
  }
  printf(
      "Wine: binds to a closed loopback port answer 0x%08lx, \"LDAP://\" 0x%08lx; "
      "ADsGetLastError offers nothing\n",
      (unsigned long)g_wine.open_container[P_DN].hr,
      (unsigned long)g_wine.open_container[P_EMPTY].hr);
}

static void WineEnumDomains(Str* t) {
  SCENARIO_BEGIN();
  NETNAME_LIST* head = (NETNAME_LIST*)SENTINEL_PTR;
  VEREROZ_BOOL b = CALL(EnumDomains)(&head);
  WantAdd(w, LVL_INFO, 'A', "Enum Domains", "Called...");
  /* The expectation follows from the measured answer, so nothing is claimed about the records of a
     network that does have a provider. */
  if (g_wine.provider != 0) {
    WantAdd(w, LVL_ERROR, 'A', "Enum Domains", "WNetGetProviderNameW Failed.");
    /* The head is set to NULL on this failure, whereas a missing argument leaves the caller's
       variables alone. */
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
  /* Points into g_wine, which must have been filled by MakeDirectoryPaths. */
  const VZ_WCHAR* given;
  int bound; /* index into the bound paths, or -1 when too long */
  /* Whether the text begins with the LDAP prefix in either case, which decides the records that
     IsLdapRecords expects. */
  int prefixed;
} DirCase;

/* Fills out with the four bound texts and the two that are too long, and returns 6. The caller's
   array must have room for them. */
static int DirCases(DirCase* out) {
  int n = 0;
  for (int k = 0; k < P_COUNT; ++k) {
    out[n].given = g_wine.given[k];
    out[n].bound = k;
    /* Of the bound texts only the empty one lacks the prefix. The index moves on here, after the
       entry's last field is set. */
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

/* The error code inside an HRESULT: 0x8007203A gives 0x203A, which is 8250. For 0x80005000 it
   gives 20480, which matches none of the codes tested below. */
static uint32_t Low16(HRESULT hr) { return (uint32_t)hr & 0xFFFFu; }

/* A case's texts as the records show them. */
typedef struct DirText {
  char given[600], user[100], bound[600];
} DirText;
typedef void (*DirCheck)(Str* t, const DirCase* c, const DirText* x);

/* Runs one export's check over the six directory texts. The narrow copies live on this stack
   frame, so a check may use them only until it returns. */
static void EachDirCase(Str* t, DirCheck check) {
  DirCase cases[8];
  int n = DirCases(cases);
  for (int i = 0; i < n; ++i) {
    const DirCase* c = &cases[i];
    DirText x;
    N(c->given, x.given, 600);
    N(kUser, x.user, 100);
    /* A text that is too long is never bound, so it has no bound path to show. */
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
    /* This export takes no credentials, hence the measurement made with ADsGetObject. */
    const Bind* bind = &g_wine.get_container[c->bound];
    uint32_t code = Low16(bind->hr);
    WantAdd(w, LVL_INFO, 'W', "GetAllComputersForObject Domain name => ", "%s", x->given);
    WantAdd(w, LVL_ERROR, 'A', L, "ADsGetObject Failed Error Code: %u, hr: 0x%lX", code,
            (unsigned long)bind->hr);
    ExtendedRecord(w, 'A', L, bind);
    /* Only three codes have a meaning of their own: 1355 and 8250 for a server out of reach and
       8235 for a referral. Others stay the general failure, and credential errors are not told
       apart, as no credentials are given. */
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

/* These wrappers give the directory checks the shape of a ScenarioFn, so each export counts as one
   scenario with its six texts. */
static void WineContainers(Str* t) { EachDirCase(t, WineContainersCase); }
static void WineValidate(Str* t) { EachDirCase(t, WineValidateCase); }
static void WinePathOfObject(Str* t) { EachDirCase(t, WinePathOfObjectCase); }
static void WineComputers(Str* t) { EachDirCase(t, WineComputersCase); }

static const Scenario kWineScenarios[] = {
    {WineEnumDomains}, {WineNewEnumDomains}, {WineEnumServers},  {WineConnect},   {WineForest},
    {WineContainers},  {WineValidate},       {WinePathOfObject}, {WineComputers},
};

/* ---- the simulated network: lists read with 32-bit pointers ---- */

static VZ_WCHAR g_sim_domain[300] = L"WORKGROUP";
/* The domain and this root are defaults that PickSimNames overwrites with what the network offers.
   That happens before the worker threads start, which only read them. */
static VZ_WCHAR g_sim_dns[300] = L"vz.test";
/* an administrator of the simulated network, when the build names one */
static VZ_WCHAR g_sim_user[300] = L"vzadmin@vz.test";
/* Goes together with the user above: main replaces both or neither. */
static VZ_WCHAR g_sim_password[300] = L"Vz-Secret-7!";

/* Looks for a terminator within the field itself, before the text is handed to code that reads up
   to one. */
static int Terminated(const VZ_WCHAR* s, int units) {
  for (int i = 0; i < units; ++i)
    if (s[i] == 0) return 1;
  return 0;
}

static void NameList(Str* t, const char* what, NETNAME_LIST* head, unsigned kind) {
  char name[600];
  int n = 0;
  /* The count ends the walk on a list that leads back into itself, which would otherwise never
     finish. */
  for (NETNAME_LIST* p = head; p != NULL && n < 100000; p = p->pNext, ++n) {
    CHECK(Terminated(p->wszName, 260), "%s: a name without its terminator", what);
    CHECK(p->wNameType == kind, "%s: kind %u, not %u", what, p->wNameType, kind);
    StrAdd(t, "  %s %u\n", N(p->wszName, name, 600), p->wNameType);
  }
}

/* A directory export's answer agrees with its status; the status is written
 * down with the rest. */
static void StatusAgrees(Str* body, const char* what, VEREROZ_BOOL b, VEREROZ_STATUS status) {
  /* Success must be told in both places or in neither; a true answer with an error status fails,
     and so does the reverse. */
  CHECK((b != 0) == (status == VEREROZ_SUCCESS), "%s: %u with status %u", what, b, status);
  StrAdd(body, "status %u\n", status);
}

static void SimDomains(Str* t) {
  for (int which = 0; which < 2; ++which) {
    Str body = {0};
    NETNAME_LIST* head = NULL;
    CaptureStart();
    /* Both exports start from the top of the network; the second gets an empty head, since it
       extends the list it finds there. */
    VEREROZ_BOOL b = which == 0 ? CALL(EnumDomains)(&head) : CALL(NewEnumDomains)(NULL, &head, 0);
    NameList(&body, which ? "NewEnumDomains" : "EnumDomains", head, NETNAME_DOMAIN);
    /* Called for an empty list too, where it must answer 0. The names were written down before, as
       they are gone afterwards. */
    VEREROZ_BOOL freed = CALL(FreeNetResources)(head);
    CHECK(freed == (head != NULL), "FreeNetResources answered %u for %s list", freed,
          head ? "a" : "an empty");
    Taken(t, which ? "NewEnumDomains" : "EnumDomains", b, &body);
  }
}

static void SimServers(Str* t) {
  Str body = {0};
  NETNAME_LIST* head = NULL;
  CaptureStart();
  /* Uses the domain that PickSimNames found, so it must have run before. */
  VEREROZ_BOOL b = CALL(EnumServers)(g_sim_domain, &head);
  NameList(&body, "EnumServers", head, NETNAME_SERVER);
  CALL(FreeNetResources)(head);
  Taken(t, "EnumServers", b, &body);
}

static void TrustTree(Str* t, DOMAINTRUSTINFO_LIST* node, int depth) {
  char a[300], b[300];
  for (; node != NULL; node = node->pNext) {
    CHECK(node->NetbiosDomainName != NULL, "a trust node without its NetBIOS name");
    StrAdd(t, "  %*s%s %s flags 0x%x parent %u index %u\n", 2 * depth, "",
           N(node->NetbiosDomainName, a, 300),
           node->DnsDomainName ? N(node->DnsDomainName, b, 300) : "-", node->Flags,
           node->ParentIndex, node->dwIndex);
    TrustTree(t, node->pChildList, depth + 1);
  }
}

static void SimForest(Str* t) {
  Str body = {0};
  DOMAINTRUSTINFO_LIST* head = NULL;
  uint32_t reserved = SENTINEL;
  CaptureStart();
  VEREROZ_BOOL b = CALL(GetAllDomainControllerInForest)(&head, &reserved);
  /* The export clears the reserved value whether or not it succeeds. */
  CHECK(reserved == 0, "GetAllDomainControllerInForest left reserved 0x%x", reserved);
  if (b) TrustTree(&body, head, 0);
  if (b) CALL(DeleteDomainTrustInfoList)(&head);
  /* The release takes the address of the head and must clear it, so that the caller keeps no
     pointer to freed nodes. */
  CHECK(!b || head == NULL, "DeleteDomainTrustInfoList left the head variable set");
  Taken(t, "GetAllDomainControllerInForest", b, &body);
}

static void SimComputers(Str* t) {
  Str body = {0};
  COMPUTERINFO_LIST* head = NULL;
  VEREROZ_STATUS status = SENTINEL;
  char name[600];
  CaptureStart();
  VEREROZ_BOOL b = CALL(GetAllComputersForObject)(g_sim_dns, &head, &status);
  StatusAgrees(&body, "GetAllComputersForObject", b, status);
  for (COMPUTERINFO_LIST* p = b ? head : NULL; p != NULL; p = p->pNext) {
    CHECK(Terminated(p->wszComputerName, 260), "a computer name without its terminator");
    const unsigned char* ip = (const unsigned char*)&p->dwIPAddress;
    StrAdd(&body, "  %s %u.%u.%u.%u\n", N(p->wszComputerName, name, 600), ip[0], ip[1], ip[2],
           ip[3]);
  }
  if (b) CALL(DeleteComputerList)(&head);
  Taken(t, "GetAllComputersForObject", b, &body);
}

/* The parent is passed down so that each node's link back can be checked: siblings share it, and
   roots must have none. The text buffers take 2500 bytes per level of depth, which counts on the
   small stack of CyclesMain. */
static void ObjectTree(Str* t, OBJECTINFO_LIST* node, OBJECTINFO_LIST* parent, int depth) {
  char a[200], b[200], c[2100];
  for (; node != NULL; node = node->pNext) {
    CHECK(node->pParent == parent, "an object node whose parent link is wrong");
    CHECK(Terminated(node->wszCommonName, 65) && Terminated(node->wszObjectType, 65) &&
              Terminated(node->wszADsPath, 1024),
          "an object node field without its terminator");
    StrAdd(t, "  %*s%s %s %s\n", 2 * depth, "", N(node->wszCommonName, a, 200),
           N(node->wszObjectType, b, 200), N(node->wszADsPath, c, 2100));
    ObjectTree(t, node->pChildList, node, depth + 1);
  }
}

static void SimContainers(Str* t) {
  Str body = {0};
  OBJECTINFO_LIST* head = NULL;
  VEREROZ_STATUS status = SENTINEL;
  CaptureStart();
  VEREROZ_BOOL b =
      CALL(GetAllContainerObjectsForDomain)(g_sim_dns, g_sim_user, g_sim_password, &head, &status);
  StatusAgrees(&body, "GetAllContainerObjectsForDomain", b, status);
  if (b) ObjectTree(&body, head, NULL, 0);
  /* An empty tree is a valid answer, but releasing none writes an error record, so the call is
     left out then. */
  if (b && head != NULL) CALL(DeletObjectInfoList)(head);
  Taken(t, "GetAllContainerObjectsForDomain", b, &body);
}

static void SimValidate(Str* t) {
  Str body = {0};
  VEREROZ_STATUS status = SENTINEL;
  CaptureStart();
  VEREROZ_BOOL b = CALL(ValidateDomainUser)(g_sim_dns, g_sim_user, g_sim_password, &status);
  StatusAgrees(&body, "ValidateDomainUser", b, status);
  Taken(t, "ValidateDomainUser", b, &body);
}

static void SimPath(Str* t) {
  Str body = {0};
  VEREROZ_STATUS status = SENTINEL;
  VZ_WCHAR buf[300];
  char path[600];
  buf[0] = 0;
  CaptureStart();
  VEREROZ_BOOL b =
      CALL(GetADSPathOfObject)(g_sim_dns, g_sim_user, g_sim_password, buf, 300, &status);
  CHECK((b != 0) == (status == VEREROZ_SUCCESS), "GetADSPathOfObject: %u with status %u", b,
        status);
  StrAdd(&body, "status %u path %s\n", status, b ? N(buf, path, 600) : "-");
  Taken(t, "GetADSPathOfObject", b, &body);
}

static void SimConnect(Str* t) {
  Str body = {0};
  CaptureStart();
  /* The record of a refused connection shows the last error. Clearing it keeps a number left by an
     earlier call on this thread out of the transcript, which must be the same on every thread. */
  SetLastError(0);
  int32_t r = CALL(ConnectToSharedResource)(kShare, kUser, kPassword, kShare);
  /* Either answer is right, as it depends on the network, but it must be exactly 0 or 1 in all 32
     bits. */
  CHECK(r == 0 || r == 1, "ConnectToSharedResource answered 0x%08x in full", (uint32_t)r);
  Taken(t, "ConnectToSharedResource", (uint32_t)r, &body);
}

static const Scenario kSimScenarios[] = {
    {SimDomains},    {SimServers},  {SimForest}, {SimComputers},
    {SimContainers}, {SimValidate}, {SimPath},   {SimConnect},
};

/* Names the simulated network offers: its first domain, its forest root. */
static void PickSimNames(void) {
  {
    NETNAME_LIST* head = NULL;
    if (CALL(EnumDomains)(&head) && head != NULL) wcscpy(g_sim_domain, head->wszName);
    CALL(FreeNetResources)(head);
  }
  {
    DOMAINTRUSTINFO_LIST* head = NULL;
    uint32_t reserved = 0;
    if (CALL(GetAllDomainControllerInForest)(&head, &reserved) && head != NULL) {
      if (head->DnsDomainName != NULL) wcscpy(g_sim_dns, head->DnsDomainName);
      CALL(DeleteDomainTrustInfoList)(&head);
    }
  }
  char a[300], b[300], c[300];
  printf("simulated network: domain %s, forest root %s, administrator %s\n",
         N(g_sim_domain, a, 300), N(g_sim_dns, b, 300), N(g_sim_user, c, 300));
}

/* ---- modes ---- */

static int Args(const char* dll) {
  /* The exports come first: when they cannot be loaded, capturing is not set up at all and the
     mode ends as failed. */
  if (!LoadExports(dll) || !CaptureInit()) return Finish("args");
  /* The transcript is gathered because the scenarios write one, and is thrown away here. Only
     Threads compares it. */
  Str t = {0};
  RunAll(kArgScenarios, COUNT(kArgScenarios), &t);
  StrFree(&t);
  UnloadExports();
  return Finish("args");
}

static int Platform(const char* dll) {
  if (!LoadExports(dll) || !CaptureInit()) return Finish("platform");
  /* Must come before the scenarios, which take both their texts and their expectations from the
     measurements. */
  MeasureWine();
  Str t = {0};
  RunAll(kWineScenarios, COUNT(kWineScenarios), &t);
  StrFree(&t);
  UnloadExports();
  return Finish("platform");
}

/* What one thread is told and what it gives back. The list and the baseline are shared and only
   read; mismatches belongs to the one thread and is read by Threads after the thread has ended. */
typedef struct Worker {
  const Scenario* list;
  int count;
  int rounds;
  int index;
  const char* const* baseline; /* one transcript per scenario */
  int mismatches;
} Worker;

static DWORD WINAPI WorkerMain(void* arg) {
  Worker* wk = (Worker*)arg;
  for (int r = 0; r < wk->rounds; ++r)
    for (int j = 0; j < wk->count; ++j) {
      int i = (j + wk->index + r) % wk->count; /* threads meet different exports */
      Str t = {0};
      wk->list[i].fn(&t);
      if (strcmp(t.text ? t.text : "", wk->baseline[i]) != 0) {
        if (wk->mismatches++ == 0)
          Fail(
              "thread %d round %d: the call's answer or records differ from the same call alone:\n"
              "--- alone\n%s--- in the thread\n%s",
              wk->index, r, wk->baseline[i], t.text ? t.text : "");
      }
      StrFree(&t);
    }
  return 0;
}

/* The argument checks, then those of the platform the DLL runs on. */
static int ThreadScenarios(int wine, Scenario* list) {
  /* Gives 13 argument checks plus 9 for Wine or 8 for the simulated network, so 22 or 21 in all.
     The caller's array of 64 must grow if the lists ever outgrow it. */
  int n = 0;
  for (int i = 0; i < COUNT(kArgScenarios); ++i) list[n++] = kArgScenarios[i];
  if (wine) {
    /* Done while there is still one thread, since it fills the globals that the scenarios read. */
    MeasureWine();
    for (int i = 0; i < COUNT(kWineScenarios); ++i) list[n++] = kWineScenarios[i];
  } else {
    PickSimNames();
    for (int i = 0; i < COUNT(kSimScenarios); ++i) list[n++] = kSimScenarios[i];
  }
  return n;
}

static int Threads(const char* dll, const char* platform) {
  if (!LoadExports(dll) || !CaptureInit()) return Finish("threads");
  int wine = strcmp(platform, "wine") == 0;
  Scenario list[64];
  int n = ThreadScenarios(wine, list);
  /* each scenario alone on this thread first */
  char* baseline[64];
  for (int i = 0; i < n; ++i) {
    Str t = {0};
    list[i].fn(&t);
    /* The text passes from t to the baseline without a copy, so t is not freed here. An empty
       transcript gets a byte of its own, so that each entry can be compared and freed alike. */
    baseline[i] = t.text ? t.text : calloc(1, 1);
    if (getenv("VZ_CALLER_SHOW") != NULL) fputs(baseline[i], stdout);
  }
  enum { kThreads = 8 };
  Worker workers[kThreads];
  HANDLE handles[kThreads];
  for (int k = 0; k < kThreads; ++k) {
    /* Rounds differ by platform: 8 threads make 4 rounds of 22 scenarios under Wine, 704 runs, and
       6 rounds of 21 on the simulated network, 1008 runs. */
    workers[k] = (Worker){list, n, wine ? 4 : 6, k, (const char* const*)baseline, 0};
    handles[k] = CreateThread(NULL, 0, WorkerMain, &workers[k], 0, NULL);
  }
  /* The workers use arrays on this stack frame and the loaded exports, so nothing below may run
     before the last of them has ended. */
  WaitForMultipleObjects(kThreads, handles, TRUE, INFINITE);
  int mismatches = 0;
  for (int k = 0; k < kThreads; ++k) {
    CloseHandle(handles[k]);
    mismatches += workers[k].mismatches;
  }
  printf("%d threads, %d scenarios each round: %d calls differed from their call alone\n", kThreads,
         n, mismatches);
  for (int i = 0; i < n; ++i) free(baseline[i]);
  UnloadExports();
  return Finish("threads");
}

static SIZE_T PrivateBytes(void) {
  PROCESS_MEMORY_COUNTERS pm;
  memset(&pm, 0, sizeof pm);
  GetProcessMemoryInfo(GetCurrentProcess(), &pm, sizeof pm);
  /* The memory the process has committed, which grows with heap that is never returned. */
  return pm.PagefileUsage;
}

/* The lowest free TLS slot: it climbs when loading takes slots that
 * unloading does not give back. */
static DWORD FreeTlsSlot(void) {
  /* Given back at once, so that the measurement itself does not take the slot it reports. */
  DWORD slot = TlsAlloc();
  TlsFree(slot);
  return slot;
}

/* Looks up the module without taking a reference, so asking does not keep it mapped. */
static int Loaded(void) { return GetModuleHandleW(L"vereroz.dll") != NULL; }

/* One use of the library: a few calls that write records and allocate. */
static void Use(void) {
  CALL(IsConnection)(0);
  CALL(DeleteComputerList)(NULL);
  NETNAME_LIST* names = NULL;
  CALL(EnumDomains)(&names);
  CALL(FreeNetResources)(names);
  DOMAINTRUSTINFO_LIST* forest = NULL;
  uint32_t reserved = 0;
  if (CALL(GetAllDomainControllerInForest)(&forest, &reserved))
    CALL(DeleteDomainTrustInfoList)(&forest);
}

static DWORD WINAPI UseMain(void* arg) {
  (void)arg;
  /* Several uses per thread, so that both the first call on a new thread and later ones are
     covered. LoadWithThreads expects the 0 returned afterwards. */
  for (int i = 0; i < 5; ++i) Use();
  return 0;
}

/* What the process holds, for comparing before and after many loads. */
typedef struct Held {
  SIZE_T bytes;
  DWORD slot; /* the lowest free TLS slot */
  DWORD handles;
} Held;

/* A snapshot of the three figures. It is taken only while the library is unloaded, so what it
   still holds then is what unloading left behind. */
static Held Holding(void) {
  Held h;
  h.bytes = PrivateBytes();
  h.slot = FreeTlsSlot();
  h.handles = 0;
  GetProcessHandleCount(GetCurrentProcess(), &h.handles);
  return h;
}

/* Loaded, used and unloaded, again and again: nothing stays behind. */
static int LoadCycles(const char* dll) {
  /* settle what the process does once (heaps, the loader's own tables) */
  for (int i = 0; i < 20; ++i) {
    if (!LoadExports(dll)) return 0;
    Use();
    UnloadExports();
  }
  Held before = Holding();
  const int cycles = 300;
  for (int i = 0; i < cycles; ++i) {
    if (!LoadExports(dll)) return 0;
    Use();
    UnloadExports();
    if (Loaded()) {
      Fail("cycle %d: vereroz.dll is still mapped after FreeLibrary", i);
      break;
    }
  }
  Held after = Holding();
  long grown = (long)after.bytes - (long)before.bytes;
  printf(
      "%d loads and unloads: private bytes %+ld, lowest free TLS slot %lu -> %lu, handles %lu -> "
      "%lu\n",
      cycles, grown, before.slot, after.slot, before.handles, after.handles);
  CHECK(after.slot == before.slot, "each load keeps a TLS slot: %lu -> %lu after %d cycles",
        before.slot, after.slot, cycles);
  CHECK(after.handles <= before.handles, "handles grew from %lu to %lu", before.handles,
        after.handles);
  CHECK(grown < 128 * 1024, "private bytes grew by %ld over %d cycles", grown, cycles);
  return 1;
}

/* Loaded first, threads started afterwards, then unloaded: each time. The
 * first rounds also fill the process's own caches of thread stacks. */
static int LoadWithThreads(const char* dll) {
  Held before = {0, 0, 0};
  for (int round = 0; round < 45; ++round) {
    if (round == 15) before = Holding();
    if (!LoadExports(dll)) return 0;
    HANDLE th[6];
    for (int k = 0; k < 6; ++k) th[k] = CreateThread(NULL, 0, UseMain, NULL, 0, NULL);
    WaitForMultipleObjects(6, th, TRUE, INFINITE);
    for (int k = 0; k < 6; ++k) {
      DWORD code = 1;
      GetExitCodeThread(th[k], &code);
      CHECK(code == 0, "a thread started after loading ended with %lu", code);
      CloseHandle(th[k]);
    }
    UnloadExports();
    CHECK(!Loaded(), "round %d: vereroz.dll is still mapped after its threads ended", round);
  }
  Held after = Holding();
  long grown = (long)after.bytes - (long)before.bytes;
  printf("30 loads with 6 threads each: private bytes %+ld, lowest free TLS slot %lu -> %lu\n",
         grown, before.slot, after.slot);
  CHECK(after.slot == before.slot, "threads after loading keep TLS slots: %lu -> %lu", before.slot,
        after.slot);
  CHECK(after.handles <= before.handles, "handles grew from %lu to %lu", before.handles,
        after.handles);
  CHECK(grown < 128 * 1024, "private bytes grew by %ld over 30 rounds with threads", grown);
  return 1;
}

/* ---- cycles: the walks end on answers that list an object beneath itself ---- */

static DWORD WINAPI CyclesMain(void* arg) {
  Str* t = (Str*)arg;
  OBJECTINFO_LIST* tree = NULL;
  VEREROZ_STATUS status = SENTINEL;
  CaptureStart();
  VEREROZ_BOOL b =
      CALL(GetAllContainerObjectsForDomain)(L"vz.test", kUser, kPassword, &tree, &status);
  StrAdd(t, "containers %u status %u\n", b, status);
  if (b) ObjectTree(t, tree, NULL, 0);
  if (b && tree != NULL) CALL(DeletObjectInfoList)(tree);
  NETNAME_LIST* names = NULL;
  b = CALL(NewEnumDomains)(NULL, &names, 0);
  StrAdd(t, "domains %u:", b);
  char name[300];
  for (NETNAME_LIST* p = names; p != NULL; p = p->pNext) StrAdd(t, " %s", N(p->wszName, name, 300));
  StrAdd(t, "\n");
  CALL(FreeNetResources)(names);
  RecList recs;
  CaptureTake(&recs);
  for (int i = 0; i < recs.count; ++i)
    if (recs.items[i].level == LVL_WARNING)
      StrAdd(t, "warning %s: %s\n", recs.items[i].label, recs.items[i].message);
  RecListFree(&recs);
  return 0;
}

/* The stack a console's worker thread has: a walk that recursed for every
 * answer would overflow it long before the answers ended. */
static int Cycles(const char* dll) {
  if (!LoadExports(dll) || !CaptureInit()) return Finish("cycles");
  Str t = {0};
  HANDLE th = CreateThread(NULL, 1 << 20, CyclesMain, &t, STACK_SIZE_PARAM_IS_A_RESERVATION, NULL);
  CHECK(th != NULL, "no thread: %lu", GetLastError());
  if (th != NULL) {
    WaitForSingleObject(th, INFINITE);
    DWORD code = 1;
    GetExitCodeThread(th, &code);
    CHECK(code == 0, "the walking thread ended with 0x%lx", code);
    CloseHandle(th);
  }
  const char* want =
      "containers 1 status 0\n"
      "  loop organizationalUnit LDAP://vz.test/OU=loop,DC=vz,DC=test\n"
      "    C container LDAP://vz.test/CN=C,OU=loop,DC=vz,DC=test\n"
      "domains 1: VZ LAB\n"
      "warning GetAllObjects: Skipped, already on the way down: "
      "LDAP://vz.test/OU=loop,DC=vz,DC=test\n"
      "warning DoesItContainContainer: Skipped, already on the way down: "
      "LDAP://vz.test/CN=G,DC=vz,DC=test\n"
      "warning Enum Domains:: Network already on the way down skipped: Microsoft Windows Network\n";
  CHECK(t.text != NULL && strcmp(t.text, want) == 0, "the walks answered\n%s--- where\n%s",
        t.text ? t.text : "", want);
  StrFree(&t);
  UnloadExports();
  return Finish("cycles");
}

static int Load(const char* dll) {
  /* With the library already mapped, unloading would not remove it and the cycles would measure
     nothing. */
  CHECK(!Loaded(), "vereroz.dll is loaded before the test loads it");
  if (!LoadCycles(dll) || !LoadWithThreads(dll)) return Finish("load");
  /* the exports as loaded last */
  if (LoadExports(dll)) UnloadExports();
  /* Prints its own summary, since this mode never starts the capturing whose leak count Finish
     adds. */
  printf("load: %s (%ld failures)\n", g_failures ? "FAILED" : "passed", (long)g_failures);
  return g_failures ? 1 : 0;
}

int main(int argc, char** argv) {
  /* Unbuffered, so that what was printed before a crash is not lost. */
  setvbuf(stdout, NULL, _IONBF, 0);
  if (argc < 3) {
    fprintf(stderr, "usage: vz_caller surface|args|platform|threads|load|cycles DLL [wine|sim]\n");
    /* 2 means the program was called wrongly, apart from 1 for checks that failed. */
    return 2;
  }
  /* Registered before any mode runs, so that no call with the password comes earlier. */
  CaptureSecret(kPasswordNarrow);
  const char* mode = argv[1];
  if (strcmp(mode, "surface") == 0) return Surface(argv[2]);
  if (strcmp(mode, "args") == 0) return Args(argv[2]);
  if (strcmp(mode, "platform") == 0) return Platform(argv[2]);
  if (strcmp(mode, "threads") == 0) {
    /* The user and password follow the platform word as fourth and fifth arguments. Both must be
       present and the user not empty, or the defaults stay. */
    if (argc > 5 && argv[4][0] != 0) {
      MultiByteToWideChar(CP_UTF8, 0, argv[4], -1, g_sim_user, 300);
      MultiByteToWideChar(CP_UTF8, 0, argv[5], -1, g_sim_password, 300);
      /* The scenarios of the simulated network pass this password, so it must be known to the leak
         count as well. */
      CaptureSecret(argv[5]);
    }
    /* Without a platform word the threads run the Wine scenarios; any word other than "wine"
       chooses the simulated network. */
    return Threads(argv[2], argc > 3 ? argv[3] : "wine");
  }
  if (strcmp(mode, "load") == 0) return Load(argv[2]);
  if (strcmp(mode, "cycles") == 0) return Cycles(argv[2]);
  fprintf(stderr, "unknown mode %s\n", mode);
  return 2;
}
