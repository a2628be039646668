/* The load mode: loaded, used and unloaded again and again, also with
 * threads started after loading: nothing stays behind. */
#include <winsock2.h>

#include <windows.h>

#include <psapi.h>
#include <string.h>

#include "caller.h"

static SIZE_T PrivateBytes(void) {
  PROCESS_MEMORY_COUNTERS pm;
  memset(&pm, 0, sizeof pm);
  GetProcessMemoryInfo(GetCurrentProcess(), &pm, sizeof pm);
  return pm.PagefileUsage;
}

/* The lowest free TLS slot: it climbs when loading takes slots that
 * unloading does not give back. */
static DWORD FreeTlsSlot(void) {
  DWORD slot = TlsAlloc();
  TlsFree(slot);
  return slot;
}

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
  for (int i = 0; i < 5; ++i) Use();
  return 0;
}

/* What the process holds, for comparing before and after many loads. */
typedef struct Held {
  SIZE_T bytes;
  DWORD slot; /* the lowest free TLS slot */
  DWORD handles;
} Held;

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

int Load(const char* dll) {
  CHECK(!Loaded(), "vereroz.dll is loaded before the test loads it");
  if (!LoadCycles(dll) || !LoadWithThreads(dll)) return Finish("load");
  /* the exports as loaded last */
  if (LoadExports(dll)) UnloadExports();
  printf("load: %s (%ld failures)\n", g_failures ? "FAILED" : "passed", (long)g_failures);
  return g_failures ? 1 : 0;
}
