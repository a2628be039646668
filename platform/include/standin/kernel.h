#pragma once
#include "types.h"

constexpr UINT CP_ACP = 0;

// UTF-16 to narrow text (the stand-in's ANSI code page is UTF-8): cchWideChar
// units, or up to and with the terminator when -1; with cbMultiByte 0 the
// bytes needed, else the bytes written or 0 (ERROR_INSUFFICIENT_BUFFER;
// ERROR_INVALID_PARAMETER for no text). Any thread.
int WideCharToMultiByte(UINT CodePage, DWORD dwFlags, LPCWSTR lpWideCharStr, int cchWideChar,
                        LPSTR lpMultiByteStr, int cbMultiByte, LPCSTR lpDefaultChar,
                        LPBOOL lpUsedDefaultChar);
// The calling thread's last error, as the operations set it.
DWORD GetLastError();
// Sets the calling thread's last error.
void SetLastError(DWORD dwErrCode);
// Closes a log-on token; FALSE (ERROR_INVALID_HANDLE) for any other handle.
BOOL CloseHandle(HANDLE hObject);

// The library's heap, counted and open to planned failures (the Windows
// build allocates from the C runtime directly).
// Counts one allocation of the library (LibraryHeap); false when a planned
// failure fails it, and then nothing is counted. Any thread.
bool StandinHeapAcquire();
// Counts one such allocation back.
void StandinHeapRelease();
