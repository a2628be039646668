#pragma once
#include "types.h"

constexpr UINT CP_ACP = 0;

// UTF-16 to narrow text; the stand-in's ANSI code page is UTF-8.
int WideCharToMultiByte(UINT CodePage, DWORD dwFlags, LPCWSTR lpWideCharStr, int cchWideChar,
                        LPSTR lpMultiByteStr, int cbMultiByte, LPCSTR lpDefaultChar,
                        LPBOOL lpUsedDefaultChar);
DWORD GetLastError();
void SetLastError(DWORD dwErrCode);
BOOL CloseHandle(HANDLE hObject);

// The library's heap, counted and open to planned failures (the Windows
// build allocates from the C runtime directly).
bool StandinHeapAcquire();   // false: this allocation is to fail
void StandinHeapRelease();
