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

std::atomic<long> g_outstanding[static_cast<int>(Resource::Count)];

struct Plan {
  enum class Kind { Answer, ThrowOutOfMemory, ThrowOther };
  long at;  // the call number that fails
  int64_t code;
  Kind kind;
};

constexpr int kOps = static_cast<int>(Op::Count);

struct Faults {
  std::mutex mutex;
  std::array<long, kOps> calls{};
  std::array<std::vector<Plan>, kOps> plans;
  long allocations = 0;
  long allocationFailsAt = 0;  // 0: no plan
  long faultsMet = 0;
};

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
  for (int i = 0; i < among; ++i)
    if (name == kOpNames[i]) return static_cast<Op>(i);
  std::string known;
  for (int i = 0; i < among; ++i) known += std::string(i == 0 ? "" : ", ") + kOpNames[i];
  throw std::invalid_argument("no operation \"" + name + "\" " + what + "; known: " + known);
}

int Index(Op op) { return static_cast<int>(op); }

Faults& TheFaults() {
  static Faults* f = new Faults;
  return *f;
}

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

const char* OpName(Op op) { return kOpNames[Index(op)]; }

void PlanFault(const std::string& operation, int nth, int64_t code) {
  int op = Index(FindOp(operation, kFaultOperations, "takes fault plans"));
  Faults& f = TheFaults();
  std::lock_guard<std::mutex> lock(f.mutex);
  f.plans[op].push_back({f.calls[op] + nth, code, Plan::Kind::Answer});
}

void PlanThrow(const std::string& operation, int nth, Thrown what) {
  int op = Index(FindOp(operation, kThrowOperations, "takes throw plans"));
  Faults& f = TheFaults();
  std::lock_guard<std::mutex> lock(f.mutex);
  auto kind = what == Thrown::OutOfMemory ? Plan::Kind::ThrowOutOfMemory : Plan::Kind::ThrowOther;
  f.plans[op].push_back({f.calls[op] + nth, 0, kind});
}

std::vector<std::string> ThrowOperations() {
  return std::vector<std::string>(kOpNames, kOpNames + kThrowOperations);
}

std::vector<std::string> FaultOperations() {
  return std::vector<std::string>(kOpNames, kOpNames + kFaultOperations);
}

long FaultsMet() {
  Faults& f = TheFaults();
  std::lock_guard<std::mutex> lock(f.mutex);
  return f.faultsMet;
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
  int op = Index(FindOp(operation, kOps, "is counted"));
  Faults& f = TheFaults();
  std::lock_guard<std::mutex> lock(f.mutex);
  return f.calls[op];
}

void ClearFaults() {
  Faults& f = TheFaults();
  std::lock_guard<std::mutex> lock(f.mutex);
  for (auto& p : f.plans) p.clear();
  f.calls.fill(0);
  f.allocations = 0;
  f.allocationFailsAt = 0;
}

namespace {

// Counts a call of op and takes the plan due at it, if any.
bool TakeDue(Op op, Plan* due) {
  Faults& f = TheFaults();
  std::lock_guard<std::mutex> lock(f.mutex);
  long n = ++f.calls[Index(op)];
  auto& plans = f.plans[Index(op)];
  for (auto p = plans.begin(); p != plans.end(); ++p) {
    if (p->at == n) {
      *due = *p;
      plans.erase(p);
      ++f.faultsMet;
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

void CountCall(Op op) {
  Faults& f = TheFaults();
  std::lock_guard<std::mutex> lock(f.mutex);
  ++f.calls[Index(op)];
}

bool TakeAllocation() {
  Faults& f = TheFaults();
  std::lock_guard<std::mutex> lock(f.mutex);
  ++f.allocations;
  return f.allocationFailsAt == 0 || f.allocations != f.allocationFailsAt;
}

void ResetState() {
  ClearFaults();
  for (auto& n : g_outstanding) n = 0;
}

WString ToW(const std::string& utf8) { return utf::FromUtf8<WCHAR>(utf8); }

std::string ToUtf8(const WString& s) { return utf::ToUtf8(s.data(), s.size()); }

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
  return UpperAscii(remote) == key || (!local.empty() && UpperAscii(local) == key);
}

HRESULT QueryDirectoryViews(ComObject& self, REFIID riid, IADs* ads, IADsContainer* container,
                            void** out) {
  if (out == nullptr) return E_POINTER;
  *out = nullptr;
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
  self.AddRefImpl();
  return S_OK;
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
