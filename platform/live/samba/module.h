// Samba's client libraries, loaded by the operations that need them (shares,
// servers, browse) on first use and never unloaded: a module installed in the
// folder "vereroz-modules" beside the object that holds this code, found from that
// object's own path and never through a search path.
#pragma once

#include <string>

#include "live/samba/api.h"

namespace vzplat::live {

// The module's folder beside that object and its file name in it.
inline constexpr const char* kSambaModuleDir = "vereroz-modules";
inline constexpr const char* kSambaModuleName = "samba.so";

// Where the module is looked for: that folder of the object holding this code.
std::string SambaModulePath();

// Opens the module at path and takes its functions; nullptr when it cannot be
// loaded or is not the version this code was built with, the reason (the
// module's path and the loader's error) in *why. Not cached.
const SambaApi* OpenSambaModule(const std::string& path, std::string* why);

// The module, loaded on the first call; nullptr when it could not be, each
// such call writing a record and the cause module-missing (service is what
// was being spoken to).
const SambaApi* Samba(const char* service = "smb");

}  // namespace vzplat::live
