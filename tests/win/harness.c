#include "harness.h"

#include <stdarg.h>
#include <stdlib.h>
#include <string.h>

/* Entries are placed by ordinal, and argument bytes become 32-bit slots: 16 bytes give 4. X_COUNT
   is one more than the last ordinal listed, so the list must end with its highest ordinal. */
const ExportInfo kExports[X_COUNT] = {
#define VZ_INFO(ordinal, name, argbytes, file) [ordinal] = {#name, (argbytes) / 4, file},
    VEREROZ_EXPORTS(VZ_INFO)
#undef VZ_INFO
};

HMODULE g_dll;
FARPROC g_proc[X_COUNT];
volatile LONG g_failures;

void Fail(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  /* Interlocked, so failures on several threads at once are all counted. */
  InterlockedIncrement(&g_failures);
  fputs("FAIL: ", stdout);
  vprintf(fmt, ap);
  fputs("\n", stdout);
  /* Flushed at once, so the message is out even if the process crashes next. */
  fflush(stdout);
  va_end(ap);
}

void WindowsPath(const char* in, WCHAR* out, int units) {
  char buf[MAX_PATH * 2];
  /* "/tmp/a.dll" becomes "Z:\tmp\a.dll"; a path without a leading slash only has its slashes
     turned. */
  if (in[0] == '/')
    snprintf(buf, sizeof buf, "Z:%s", in);
  else
    snprintf(buf, sizeof buf, "%s", in);
  for (char* p = buf; *p; ++p)
    if (*p == '/') *p = '\\';
  MultiByteToWideChar(CP_UTF8, 0, buf, -1, out, units);
}

int LoadExports(const char* path) {
  WCHAR wpath[MAX_PATH * 2];
  WindowsPath(path, wpath, MAX_PATH * 2);
  /* By file, its own folder searched for vantrel.dll, as a console does. */
  g_dll = LoadLibraryExW(wpath, NULL, LOAD_WITH_ALTERED_SEARCH_PATH);
  if (g_dll == NULL) {
    Fail("LoadLibraryExW(%s) failed with %lu", path, GetLastError());
    return 0;
  }
  int missing = 0;
  /* Goes on after a bad export so that one run reports them all. */
  for (int o = 1; o < X_COUNT; ++o) {
    FARPROC by_ordinal = GetProcAddress(g_dll, MAKEINTRESOURCEA(o));
    FARPROC by_name = GetProcAddress(g_dll, kExports[o].name);
    g_proc[o] = by_ordinal;
    if (by_ordinal == NULL || by_ordinal != by_name) {
      Fail("%s: ordinal %d finds %p, the name finds %p", kExports[o].name, o, (void*)by_ordinal,
           (void*)by_name);
      ++missing;
    }
  }
  if (missing == 0) return 1;
  /* Also clears the addresses already stored in g_proc, so a failed load leaves nothing to call. */
  UnloadExports();
  return 0;
}

void UnloadExports(void) {
  if (g_dll != NULL) FreeLibrary(g_dll);
  g_dll = NULL;
  memset(g_proc, 0, sizeof g_proc);
}

#if defined(_WIN64)
/* args[0..3] in rcx, rdx, r8, r9, the rest above the 32 bytes of home space
 * (at most 6 in all); calls, and measures how far the stack pointer moved */
__asm__(
    ".text\n"
    ".globl vz_stdcall_probe\n"
    "vz_stdcall_probe:\n"
    "  pushq %rbp\n"
    "  movq %rsp, %rbp\n"
    "  pushq %rbx\n"
    "  pushq %rsi\n"
    "  pushq %rdi\n"
    "  pushq %r12\n"
    "  movq %rcx, %r12\n"
    "  movq %rdx, %rsi\n"
    "  movl %r8d, %eax\n"
    "  movq %r9, %rdi\n"
    "  subq $48, %rsp\n"
    "  xorl %ecx, %ecx\n"
    "  xorl %edx, %edx\n"
    "  xorl %r8d, %r8d\n"
    "  xorl %r9d, %r9d\n"
    "  cmpl $6, %eax\n"
    "  jb 1f\n"
    "  movq 40(%rsi), %r10\n"
    "  movq %r10, 40(%rsp)\n"
    "1:\n"
    "  cmpl $5, %eax\n"
    "  jb 1f\n"
    "  movq 32(%rsi), %r10\n"
    "  movq %r10, 32(%rsp)\n"
    "1:\n"
    "  cmpl $4, %eax\n"
    "  jb 1f\n"
    "  movq 24(%rsi), %r9\n"
    "1:\n"
    "  cmpl $3, %eax\n"
    "  jb 1f\n"
    "  movq 16(%rsi), %r8\n"
    "1:\n"
    "  cmpl $2, %eax\n"
    "  jb 1f\n"
    "  movq 8(%rsi), %rdx\n"
    "1:\n"
    "  cmpl $1, %eax\n"
    "  jb 1f\n"
    "  movq (%rsi), %rcx\n"
    "1:\n"
    "  movq %rsp, %rbx\n"
    "  call *%r12\n"
    "  movq %rsp, %rcx\n"
    "  subq %rbx, %rcx\n"
    "  movl %ecx, (%rdi)\n"
    "  leaq -32(%rbp), %rsp\n"
    "  popq %r12\n"
    "  popq %rdi\n"
    "  popq %rsi\n"
    "  popq %rbx\n"
    "  popq %rbp\n"
    "  ret\n");
#else
/* pushes args[n-1] .. args[0], calls, and measures the callee's pop */
__asm__(
    ".text\n"
    ".globl _vz_stdcall_probe\n"
    "_vz_stdcall_probe:\n"
    "  pushl %ebp\n"
    "  movl %esp, %ebp\n"
    "  pushl %ebx\n"
    "  pushl %esi\n"
    "  pushl %edi\n"
    "  movl 12(%ebp), %esi\n"
    "  movl 16(%ebp), %ecx\n"
    "1:\n"
    "  testl %ecx, %ecx\n"
    "  jz 2f\n"
    "  decl %ecx\n"
    "  pushl (%esi,%ecx,4)\n"
    "  jmp 1b\n"
    "2:\n"
    "  movl %esp, %ebx\n"
    "  call *8(%ebp)\n"
    "  movl %esp, %ecx\n"
    "  subl %ebx, %ecx\n"
    "  movl 20(%ebp), %edx\n"
    "  movl %ecx, (%edx)\n"
    "  leal -12(%ebp), %esp\n"
    "  popl %edi\n"
    "  popl %esi\n"
    "  popl %ebx\n"
    "  popl %ebp\n"
    "  ret\n");
#endif

/* ---- records ---- */

typedef struct Stored {
  DWORD tid;
  Rec rec;
} Stored;

static CRITICAL_SECTION g_lock;
static Stored* g_store;
static int g_count, g_cap;
static char g_secret[128];
static volatile LONG g_leaks;

/* Null becomes an empty string, so readers can use strcmp and strstr on every stored field without
   a null check. */
static char* Dup(const char* s) {
  size_t n = strlen(s != NULL ? s : "") + 1;
  char* d = (char*)malloc(n);
  memcpy(d, s != NULL ? s : "", n);
  return d;
}

static int __cdecl Sink(void* context, const VantrelRecord* r) {
  (void)context;
  if (g_secret[0] != 0 && ((r->message && strstr(r->message, g_secret)) ||
                           (r->function && strstr(r->function, g_secret))))
    InterlockedIncrement(&g_leaks);
  Stored s;
  s.tid = GetCurrentThreadId();
  s.rec.level = r->level;
  s.rec.form = r->wide != NULL ? 'W' : 'A';
  s.rec.module = Dup(r->module);
  s.rec.label = Dup(r->function);
  s.rec.file = Dup(r->file);
  s.rec.line = r->line;
  s.rec.message = Dup(r->message);
  EnterCriticalSection(&g_lock);
  if (g_count == g_cap) {
    g_cap = g_cap ? 2 * g_cap : 256;
    g_store = (Stored*)realloc(g_store, sizeof(Stored) * (size_t)g_cap);
  }
  g_store[g_count++] = s;
  LeaveCriticalSection(&g_lock);
  return 0;
}

int CaptureInit(void) {
  typedef int(__cdecl * AddSink)(VantrelSink, void*);
  /* The lock must exist before the sink is registered, since Sink enters it on the first record. */
  InitializeCriticalSection(&g_lock);
  HMODULE vantrel = GetModuleHandleA("vantrel.dll");
  if (vantrel == NULL) {
    Fail("vantrel.dll is not loaded with the library");
    return 0;
  }
  AddSink add = (AddSink)(void*)GetProcAddress(vantrel, MAKEINTRESOURCEA(10));
  if (add == NULL || add(Sink, NULL) == 0) {
    Fail("vantrel.dll: VantrelAddSink (ordinal 10) unusable");
    return 0;
  }
  return 1;
}

static void FreeRec(Rec* r) {
  free(r->module);
  free(r->label);
  free(r->file);
  free(r->message);
}

void CaptureStart(void) {
  RecList drop;
  CaptureTake(&drop);
  RecListFree(&drop);
}

/* Counts this thread's records, then moves them out in the order written, closing the gaps. With
   writers A, B, A and A calling, slots 0 and 2 go to out, B's record moves to slot 0 and g_count
   becomes 1. The strings now belong to out, to be released with RecListFree. */
void CaptureTake(RecList* out) {
  DWORD tid = GetCurrentThreadId();
  out->items = NULL;
  out->count = 0;
  EnterCriticalSection(&g_lock);
  int mine = 0;
  for (int i = 0; i < g_count; ++i) mine += g_store[i].tid == tid;
  if (mine > 0) out->items = (Rec*)malloc(sizeof(Rec) * (size_t)mine);
  int keep = 0;
  for (int i = 0; i < g_count; ++i) {
    if (g_store[i].tid == tid)
      out->items[out->count++] = g_store[i].rec;
    else
      g_store[keep++] = g_store[i];
  }
  g_count = keep;
  LeaveCriticalSection(&g_lock);
}

void RecListFree(RecList* list) {
  for (int i = 0; i < list->count; ++i) FreeRec(&list->items[i]);
  free(list->items);
  /* Reset so that freeing the same list again does nothing. */
  list->items = NULL;
  list->count = 0;
}

/* Applies to records that arrive afterwards; those already stored aren't searched again. */
void CaptureSecret(const char* secret) { snprintf(g_secret, sizeof g_secret, "%s", secret); }
long SecretLeaks(void) { return g_leaks; }

/* Zeroed, so count starts at 0. The caller releases it with free. */
Wants* WantsNew(void) { return (Wants*)calloc(1, sizeof(Wants)); }

void WantAdd(Wants* w, unsigned level, char form, const char* label, const char* fmt, ...) {
  if (w->count == (int)(sizeof w->items / sizeof w->items[0])) {
    Fail("harness: too many expected records");
    return;
  }
  Want* x = &w->items[w->count++];
  x->level = level;
  x->form = form;
  snprintf(x->label, sizeof x->label, "%s", label);
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(x->message, sizeof x->message, fmt, ap);
  va_end(ap);
}

/* Accepts both separators: "src\win/log.c" gives "log.c". */
static const char* Base(const char* path) {
  const char* b = path;
  for (const char* p = path; *p; ++p)
    if (*p == '/' || *p == '\\') b = p + 1;
  return b;
}

static void Shown(const char* s, char* out, size_t size) {
  size_t o = 0;
  /* Leaves room for a two-character escape and the terminator. */
  for (; *s && o + 5 < size; ++s) {
    if (*s == '\r' || *s == '\n' || *s == '\t') {
      out[o++] = '\\';
      out[o++] = *s == '\r' ? 'r' : *s == '\n' ? 'n' : 't';
    } else {
      out[o++] = *s;
    }
  }
  out[o] = 0;
}

void MatchRecords(const char* what, const RecList* got, const Wants* want, const char* file) {
  int ok = got->count == want->count;
  for (int i = 0; ok && i < got->count; ++i) {
    const Rec* g = &got->items[i];
    const Want* w = &want->items[i];
    ok = g->level == w->level && g->form == w->form && strcmp(g->label, w->label) == 0 &&
         strcmp(g->message, w->message) == 0;
  }
  if (ok) {
    for (int i = 0; i < got->count; ++i) {
      const Rec* g = &got->items[i];
      CHECK(strcmp(g->module, "vereroz") == 0, "%s: record %d module \"%s\"", what, i, g->module);
      CHECK(file == NULL || strcmp(Base(g->file), file) == 0,
            "%s: record %d written from %s, not %s", what, i, g->file, file);
      CHECK(g->line > 0, "%s: record %d without a line", what, i);
    }
    return;
  }
  char a[2048], b[2048];
  Fail("%s: records differ", what);
  int n = got->count > want->count ? got->count : want->count;
  for (int i = 0; i < n; ++i) {
    if (i < want->count) {
      Shown(want->items[i].message, a, sizeof a);
      printf("   want %d %c %-34s \"%s\"\n", want->items[i].level, want->items[i].form,
             want->items[i].label, a);
    }
    if (i < got->count) {
      Shown(got->items[i].message, b, sizeof b);
      printf("   got  %d %c %-34s \"%s\"\n", got->items[i].level, got->items[i].form,
             got->items[i].label, b);
    }
  }
  fflush(stdout);
}

/* Needs a zeroed Str at first use, as realloc then starts from null. */
void StrAdd(Str* s, const char* fmt, ...) {
  char buf[4096];
  va_list ap;
  va_start(ap, fmt);
  int n = vsnprintf(buf, sizeof buf, fmt, ap);
  va_end(ap);
  if (n < 0) return;
  /* vsnprintf returns the full length wanted, so longer text is cut to 4095 bytes. */
  if ((size_t)n >= sizeof buf) n = (int)sizeof buf - 1;
  if (s->len + (size_t)n + 1 > s->cap) {
    /* Doubles the need: 10 characters added to an empty Str give a capacity of 22. */
    s->cap = (s->len + (size_t)n + 1) * 2;
    s->text = (char*)realloc(s->text, s->cap);
  }
  memcpy(s->text + s->len, buf, (size_t)n + 1);
  s->len += (size_t)n;
}

void StrCat(Str* s, const Str* more) {
  /* An empty Str may have a null text, which must not reach memcpy. */
  if (more->len == 0) return;
  if (s->len + more->len + 1 > s->cap) {
    s->cap = (s->len + more->len + 1) * 2;
    s->text = (char*)realloc(s->text, s->cap);
  }
  memcpy(s->text + s->len, more->text, more->len + 1);
  s->len += more->len;
}

void StrRecords(Str* s, const RecList* recs) {
  for (int i = 0; i < recs->count; ++i) {
    const Rec* r = &recs->items[i];
    const char* message = r->message;
    /* A log-on token's handle differs from call to call. */
    if (strncmp(message, "After LogonUserW (", 18) == 0) message = "After LogonUserW (token)";
    StrAdd(s, "  %u %c %s %s:%u \"%s\"\n", r->level, r->form, r->label, Base(r->file), r->line,
           message);
  }
}

void StrFree(Str* s) {
  free(s->text);
  s->text = NULL;
  s->len = s->cap = 0;
}

const char* N(const VZ_WCHAR* w, char* buf, int size) {
  if (w == NULL) {
    snprintf(buf, (size_t)size, "(null)");
    return buf;
  }
  WideCharToMultiByte(CP_ACP, 0, w, -1, buf, size, NULL, NULL);
  /* WideCharToMultiByte leaves no terminator when the text doesn't fit, so the last byte is forced
     to zero; size must be at least 1. */
  buf[size - 1] = 0;
  return buf;
}
