// The module that links Samba's client libraries: it hands the live backend
// their functions and holds nothing of its own.
#include "live/samba/api.h"

extern "C" {
#include <core/ntstatus.h>
}

// Fills one constant table with pointers to Samba's functions and to a small wrapper of its own,
// and exports a single C function that returns the table's address. Everything else is reached
// through the table, which lives as long as the module stays loaded.
extern "C" bool lp_set_cmdline(const char* name, const char* value);

namespace {

const char* StatusText(uint32_t status) { return get_friendly_nt_error_msg(NT_STATUS(status)); }

// Filled by position, so the order must match SambaApi's members: two neighbours of the same
// function type would compile even when swapped.
const vzplat::live::SambaApi kApi = {
    vzplat::live::kSambaApiVersion,
    smbc_new_context,
    smbc_init_context,
    smbc_free_context,
    smbc_setDebug,
    smbc_setLogCallback,
    smbc_setOptionUserData,
    smbc_getOptionUserData,
    smbc_setFunctionAuthDataWithContext,
    smbc_setTimeout,
    smbc_setOptionProtocols,
    smbc_setOptionNoAutoAnonymousLogin,
    smbc_setOptionUseKerberos,
    smbc_setOptionFallbackAfterKerberos,
    smbc_setOptionUseCCache,
    smbc_getFunctionOpen,
    smbc_getFunctionRead,
    smbc_getFunctionWrite,
    smbc_getFunctionClose,
    smbc_getFunctionOpendir,
    smbc_getFunctionReaddir,
    smbc_getFunctionClosedir,
    smbc_getFunctionStat,
    lp_set_cmdline,
    StatusText,
};

}  // namespace

extern "C" __attribute__((visibility("default"))) const vzplat::live::SambaApi* vz_samba_api() {
  return &kApi;
}
