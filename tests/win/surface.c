/* The surface mode: the export table as the loader sees it, the bytes each
 * export removes, and the version blocks of both DLLs. */
#include <stdlib.h>
#include <wchar.h>

#include "caller.h"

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

int Surface(const char* dll) {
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
