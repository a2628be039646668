#include "core/state.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <stdexcept>
#include <vector>

namespace vzplat {
namespace {

struct Plan {
  enum class Kind { Answer, ThrowOutOfMemory, ThrowOther };
  long at;  // the call number that fails
  int64_t code;
  Kind kind;
};

constexpr int kOps = static_cast<int>(Op::Count);
constexpr int kResources = static_cast<int>(Resource::Count);

// The counters of the threads of one shard, a cache line of their own: every
// call counts, so threads sharing one line would queue on it. A count is the
// sum over the shards (a resource taken on one thread may come back on another).
struct alignas(64) Shard {
  std::atomic<long> calls[kOps];
  std::atomic<long> outstanding[kResources];
  std::atomic<long> allocations;
};

// Calls check `planned` and `allocationFailsAt` without the mutex: with
// neither set they only count. Plans are made by tests before the calls they
// target (a plan that happens before a call, on any thread, is seen by it:
// the flags are stored after the plan, released, and loaded acquired); a call
// racing with the making of a plan may or may not be counted by it.
struct Faults {
  std::mutex mutex;  // the plans, and call numbers while a plan is waiting
  Shard shards[kShards];
  std::array<std::vector<Plan>, kOps> plans;
  std::atomic<long> planned{0};            // plans not yet met
  std::atomic<long> allocationFailsAt{0};  // 0: no plan, or its allocation came
  std::atomic<long> faultsMet{0};
};

Faults& TheFaults() {
  static Faults* f = new Faults();
  return *f;
}

Shard& MyShard() { return TheFaults().shards[ThreadShard()]; }

long SumCalls(int op) {
  long n = 0;
  for (const Shard& s : TheFaults().shards) n += s.calls[op].load(std::memory_order_relaxed);
  return n;
}

long SumAllocations() {
  long n = 0;
  for (const Shard& s : TheFaults().shards) n += s.allocations.load(std::memory_order_relaxed);
  return n;
}

const char* const kOpNames[] = {
#define VZ_OP_NAME(name) #name,
#define VZ_METHOD_NAME(name, text) text,
    VZ_FAULT_OPERATIONS(VZ_OP_NAME) VZ_METHOD_OPERATIONS(VZ_METHOD_NAME)
        VZ_COUNTED_OPERATIONS(VZ_OP_NAME)
#undef VZ_METHOD_NAME
#undef VZ_OP_NAME
};
static_assert(sizeof kOpNames / sizeof kOpNames[0] == kOps, "one name per operation");

// The operation of that name among the first `among`; throws, listing them,
// when there is none: a plan or count under a misspelled name would never
// meet a call.
Op FindOp(const std::string& name, int among, const char* what) {
  // The operations that take faults come first in Op, so a smaller bound shuts out the rest:
  // "CloseHandle" is found for CallCount but refused for PlanFault.
  for (int i = 0; i < among; ++i)
    if (name == kOpNames[i]) return static_cast<Op>(i);
  std::string known;
  for (int i = 0; i < among; ++i) known += std::string(i == 0 ? "" : ", ") + kOpNames[i];
  throw std::invalid_argument("no operation \"" + name + "\" " + what + "; known: " + known);
}

int Index(Op op) { return static_cast<int>(op); }

}  // namespace

int ThreadShard() {
  static std::atomic<int> next{0};
  // Plain data: the i686 runtime and thread_local destructors (state.h).
  static thread_local int mine = -1;
  if (mine < 0) mine = next.fetch_add(1, std::memory_order_relaxed) % kShards;
  return mine;
}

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

void Acquire(Resource r) {
  MyShard().outstanding[static_cast<int>(r)].fetch_add(1, std::memory_order_relaxed);
}
void Release(Resource r) {
  MyShard().outstanding[static_cast<int>(r)].fetch_sub(1, std::memory_order_relaxed);
}
long Outstanding(Resource r) {
  long n = 0;
  for (const Shard& s : TheFaults().shards)
    n += s.outstanding[static_cast<int>(r)].load(std::memory_order_relaxed);
  return n;
}

// Lists the counts that are not zero as "Token=2", parted by spaces. An empty string means
// everything was given back, and a negative count is shown too.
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

const char* OpName(Op op) { return kOpNames[Index(op)]; }

void PlanFault(const std::string& operation, int nth, int64_t code) {
  int op = Index(FindOp(operation, kFaultOperations, "takes fault plans"));
  Faults& f = TheFaults();
  std::lock_guard<std::mutex> lock(f.mutex);
  f.plans[op].push_back({SumCalls(op) + nth, code, Plan::Kind::Answer});
  f.planned.fetch_add(1, std::memory_order_release);
}

void PlanThrow(const std::string& operation, int nth, Thrown what) {
  int op = Index(FindOp(operation, kThrowOperations, "takes throw plans"));
  Faults& f = TheFaults();
  std::lock_guard<std::mutex> lock(f.mutex);
  auto kind = what == Thrown::OutOfMemory ? Plan::Kind::ThrowOutOfMemory : Plan::Kind::ThrowOther;
  f.plans[op].push_back({SumCalls(op) + nth, 0, kind});
  f.planned.fetch_add(1, std::memory_order_release);
}

std::vector<std::string> ThrowOperations() {
  return std::vector<std::string>(kOpNames, kOpNames + kThrowOperations);
}

std::vector<std::string> FaultOperations() {
  return std::vector<std::string>(kOpNames, kOpNames + kFaultOperations);
}

long FaultsMet() { return TheFaults().faultsMet.load(); }

void PlanAllocationFailure(int nth) {
  Faults& f = TheFaults();
  std::lock_guard<std::mutex> lock(f.mutex);
  for (Shard& s : f.shards) s.allocations.store(0, std::memory_order_relaxed);
  f.allocationFailsAt.store(nth, std::memory_order_release);
}

long AllocationsSincePlan() { return SumAllocations(); }

long CallCount(const std::string& operation) {
  return SumCalls(Index(FindOp(operation, kOps, "is counted")));
}

void ClearFaults() {
  Faults& f = TheFaults();
  std::lock_guard<std::mutex> lock(f.mutex);
  for (auto& p : f.plans) p.clear();
  f.planned.store(0, std::memory_order_relaxed);
  f.allocationFailsAt.store(0, std::memory_order_relaxed);
  for (Shard& s : f.shards) {
    for (auto& n : s.calls) n.store(0, std::memory_order_relaxed);
    s.allocations.store(0, std::memory_order_relaxed);
  }
}

namespace {

// Counts a call of op and takes the plan due at it, if any. While a plan
// waits, calls count under the mutex, so each has its own number.
bool TakeDue(Op op, Plan* due) {
  Faults& f = TheFaults();
  std::atomic<long>& mine = MyShard().calls[Index(op)];
  if (f.planned.load(std::memory_order_acquire) == 0) {
    mine.fetch_add(1, std::memory_order_relaxed);
    return false;
  }
  std::lock_guard<std::mutex> lock(f.mutex);
  mine.fetch_add(1, std::memory_order_relaxed);
  long n = SumCalls(Index(op));
  auto& plans = f.plans[Index(op)];
  for (auto p = plans.begin(); p != plans.end(); ++p) {
    if (p->at == n) {
      *due = *p;
      plans.erase(p);
      f.planned.fetch_sub(1, std::memory_order_relaxed);
      f.faultsMet.fetch_add(1, std::memory_order_relaxed);
      return true;
    }
  }
  return false;
}

[[noreturn]] void Throw(Plan::Kind kind, Op op) {
  if (kind == Plan::Kind::ThrowOutOfMemory) throw std::bad_alloc();
  throw std::runtime_error(std::string("planned failure of ") + OpName(op));
}

}  // namespace

bool TakeFault(Op op, int64_t* code) {
  Plan due{};
  if (!TakeDue(op, &due)) return false;
  if (due.kind != Plan::Kind::Answer) Throw(due.kind, op);
  *code = due.code;
  return true;
}

void MeetCall(Op op) {
  Plan due{};
  if (TakeDue(op, &due)) Throw(due.kind, op);
}

void CountCall(Op op) { MyShard().calls[Index(op)].fetch_add(1, std::memory_order_relaxed); }

bool TakeAllocation() {
  Faults& f = TheFaults();
  std::atomic<long>& mine = MyShard().allocations;
  if (f.allocationFailsAt.load(std::memory_order_acquire) == 0) {
    mine.fetch_add(1, std::memory_order_relaxed);
    return true;
  }
  std::lock_guard<std::mutex> lock(f.mutex);
  mine.fetch_add(1, std::memory_order_relaxed);
  long n = SumAllocations();
  long at = f.allocationFailsAt.load(std::memory_order_relaxed);
  if (n < at) return true;
  // Only that one allocation fails: the ones after it count without the mutex.
  f.allocationFailsAt.store(0, std::memory_order_relaxed);
  return n != at;
}

void ResetState() {
  ClearFaults();
  for (Shard& s : TheFaults().shards)
    for (auto& n : s.outstanding) n.store(0, std::memory_order_relaxed);
}

WString ToW(const std::string& utf8) { return utf::FromUtf8<WCHAR>(utf8); }

std::string ToUtf8(const WString& s) { return utf::ToUtf8(s.data(), s.size()); }

std::string ToUtf8(LPCWSTR s) { return ToUtf8(FromWide(s)); }

// A null pointer gives an empty string, since WString must not be built from null.
WString FromWide(LPCWSTR s) { return s == nullptr ? WString() : WString(s); }

// The string ends at its first zero, as only a pointer is passed. The caller owns the result.
BSTR AllocBstr(const WString& s) { return SysAllocString(s.c_str()); }

// *size counts the terminator when the buffer is too small, but not on success. For "amy" a size
// of 3 fails and becomes 4; a size of 4 succeeds and becomes 3.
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

// Changes only a to z, whatever the locale, so multi-byte UTF-8 characters pass through whole.
std::string UpperAscii(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return s;
}

std::string LowerAscii(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

bool SplitRemote(const std::string& remote, std::string* server, std::string* share,
                 std::string* path) {
  if (remote.size() < 3 || remote[0] != '\\' || remote[1] != '\\') return false;
  size_t slash = remote.find('\\', 2);
  if (slash == std::string::npos || slash == 2) return false;
  *server = remote.substr(2, slash - 2);
  std::string rest = remote.substr(slash + 1);
  if (!rest.empty() && rest.back() == '\\') rest.pop_back();
  size_t end = rest.find('\\');
  *share = rest.substr(0, end);
  if (share->empty()) return false;
  std::string beneath = end == std::string::npos ? "" : rest.substr(end + 1);
  if (path != nullptr) path->clear();
  if (end == std::string::npos) return true;
  if (path == nullptr) return false;
  // Each folder a name of its own: never the share itself or above it, and
  // no other separator that a server might read as one.
  for (size_t from = 0;;) {
    size_t to = beneath.find('\\', from);
    std::string part = beneath.substr(from, to == std::string::npos ? to : to - from);
    if (part.empty() || part == "." || part == ".." || part.find('/') != std::string::npos)
      return false;
    if (to == std::string::npos) break;
    from = to + 1;
  }
  *path = beneath;
  return true;
}

bool NamesConnection(const std::string& name, const std::string& remote, const std::string& local) {
  std::string key = UpperAscii(name);
  // An empty local name is left out, or an empty key would match every connection that has no
  // local device.
  return UpperAscii(remote) == key || (!local.empty() && UpperAscii(local) == key);
}

// Answers QueryInterface for a directory object; container is null for one that holds no children.
// On E_NOINTERFACE *out is null and no reference is added.
HRESULT QueryDirectoryViews(ComObject& self, REFIID riid, IADs* ads, IADsContainer* container,
                            void** out) {
  if (out == nullptr) return E_POINTER;
  *out = nullptr;
  // IUnknown yields the same pointer on every query, as COM requires for comparing identity.
  if (riid == IID_IUnknown || riid == IID_IDispatch || riid == IID_IADs)
    *out = ads;
  else if (riid == IID_IADsContainer && container != nullptr)
    *out = container;
  else
    return E_NOINTERFACE;
  self.AddRefImpl();
  return S_OK;
}

HRESULT QueryEnumeratorView(ComObject& self, REFIID riid, IEnumVARIANT* enumerator, void** out) {
  if (out == nullptr) return E_POINTER;
  *out = nullptr;
  if (!(riid == IID_IUnknown || riid == IID_IEnumVARIANT)) return E_NOINTERFACE;
  *out = enumerator;
  // This reference belongs to the caller, who must release it.
  self.AddRefImpl();
  return S_OK;
}

// The creator holds the first reference. ComReference counts references, not objects, so one
// object with three holders counts as 3.
ComObject::ComObject() : refs_(1) { Acquire(Resource::ComReference); }
ComObject::~ComObject() = default;

ULONG ComObject::AddRefImpl() {
  Acquire(Resource::ComReference);
  return ++refs_;
}

ULONG ComObject::ReleaseImpl() {
  Release(Resource::ComReference);
  // The result is kept in a local because refs_ is gone after the delete. Objects must come from
  // new, and a caller may not touch one after giving up its last reference.
  ULONG left = --refs_;
  if (left == 0) delete this;
  return left;
}

}  // namespace vzplat
