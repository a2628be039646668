// The platform operations the dispatcher counts, by their Windows names: those
// that take fault plans, the methods of directory objects (their names as
// "Interface::Method"), then those only counted. A plan or a count may name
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

#define VZ_METHOD_OPERATIONS(X)                               \
  X(IUnknown_QueryInterface, "IUnknown::QueryInterface")       \
  X(IADs_get_Class, "IADs::get_Class")                         \
  X(IADs_get_ADsPath, "IADs::get_ADsPath")                     \
  X(IADs_Get, "IADs::Get")                                     \
  X(IADsContainer_get__NewEnum, "IADsContainer::get__NewEnum") \
  X(IEnumVARIANT_Next, "IEnumVARIANT::Next")

#define VZ_COUNTED_OPERATIONS(X) \
  X(CoUninitialize)              \
  X(CloseHandle)                 \
  X(WSACleanup)

namespace vzplat {

enum class Op {
#define VZ_OP(name) name,
#define VZ_METHOD_OP(name, text) name,
  VZ_FAULT_OPERATIONS(VZ_OP)
  VZ_METHOD_OPERATIONS(VZ_METHOD_OP)
  VZ_COUNTED_OPERATIONS(VZ_OP)
#undef VZ_METHOD_OP
#undef VZ_OP
  Count
};
// clang-format on

#define VZ_ONE(name) +1
#define VZ_METHOD_ONE(name, text) +1
constexpr int kFaultOperations = 0 VZ_FAULT_OPERATIONS(VZ_ONE);
// Those that take throw plans: the fault operations and the methods.
constexpr int kThrowOperations = kFaultOperations VZ_METHOD_OPERATIONS(VZ_METHOD_ONE);
#undef VZ_METHOD_ONE
#undef VZ_ONE

const char* OpName(Op op);

}  // namespace vzplat
