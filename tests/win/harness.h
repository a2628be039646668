/* The 32-bit caller's harness: the DLL loaded by file, its exports by ordinal
 * and by name, typed stdcall pointers, checks, and the records captured
 * through vantrel's sink per thread. */
#ifndef VZ_HARNESS_H
#define VZ_HARNESS_H

#include <winsock2.h>

#include <windows.h>

#include <stdint.h>
#include <stdio.h>

#include "vantrel.h"
#include "vereroz.h"
#include "vereroz_exports.h"

/* The exports by ordinal, from the library's export table. */
enum {
#define VZ_ORDINAL(ordinal, name, argbytes, file) X_##name = ordinal,
  VEREROZ_EXPORTS(VZ_ORDINAL)
#undef VZ_ORDINAL
      X_COUNT
};

typedef struct ExportInfo {
  const char* name;
  int args;         /* 32-bit arguments */
  const char* file; /* source file of its records */
} ExportInfo;
extern const ExportInfo kExports[X_COUNT]; /* indexed by ordinal */

#define S __stdcall
typedef VEREROZ_BOOL(S* PFN_EnumDomains)(NETNAME_LIST**);
typedef VEREROZ_BOOL(S* PFN_EnumServers)(const VZ_WCHAR*, NETNAME_LIST**);
typedef VEREROZ_BOOL(S* PFN_FreeNetResources)(NETNAME_LIST*);
typedef int32_t(S* PFN_ConnectToSharedResource)(const VZ_WCHAR*, const VZ_WCHAR*, const VZ_WCHAR*,
                                                const VZ_WCHAR*);
typedef int32_t(S* PFN_IsConnection)(uint32_t);
typedef VEREROZ_BOOL(S* PFN_NewEnumDomains)(void*, NETNAME_LIST**, uint32_t);
typedef VEREROZ_BOOL(S* PFN_GetAllDomainControllerInForest)(DOMAINTRUSTINFO_LIST**, uint32_t*);
typedef VEREROZ_BOOL(S* PFN_GetAllContainerObjectsForDomain)(const VZ_WCHAR*, const VZ_WCHAR*,
                                                             const VZ_WCHAR*, OBJECTINFO_LIST**,
                                                             VEREROZ_STATUS*);
typedef VEREROZ_BOOL(S* PFN_DeletObjectInfoList)(OBJECTINFO_LIST*);
typedef VEREROZ_BOOL(S* PFN_ValidateDomainUser)(const VZ_WCHAR*, const VZ_WCHAR*, const VZ_WCHAR*,
                                                VEREROZ_STATUS*);
typedef void(S* PFN_DeleteDomainTrustInfoList)(DOMAINTRUSTINFO_LIST**);
typedef VEREROZ_BOOL(S* PFN_GetADSPathOfObject)(const VZ_WCHAR*, const VZ_WCHAR*, const VZ_WCHAR*,
                                                VZ_WCHAR*, uint32_t, VEREROZ_STATUS*);
typedef VEREROZ_BOOL(S* PFN_GetAllComputersForObject)(const VZ_WCHAR*, COMPUTERINFO_LIST**,
                                                      VEREROZ_STATUS*);
typedef VEREROZ_BOOL(S* PFN_DeleteComputerList)(COMPUTERINFO_LIST**);
#undef S

extern HMODULE g_dll;
extern FARPROC g_proc[X_COUNT];
#define CALL(name) ((PFN_##name)(void*)g_proc[X_##name])

/* Loads the DLL by file (a Unix path is taken as Wine's Z: drive) and finds
 * each export by ordinal and by name. An export missing, or found at another
 * address by name, is a failure, and the DLL is not used (answers 0). */
int LoadExports(const char* path);
void UnloadExports(void);
/* The Windows form of a path given on the command line. */
void WindowsPath(const char* in, WCHAR* out, int units);

/* Calls fn with n pointer-wide arguments and tells how many bytes it removed
 * from the stack: on i386 the callee removes its own (stdcall), on x86-64 the
 * caller does, and the callee removes none. */
uint32_t vz_stdcall_probe(FARPROC fn, const uintptr_t* args, uint32_t n, uint32_t* popped);
#if defined(_WIN64)
#define VZ_CALLEE_REMOVES(args) 0u
#else
#define VZ_CALLEE_REMOVES(args) (4u * (uint32_t)(args))
#endif

extern volatile LONG g_failures;
void Fail(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
#define CHECK(cond, ...)            \
  do {                              \
    if (!(cond)) Fail(__VA_ARGS__); \
  } while (0)

#define SENTINEL 0xdeadbeefu
#define SENTINEL_PTR ((void*)(uintptr_t)SENTINEL)

/* Records written on the calling thread. */
typedef struct Rec {
  unsigned level;
  char form; /* 'A' LogEventA, 'W' LogEventW */
  char* module;
  char* label;
  char* file;
  unsigned line;
  char* message;
} Rec;
typedef struct RecList {
  Rec* items;
  int count;
} RecList;
int CaptureInit(void); /* registers the sink with vantrel */
void CaptureStart(void);
void CaptureTake(RecList* out);
void RecListFree(RecList* list);
/* Records anywhere in the run whose text held the given secret. */
void CaptureSecret(const char* secret);
long SecretLeaks(void);

/* Expected records: level, form, label, message. */
typedef struct Want {
  unsigned level;
  char form;
  char label[96];
  char message[1536];
} Want;
typedef struct Wants {
  Want items[32];
  int count;
} Wants;
Wants* WantsNew(void);
void WantAdd(Wants* w, unsigned level, char form, const char* label, const char* fmt, ...)
    __attribute__((format(printf, 5, 6)));
/* Compares the whole sequence; every record must name module "vereroz", the
 * given source file and a line. */
void MatchRecords(const char* what, const RecList* got, const Wants* want, const char* file);

/* A growing text: what one call answered and wrote, for comparing calls. */
typedef struct Str {
  char* text;
  size_t len, cap;
} Str;
void StrAdd(Str* s, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
void StrCat(Str* s, const Str* more);
void StrRecords(Str* s, const RecList* recs);
void StrFree(Str* s);

/* Narrow copy of UTF-16 text (ASCII in these tests). */
const char* N(const VZ_WCHAR* w, char* buf, int size);

#define LVL_ERROR VANTREL_LEVEL_ERROR
#define LVL_INFO VANTREL_LEVEL_INFO
#define LVL_WARNING VANTREL_LEVEL_WARNING

#endif
