#include "state.h"

#include "utf16.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <vector>

namespace vzplat {
namespace {

std::atomic<long> g_outstanding[static_cast<int>(Resource::Count)];

struct Plan {
  long at;      // the call number that fails
  int64_t code;
};

struct Faults {
  std::mutex mutex;
  std::map<std::string, long> calls;
  std::map<std::string, std::vector<Plan>> plans;
  long allocations = 0;
  long allocationFailsAt = 0;  // 0: no plan
};

Faults& TheFaults() {
  static Faults* f = new Faults;
  return *f;
}

struct NetBuffers {
  std::mutex mutex;
  std::set<void*> live;
};

NetBuffers& TheBuffers() {
  static NetBuffers* b = new NetBuffers;
  return *b;
}

// The thread's last errors. Plain data only: the i686 runtime runs destructors
// of thread_local objects after it has released their storage, so one that
// owned heap memory would corrupt the heap when its thread ends. Texts longer
// than the arrays are cut; callers read them into 260-unit buffers.
constexpr size_t kLastErrorUnits = 1024;

struct WNetError {
  DWORD code;
  char text[kLastErrorUnits];
  char provider[kLastErrorUnits];
};
thread_local WNetError t_wnetError;

struct AdsError {
  DWORD code;
  WCHAR text[kLastErrorUnits];
  WCHAR provider[kLastErrorUnits];
};
thread_local AdsError t_adsError;
thread_local int t_wsaError = 0;

template <class C, class S>
void Keep(C (&dst)[kLastErrorUnits], const S& s) {
  size_t n = s.size() < kLastErrorUnits - 1 ? s.size() : kLastErrorUnits - 1;
  std::memcpy(dst, s.data(), n * sizeof(C));
  dst[n] = 0;
}

template <class C>
void CopyOut(C* dst, DWORD cap, const C (&src)[kLastErrorUnits]) {
  if (dst == nullptr || cap == 0) return;
  size_t n = 0;
  while (n + 1 < cap && src[n] != 0) ++n;
  std::memcpy(dst, src, n * sizeof(C));
  dst[n] = 0;
}

std::string EncodeUtf8(const WCHAR* src, size_t units) { return vantrel::Utf16ToUtf8(src, units); }

}  // namespace

const char* ResourceName(Resource r) {
  switch (r) {
    case Resource::EnumHandle: return "EnumHandle";
    case Resource::NetApiBuffer: return "NetApiBuffer";
    case Resource::ComReference: return "ComReference";
    case Resource::String: return "String";
    case Resource::ComInit: return "ComInit";
    case Resource::SocketsInit: return "SocketsInit";
    case Resource::Impersonation: return "Impersonation";
    case Resource::Token: return "Token";
    case Resource::LibraryHeap: return "LibraryHeap";
    case Resource::Count: break;
  }
  return "?";
}

void Acquire(Resource r) { ++g_outstanding[static_cast<int>(r)]; }
void Release(Resource r) { --g_outstanding[static_cast<int>(r)]; }
long Outstanding(Resource r) { return g_outstanding[static_cast<int>(r)].load(); }

std::string OutstandingSummary(bool includeLibraryHeap) {
  std::string out;
  for (int i = 0; i < static_cast<int>(Resource::Count); ++i) {
    auto r = static_cast<Resource>(i);
    if (r == Resource::LibraryHeap && !includeLibraryHeap) continue;
    long n = Outstanding(r);
    if (n == 0) continue;
    if (!out.empty()) out += ' ';
    out += std::string(ResourceName(r)) + "=" + std::to_string(n);
  }
  return out;
}

void PlanFault(const std::string& operation, int nth, int64_t code) {
  Faults& f = TheFaults();
  std::lock_guard<std::mutex> lock(f.mutex);
  f.plans[operation].push_back({f.calls[operation] + nth, code});
}

void PlanAllocationFailure(int nth) {
  Faults& f = TheFaults();
  std::lock_guard<std::mutex> lock(f.mutex);
  f.allocations = 0;
  f.allocationFailsAt = nth;
}

long AllocationsSincePlan() {
  Faults& f = TheFaults();
  std::lock_guard<std::mutex> lock(f.mutex);
  return f.allocations;
}

long CallCount(const std::string& operation) {
  Faults& f = TheFaults();
  std::lock_guard<std::mutex> lock(f.mutex);
  auto it = f.calls.find(operation);
  return it == f.calls.end() ? 0 : it->second;
}

void ClearFaults() {
  Faults& f = TheFaults();
  std::lock_guard<std::mutex> lock(f.mutex);
  f.plans.clear();
  f.calls.clear();
  f.allocations = 0;
  f.allocationFailsAt = 0;
}

bool TakeFault(const char* operation, int64_t* code) {
  Faults& f = TheFaults();
  std::lock_guard<std::mutex> lock(f.mutex);
  long n = ++f.calls[operation];
  auto it = f.plans.find(operation);
  if (it == f.plans.end()) return false;
  for (auto p = it->second.begin(); p != it->second.end(); ++p) {
    if (p->at == n) {
      *code = p->code;
      it->second.erase(p);
      return true;
    }
  }
  return false;
}

void CountCall(const char* operation) {
  Faults& f = TheFaults();
  std::lock_guard<std::mutex> lock(f.mutex);
  ++f.calls[operation];
}

void ResetState() {
  ClearFaults();
  for (auto& n : g_outstanding) n = 0;
}

void SetWNetLastError(DWORD code, const std::string& text, const std::string& provider) {
  t_wnetError.code = code;
  Keep(t_wnetError.text, text);
  Keep(t_wnetError.provider, provider);
}

void SetAdsLastError(DWORD code, const WString& text, const WString& provider) {
  t_adsError.code = code;
  Keep(t_adsError.text, text);
  Keep(t_adsError.provider, provider);
}

void ClearAdsLastError() {
  t_adsError.code = 0;
  t_adsError.text[0] = 0;
  t_adsError.provider[0] = 0;
}
void SetWsaLastError(int code) { t_wsaError = code; }

void* NetApiAllocate(size_t bytes) {
  void* p = std::calloc(1, bytes == 0 ? 1 : bytes);
  if (p == nullptr) return nullptr;
  NetBuffers& b = TheBuffers();
  std::lock_guard<std::mutex> lock(b.mutex);
  b.live.insert(p);
  Acquire(Resource::NetApiBuffer);
  return p;
}

WString ToW(const std::string& utf8) { return vantrel::Utf8ToUtf16<WCHAR>(utf8); }

std::string ToUtf8(const WString& s) { return EncodeUtf8(s.data(), s.size()); }

std::string ToUtf8(LPCWSTR s) { return ToUtf8(FromWide(s)); }

WString FromWide(LPCWSTR s) { return s == nullptr ? WString() : WString(s); }

BSTR AllocBstr(const WString& s) { return SysAllocString(s.c_str()); }

BOOLEAN AnswerName(const WString& name, LPWSTR buffer, PULONG size) {
  if (size == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  ULONG needed = static_cast<ULONG>(name.size() + 1);
  if (buffer == nullptr || *size < needed) {
    *size = needed;
    SetLastError(ERROR_MORE_DATA);
    return FALSE;
  }
  std::copy(name.begin(), name.end(), buffer);
  buffer[name.size()] = 0;
  *size = needed - 1;
  return TRUE;
}

ComObject::ComObject() : refs_(1) { Acquire(Resource::ComReference); }
ComObject::~ComObject() = default;

ULONG ComObject::AddRefImpl() {
  Acquire(Resource::ComReference);
  return ++refs_;
}

ULONG ComObject::ReleaseImpl() {
  Release(Resource::ComReference);
  ULONG left = --refs_;
  if (left == 0) delete this;
  return left;
}

}  // namespace vzplat

// ---- platform operations served by the core itself ----
using namespace vzplat;

NET_API_STATUS NetApiBufferFree(LPVOID Buffer) {
  if (Buffer == nullptr) return NERR_Success;
  NetBuffers& b = TheBuffers();
  {
    std::lock_guard<std::mutex> lock(b.mutex);
    if (b.live.erase(Buffer) == 0) return ERROR_INVALID_PARAMETER;
  }
  std::free(Buffer);
  Release(Resource::NetApiBuffer);
  return NERR_Success;
}

DWORD WNetGetLastErrorA(LPDWORD lpError, LPSTR lpErrorBuf, DWORD nErrorBufSize, LPSTR lpNameBuf,
                        DWORD nNameBufSize) {
  if (lpError != nullptr) *lpError = t_wnetError.code;
  CopyOut(lpErrorBuf, nErrorBufSize, t_wnetError.text);
  CopyOut(lpNameBuf, nNameBufSize, t_wnetError.provider);
  return NO_ERROR;
}

HRESULT ADsGetLastError(LPDWORD lpError, LPWSTR lpErrorBuf, DWORD dwErrorBufLen, LPWSTR lpNameBuf,
                        DWORD dwNameBufLen) {
  int64_t code = 0;
  if (TakeFault("ADsGetLastError", &code)) return static_cast<HRESULT>(code);
  if (lpError == nullptr) return E_POINTER;
  *lpError = t_adsError.code;
  CopyOut(lpErrorBuf, dwErrorBufLen, t_adsError.text);
  CopyOut(lpNameBuf, dwNameBufLen, t_adsError.provider);
  return S_OK;
}

int WSAGetLastError() { return t_wsaError; }

// The stand-in's ANSI code page is UTF-8.
int WideCharToMultiByte(UINT, DWORD, LPCWSTR src, int cchWide, LPSTR dst, int cbMulti, LPCSTR,
                        LPBOOL usedDefault) {
  int64_t code = 0;
  if (TakeFault("WideCharToMultiByte", &code)) {
    SetLastError(static_cast<DWORD>(code));
    return 0;
  }
  if (usedDefault != nullptr) *usedDefault = FALSE;
  if (src == nullptr || cbMulti < 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  size_t units = 0;
  bool withTerminator = cchWide < 0;
  if (withTerminator)
    while (src[units] != 0) ++units;
  else
    units = static_cast<size_t>(cchWide);
  std::string out = EncodeUtf8(src, units);
  size_t need = out.size() + (withTerminator ? 1 : 0);
  if (cbMulti == 0) return static_cast<int>(need);
  if (dst == nullptr || need > static_cast<size_t>(cbMulti)) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  std::memcpy(dst, out.data(), out.size());
  if (withTerminator) dst[out.size()] = 0;
  return static_cast<int>(need);
}

namespace {
thread_local DWORD t_lastError = 0;
}

DWORD GetLastError() { return t_lastError; }
void SetLastError(DWORD dwErrCode) { t_lastError = dwErrCode; }

bool StandinHeapAcquire() {
  Faults& f = TheFaults();
  {
    std::lock_guard<std::mutex> lock(f.mutex);
    ++f.allocations;
    if (f.allocationFailsAt != 0 && f.allocations == f.allocationFailsAt) return false;
  }
  Acquire(Resource::LibraryHeap);
  return true;
}

void StandinHeapRelease() { Release(Resource::LibraryHeap); }
