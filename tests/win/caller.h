/* What the files of the 32-bit caller share: the account and share its calls
 * name, the scenarios (calls checked and written down, so that a call in a
 * thread can be compared with the same call alone), and each mode's entry. */
#ifndef VZ_CALLER_H
#define VZ_CALLER_H

#include "harness.h"

extern const VZ_WCHAR* const kUser;
extern const VZ_WCHAR* const kPassword;
extern const VZ_WCHAR* const kShare;
extern const char* const kHidden; /* the password as the records show it */

#define F(name) kExports[X_##name].file
#define COUNT(a) ((int)(sizeof(a) / sizeof((a)[0])))

/* Prints the mode's verdict; the exit status. */
int Finish(const char* mode);

/* ---- scenarios ---- */

typedef struct ArgCall ArgCall;
typedef void (*ScenarioFn)(Str* t);
/* One group of calls: fn, or the argument checks calls[0..count). */
typedef struct Scenario {
  ScenarioFn fn;
  const ArgCall* calls;
  int count;
} Scenario;
void RunScenario(const Scenario* s, Str* t);
void RunAll(const Scenario* list, int n, Str* t);

/* Writes down a call: what, its answer and its records. */
void Done(Str* t, const char* what, uint32_t result, const RecList* recs);
/* The header and records of a call, then what it handed out. */
void DoneWith(Str* t, const char* what, uint32_t result, const RecList* recs, Str* body);
/* Ends a call begun with CaptureStart whose records are written down, not
 * compared: they differ by network. */
void Taken(Str* t, const char* what, uint32_t result, Str* body);

#define SCENARIO_BEGIN() \
  Wants* w = WantsNew(); \
  RecList recs;          \
  CaptureStart()
#define SCENARIO_END(what, result, file) \
  CaptureTake(&recs);                    \
  MatchRecords(what, &recs, w, file);    \
  Done(t, what, result, &recs);          \
  RecListFree(&recs);                    \
  free(w)

/* True when none of buf's units was written (each holds 0xBEEF). */
int Untouched(const VZ_WCHAR* buf, int units);

/* ---- argument checks: the same answer on every platform (args.c) ---- */

/* Fills out with the argument checks, one scenario per export; their number. */
int ArgScenarios(Scenario* out);
void RunArgCalls(Str* t, const ArgCall* calls, int count);

/* ---- Wine's platform: what it answers, measured (wine_facts.c), then each
 * export (wine_calls.c) ---- */

/* The directory paths bound under Wine, all on a closed loopback port. */
enum { P_DN, P_259, P_EMPTY, P_LOWER, P_COUNT };
typedef struct Bind {
  HRESULT hr;
  int ext; /* the extended error could be read after it */
  char ext_message[1536];
} Bind;
typedef struct WineFacts {
  DWORD provider, open_top, servers, trusts, connect, connect_last_error;
  VZ_WCHAR given[P_COUNT][300]; /* the caller's text */
  VZ_WCHAR bound[P_COUNT][300]; /* the path that is bound */
  VZ_WCHAR too_long_ldap[300], too_long_plain[300];
  Bind open_ads[P_COUNT], open_container[P_COUNT], get_container[P_COUNT];
} WineFacts;
extern WineFacts g_wine;
void MeasureWine(void);

extern const Scenario kWineScenarios[];
extern const int kWineScenarioCount;

/* ---- the simulated network (sim.c) ---- */

/* an administrator of the simulated network, when the build names one */
extern VZ_WCHAR g_sim_user[300];
extern VZ_WCHAR g_sim_password[300];
/* Names the simulated network offers: its first domain, its forest root. */
void PickSimNames(void);

extern const Scenario kSimScenarios[];
extern const int kSimScenarioCount;

/* ---- the modes of their own files ---- */

int Surface(const char* dll); /* surface.c */
int Load(const char* dll);    /* load.c */
int Cycles(const char* dll);  /* sim.c */

#endif
