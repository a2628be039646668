/* The public header as a C caller sees it: the records' layout, and on the
 * Windows target the exports' exact stdcall types. Compiling is the test. */
#include "header_layout.h"

#if defined(_WIN32)
#define VZ_TYPE(fn, type) VZ_CHECK(__builtin_types_compatible_p(__typeof__(&fn), type), #fn " type")
#define S __stdcall
VZ_TYPE(EnumDomains, VEREROZ_BOOL(S*)(NETNAME_LIST**));
VZ_TYPE(EnumServers, VEREROZ_BOOL(S*)(const VZ_WCHAR*, NETNAME_LIST**));
VZ_TYPE(FreeNetResources, VEREROZ_BOOL(S*)(NETNAME_LIST*));
VZ_TYPE(ConnectToSharedResource,
        int32_t(S*)(const VZ_WCHAR*, const VZ_WCHAR*, const VZ_WCHAR*, const VZ_WCHAR*));
VZ_TYPE(IsConnection, int32_t(S*)(uint32_t));
VZ_TYPE(NewEnumDomains, VEREROZ_BOOL(S*)(void*, NETNAME_LIST**, uint32_t));
VZ_TYPE(GetAllDomainControllerInForest, VEREROZ_BOOL(S*)(DOMAINTRUSTINFO_LIST**, uint32_t*));
VZ_TYPE(GetAllContainerObjectsForDomain,
        VEREROZ_BOOL(S*)(const VZ_WCHAR*, const VZ_WCHAR*, const VZ_WCHAR*, OBJECTINFO_LIST**,
                         VEREROZ_STATUS*));
VZ_TYPE(DeletObjectInfoList, VEREROZ_BOOL(S*)(OBJECTINFO_LIST*));
VZ_TYPE(ValidateDomainUser,
        VEREROZ_BOOL(S*)(const VZ_WCHAR*, const VZ_WCHAR*, const VZ_WCHAR*, VEREROZ_STATUS*));
VZ_TYPE(DeleteDomainTrustInfoList, void(S*)(DOMAINTRUSTINFO_LIST**));
VZ_TYPE(GetADSPathOfObject, VEREROZ_BOOL(S*)(const VZ_WCHAR*, const VZ_WCHAR*, const VZ_WCHAR*,
                                             VZ_WCHAR*, uint32_t, VEREROZ_STATUS*));
VZ_TYPE(GetAllComputersForObject,
        VEREROZ_BOOL(S*)(const VZ_WCHAR*, COMPUTERINFO_LIST**, VEREROZ_STATUS*));
VZ_TYPE(DeleteComputerList, VEREROZ_BOOL(S*)(COMPUTERINFO_LIST**));
#if defined(_WIN64)
/* x86-64 has one calling convention: a plain pointer is the same type. */
VZ_CHECK(__builtin_types_compatible_p(__typeof__(&EnumDomains), VEREROZ_BOOL (*)(NETNAME_LIST**)),
         "one calling convention");
#else
/* A cdecl pointer must not match: the check above can fail. */
VZ_CHECK(!__builtin_types_compatible_p(__typeof__(&EnumDomains), VEREROZ_BOOL (*)(NETNAME_LIST**)),
         "calling convention is part of the type");
#endif
#endif

int vz_header_check_c(void) { return (int)sizeof(NETNAME_LIST); }
