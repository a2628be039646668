#include "live/samba/module.h"

#include <dlfcn.h>
#include <link.h>
#include <unistd.h>

#include "core/cause.h"
#include "vantrel.h"

namespace vzplat::live {

std::string SambaModulePath() {
  Dl_info info{};
  link_map* object = nullptr;
  if (dladdr1(reinterpret_cast<void*>(&SambaModulePath), &info, reinterpret_cast<void**>(&object),
              RTLD_DL_LINKMAP) == 0 ||
      object == nullptr)
    return std::string();
  std::string self;
  if (object->l_prev == nullptr) {
    // The program itself (a test linking the backend): the loader names it as
    // it was started, perhaps relative to a working directory since left.
    char exe[4096];
    ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (n > 0) self.assign(exe, static_cast<size_t>(n));
  } else if (info.dli_fname != nullptr) {
    self = info.dli_fname;
  }
  // Only an absolute path: a relative one would be resolved against the
  // working directory, which a caller controls.
  size_t slash = self.rfind('/');
  if (self.empty() || self[0] != '/' || slash == std::string::npos) return std::string();
  return self.substr(0, slash + 1) + kSambaModuleDir + "/" + kSambaModuleName;
}

const SambaApi* OpenSambaModule(const std::string& path, std::string* why) {
  if (path.empty() || path[0] != '/') {
    *why = "no absolute path for " + std::string(kSambaModuleName) +
           " (the library's own location is unknown)";
    return nullptr;
  }
  // Never closed: Samba's libraries keep process-wide state and threads.
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* error = dlerror();
    *why = "cannot load " + path + ": " + (error != nullptr ? error : "unknown error");
    return nullptr;
  }
  auto entry = reinterpret_cast<const SambaApi* (*)()>(dlsym(handle, "vz_samba_api"));
  if (entry == nullptr) {
    const char* error = dlerror();
    *why = path + " has no vz_samba_api: " + (error != nullptr ? error : "unknown error");
    return nullptr;
  }
  const SambaApi* api = entry();
  if (api == nullptr || api->version != kSambaApiVersion) {
    *why = path + " is of another version (" +
           (api == nullptr ? std::string("none") : std::to_string(api->version)) +
           ", this library needs " + std::to_string(kSambaApiVersion) + ")";
    return nullptr;
  }
  return api;
}

namespace {

struct Loaded {
  const SambaApi* api = nullptr;
  std::string why;
};

const Loaded& Load() {
  static const Loaded loaded = [] {
    Loaded l;
    l.api = OpenSambaModule(SambaModulePath(), &l.why);
    return l;
  }();
  return loaded;
}

}  // namespace

const SambaApi* Samba(const char* service) {
  const Loaded& l = Load();
  if (l.api == nullptr) {
    std::string text = "the Samba client module could not be loaded: " + l.why;
    LogEventA(VANTREL_LEVEL_ERROR, "vzplatform", "SambaModule", "module.cpp", __LINE__,
              text.c_str());
    RecordCause(cause::kModuleMissing, service, text);
  }
  return l.api;
}

}  // namespace vzplat::live
