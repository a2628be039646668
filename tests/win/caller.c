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
 * fails every mode before any call.
 *
 * The modes sit in their files: surface.c, args.c (the argument checks),
 * wine_facts.c and wine_calls.c (the platform mode), sim.c (the simulated
 * network, also the cycles mode), load.c; here the threads mode, which runs
 * the scenarios of the others from several threads at once. */
#include "caller.h"

#include <stdlib.h>
#include <string.h>

const VZ_WCHAR* const kUser = L"vzadmin@vz.test";
const VZ_WCHAR* const kPassword = L"Vz-Secret-7!";
static const char* const kPasswordNarrow = "Vz-Secret-7!";
const VZ_WCHAR* const kShare = L"\\\\127.0.0.1\\vzshare";
const char* const kHidden = "***********";

int Finish(const char* mode) {
  if (SecretLeaks() > 0) Fail("%ld records showed the password", SecretLeaks());
  printf("%s: %s (%ld failures)\n", mode, g_failures ? "FAILED" : "passed", (long)g_failures);
  return g_failures ? 1 : 0;
}

/* ---- scenarios: one call each, checked, and written down ---- */

void Done(Str* t, const char* what, uint32_t result, const RecList* recs) {
  StrAdd(t, "%s -> %u\n", what, result);
  StrRecords(t, recs);
}

void DoneWith(Str* t, const char* what, uint32_t result, const RecList* recs, Str* body) {
  Done(t, what, result, recs);
  StrCat(t, body);
  StrFree(body);
}

void Taken(Str* t, const char* what, uint32_t result, Str* body) {
  RecList recs;
  CaptureTake(&recs);
  DoneWith(t, what, result, &recs, body);
  RecListFree(&recs);
}

int Untouched(const VZ_WCHAR* buf, int units) {
  for (int i = 0; i < units; ++i)
    if (buf[i] != 0xBEEF) return 0;
  return 1;
}

void RunScenario(const Scenario* s, Str* t) {
  if (s->calls != NULL)
    RunArgCalls(t, s->calls, s->count);
  else
    s->fn(t);
}

void RunAll(const Scenario* list, int n, Str* t) {
  for (int i = 0; i < n; ++i) RunScenario(&list[i], t);
  printf("%d groups of checks ran\n", n);
}

/* ---- modes ---- */

static int Args(const char* dll) {
  if (!LoadExports(dll) || !CaptureInit()) return Finish("args");
  Scenario list[16];
  Str t = {0};
  RunAll(list, ArgScenarios(list), &t);
  StrFree(&t);
  UnloadExports();
  return Finish("args");
}

static int Platform(const char* dll) {
  if (!LoadExports(dll) || !CaptureInit()) return Finish("platform");
  MeasureWine();
  Str t = {0};
  RunAll(kWineScenarios, kWineScenarioCount, &t);
  StrFree(&t);
  UnloadExports();
  return Finish("platform");
}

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
      RunScenario(&wk->list[i], &t);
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
  int n = ArgScenarios(list);
  if (wine) {
    MeasureWine();
    for (int i = 0; i < kWineScenarioCount; ++i) list[n++] = kWineScenarios[i];
  } else {
    PickSimNames();
    for (int i = 0; i < kSimScenarioCount; ++i) list[n++] = kSimScenarios[i];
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
    RunScenario(&list[i], &t);
    baseline[i] = t.text ? t.text : calloc(1, 1);
    if (getenv("VZ_CALLER_SHOW") != NULL) fputs(baseline[i], stdout);
  }
  enum { kThreads = 8 };
  Worker workers[kThreads];
  HANDLE handles[kThreads];
  for (int k = 0; k < kThreads; ++k) {
    workers[k] = (Worker){list, n, wine ? 4 : 6, k, (const char* const*)baseline, 0};
    handles[k] = CreateThread(NULL, 0, WorkerMain, &workers[k], 0, NULL);
  }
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

int main(int argc, char** argv) {
  setvbuf(stdout, NULL, _IONBF, 0);
  if (argc < 3) {
    fprintf(stderr, "usage: vz_caller surface|args|platform|threads|load|cycles DLL [wine|sim]\n");
    return 2;
  }
  CaptureSecret(kPasswordNarrow);
  const char* mode = argv[1];
  if (strcmp(mode, "surface") == 0) return Surface(argv[2]);
  if (strcmp(mode, "args") == 0) return Args(argv[2]);
  if (strcmp(mode, "platform") == 0) return Platform(argv[2]);
  if (strcmp(mode, "threads") == 0) {
    if (argc > 5 && argv[4][0] != 0) {
      MultiByteToWideChar(CP_UTF8, 0, argv[4], -1, g_sim_user, 300);
      MultiByteToWideChar(CP_UTF8, 0, argv[5], -1, g_sim_password, 300);
      CaptureSecret(argv[5]);
    }
    return Threads(argv[2], argc > 3 ? argv[3] : "wine");
  }
  if (strcmp(mode, "load") == 0) return Load(argv[2]);
  if (strcmp(mode, "cycles") == 0) return Cycles(argv[2]);
  fprintf(stderr, "unknown mode %s\n", mode);
  return 2;
}
