// The platform operations the dispatcher counts, by their Windows names: those
// that take fault plans, then those only counted. A plan or a count may name
// these and no others.
#pragma once

// clang-format off
#define VZ_FAULT_OPERATIONS(X) \
  X(WNetGetProviderNameW)      \
  X(WNetOpenEnumW)             \
  X(WNetEnumResourceW)         \
  X(WNetCloseEnum)             \
  X(WNetAddConnection2W)       \
  X(WNetCancelConnection2W)    \
  X(NetServerEnum)             \
  X(NetGetDCName)              \
  X(NetUserGetInfo)            \
  X(DsEnumerateDomainTrustsW)  \
  X(LogonUserW)                \
  X(ImpersonateLoggedOnUser)   \
  X(RevertToSelf)              \
  X(GetUserNameExW)            \
  X(WSAStartup)                \
  X(gethostbyname)             \
  X(WideCharToMultiByte)       \
  X(CoInitialize)              \
  X(SysAllocString)            \
  X(ADsOpenObject)             \
  X(ADsGetObject)              \
  X(ADsBuildEnumerator)        \
  X(ADsEnumerateNext)          \
  X(ADsGetLastError)

#define VZ_COUNTED_OPERATIONS(X) \
  X(CoUninitialize)              \
  X(CloseHandle)                 \
  X(WSACleanup)

namespace vzplat {

enum class Op {
#define VZ_OP(name) name,
  VZ_FAULT_OPERATIONS(VZ_OP)
  VZ_COUNTED_OPERATIONS(VZ_OP)
#undef VZ_OP
  Count
};
// clang-format on

#define VZ_ONE(name) +1
constexpr int kFaultOperations = 0 VZ_FAULT_OPERATIONS(VZ_ONE);
#undef VZ_ONE

const char* OpName(Op op);

}  // namespace vzplat
