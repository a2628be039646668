// Platform state shared by all backends: resource accounting, fault plans,
// the services' per-thread last errors and buffers, and text.
#pragma once

#include <atomic>
#include <cstring>
#include <string>

#include "core/operations.h"
#include "standin/windows.h"
#include "vzplatform/control.h"
#include "vzplatform/utf16.h"

namespace vzplat {

// Threads are dealt round a fixed number of shards, so that counters and the
// selection each thread touches on every call sit on lines few others touch.
constexpr int kShards = 16;
int ThreadShard();  // the calling thread's, in [0, kShards)

void Acquire(Resource r);
void Release(Resource r);

// Counts a call of op; true (and *code set) when a planned fault answers it.
// Throws what a throw plan due at this call says: only inside Guarded.
bool TakeFault(Op op, int64_t* code);
// Counts a call of a method of a directory object, and throws as TakeFault
// does when a throw plan is due (methods take no planned answers).
void MeetCall(Op op);
// Counts a call of an operation that takes no fault plans.
void CountCall(Op op);

// The dispatcher's check: true, with the planned answer in *answer, when a
// fault answers this call of op.
template <class T>
bool Fault(Op op, T* answer) {
  int64_t code = 0;
  if (!TakeFault(op, &code)) return false;
  *answer = static_cast<T>(code);
  return true;
}

// Counts a library allocation; false when the allocation plan fails it.
bool TakeAllocation();

using WString = std::basic_string<WCHAR>;

// Per-thread last errors of the services, kept by the family of each.
//
// Thread-local data of the platform is plain data only: the i686 runtime runs
// the destructors of thread_local objects after it has released their
// storage, so one that owned heap memory would corrupt the heap when its
// thread ends. Texts longer than the arrays are cut; callers read them into
// 260-unit buffers.
constexpr size_t kLastErrorUnits = 1024;

template <class C, class S>
void KeepText(C (&dst)[kLastErrorUnits], const S& s) {
  size_t n = s.size() < kLastErrorUnits - 1 ? s.size() : kLastErrorUnits - 1;
  std::memcpy(dst, s.data(), n * sizeof(C));
  dst[n] = 0;
}

// Copies a kept text into the caller's buffer of cap units, cut and terminated.
template <class C>
void CopyText(C* dst, DWORD cap, const C (&src)[kLastErrorUnits]) {
  if (dst == nullptr || cap == 0) return;
  size_t n = 0;
  while (n + 1 < cap && src[n] != 0) ++n;
  std::memcpy(dst, src, n * sizeof(C));
  dst[n] = 0;
}

void SetWNetLastError(DWORD code, const std::string& text, const std::string& provider);
void SetAdsLastError(DWORD code, const WString& text, const WString& provider);
void ClearAdsLastError();
// The extended error as a code alone (no text, no provider); allocates nothing.
void SetAdsLastErrorCode(DWORD code) noexcept;
void SetWsaLastError(int code);

// A buffer of the network services, released with NetApiBufferFree; null
// when there is no memory.
void* NetApiAllocate(size_t bytes);

// An account's USER_INFO_1 in one such buffer, the name behind the record:
// NERR_Success or ERROR_NOT_ENOUGH_MEMORY.
NET_API_STATUS PackUserInfo1(const WString& name, DWORD privilege, DWORD flags, LPBYTE* buffer);

// ASCII letters in one case; other bytes as they are.
std::string UpperAscii(std::string s);
std::string LowerAscii(std::string s);

// Splits \\SERVER\share (one trailing backslash allowed) into its two parts;
// with path, also \\SERVER\share\folder\... (the folders beneath the share,
// backslash-separated, without the trailing one). False for any other form:
// an empty part, "." or ".." or a slash beneath the share, or a path where
// none is asked.
bool SplitRemote(const std::string& remote, std::string* server, std::string* share,
                 std::string* path = nullptr);

// Whether name (as WNetCancelConnection2W gets it) names the connection made
// to remote, or through its local device (empty: none); ASCII case ignored.
bool NamesConnection(const std::string& name, const std::string& remote, const std::string& local);

// UTF-16 text as the platform's WCHAR strings.
WString ToW(const std::string& utf8);
std::string ToUtf8(const WString& s);
std::string ToUtf8(LPCWSTR s);  // null gives empty
WString FromWide(LPCWSTR s);    // null gives empty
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

// QueryInterface of a directory object: IUnknown, IDispatch and IADs answer
// its IADs view, IADsContainer its container view (null: it offers none).
// S_OK with a new reference, or E_NOINTERFACE; E_POINTER without out.
HRESULT QueryDirectoryViews(ComObject& self, REFIID riid, IADs* ads, IADsContainer* container,
                            void** out);
// The same for an enumerator: IUnknown and IEnumVARIANT.
HRESULT QueryEnumeratorView(ComObject& self, REFIID riid, IEnumVARIANT* enumerator, void** out);

}  // namespace vzplat
