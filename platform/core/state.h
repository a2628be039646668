// Platform state shared by all backends: per-thread last errors, resource
// accounting, fault plans and buffers of the network services.
#pragma once

#include <atomic>
#include <string>

#include "standin/windows.h"
#include "vzplatform/control.h"

namespace vzplat {

void Acquire(Resource r);
void Release(Resource r);

// True (and *code set) when a planned fault answers this call of operation.
bool TakeFault(const char* operation, int64_t* code);
// Counts a call of operation without a fault check.
void CountCall(const char* operation);

using WString = std::basic_string<WCHAR>;

// Per-thread last errors of the services.
void SetWNetLastError(DWORD code, const std::string& text, const std::string& provider);
void SetAdsLastError(DWORD code, const WString& text, const WString& provider);
void ClearAdsLastError();
void SetWsaLastError(int code);

// A buffer of the network services, released with NetApiBufferFree.
void* NetApiAllocate(size_t bytes);

// UTF-16 text as the platform's WCHAR strings.
WString ToW(const std::string& utf8);
std::string ToUtf8(const WString& s);
std::string ToUtf8(LPCWSTR s);     // null gives empty
WString FromWide(LPCWSTR s);       // null gives empty
// A name into a caller's buffer of *size units: TRUE and its length, or
// ERROR_MORE_DATA and the units it needs (terminator included).
BOOLEAN AnswerName(const WString& name, LPWSTR buffer, PULONG size);
// A fresh SysAllocString string; null when the string could not be made.
BSTR AllocBstr(const WString& s);

// Reset all accounting and plans (a new network was loaded).
void ResetState();

// Base of the platform's COM objects: counts every reference.
class ComObject {
 public:
  ComObject();
  virtual ~ComObject();
  ULONG AddRefImpl();
  ULONG ReleaseImpl();

 private:
  std::atomic<ULONG> refs_;
};

}  // namespace vzplat
