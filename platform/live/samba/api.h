// The Samba client functions the live backend calls, as the module that links
// Samba's libraries hands them over: the library itself links none of them,
// so a process that never shares, browses or asks a server never maps them.
#pragma once

#include <libsmbclient.h>

#include <cstdint>

namespace vzplat::live {

// Bumped whenever a member is added, removed or changes its type.
inline constexpr uint32_t kSambaApiVersion = 1;

struct SambaApi {
  uint32_t version;
  decltype(&::smbc_new_context) newContext;
  decltype(&::smbc_init_context) initContext;
  decltype(&::smbc_free_context) freeContext;
  decltype(&::smbc_setDebug) setDebug;
  decltype(&::smbc_setLogCallback) setLogCallback;
  decltype(&::smbc_setOptionUserData) setOptionUserData;
  decltype(&::smbc_getOptionUserData) getOptionUserData;
  decltype(&::smbc_setFunctionAuthDataWithContext) setFunctionAuthDataWithContext;
  decltype(&::smbc_setTimeout) setTimeout;
  decltype(&::smbc_setOptionProtocols) setOptionProtocols;
  decltype(&::smbc_setOptionNoAutoAnonymousLogin) setOptionNoAutoAnonymousLogin;
  decltype(&::smbc_setOptionUseKerberos) setOptionUseKerberos;
  decltype(&::smbc_setOptionFallbackAfterKerberos) setOptionFallbackAfterKerberos;
  decltype(&::smbc_setOptionUseCCache) setOptionUseCCache;
  decltype(&::smbc_getFunctionOpen) getFunctionOpen;
  decltype(&::smbc_getFunctionRead) getFunctionRead;
  decltype(&::smbc_getFunctionWrite) getFunctionWrite;
  decltype(&::smbc_getFunctionClose) getFunctionClose;
  decltype(&::smbc_getFunctionOpendir) getFunctionOpendir;
  decltype(&::smbc_getFunctionReaddir) getFunctionReaddir;
  decltype(&::smbc_getFunctionClosedir) getFunctionClosedir;
  decltype(&::smbc_getFunctionStat) getFunctionStat;
  // Samba's own way to set a client option for the process (its tools'
  // --option); libsmbclient has no setter for signing.
  bool (*setCmdline)(const char* name, const char* value);
  // The descriptive text of an NTSTATUS, as the library's messages name it.
  const char* (*statusText)(uint32_t status);
};

}  // namespace vzplat::live

// The module's one export.
extern "C" const vzplat::live::SambaApi* vz_samba_api();
