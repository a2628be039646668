#include "live/samba/server_info.h"

#include <netapi.h>

#include <cstdint>

namespace vzplat::live {

bool QueryServerInfo(const std::string& server, ServiceInfo* info) {
  struct libnetapi_ctx* ctx = nullptr;
  if (libnetapi_init(&ctx) != 0 || ctx == nullptr) return false;
  // Anonymous: an empty name and password (without them the library would
  // prompt on the terminal).
  libnetapi_set_debuglevel(ctx, "0");
  libnetapi_set_username(ctx, "");
  libnetapi_set_password(ctx, "");
  uint8_t* buffer = nullptr;
  bool ok = NetServerGetInfo(server.c_str(), 101, &buffer) == 0 && buffer != nullptr;
  if (ok) {
    const auto* i = reinterpret_cast<const SERVER_INFO_101*>(buffer);
    info->platformId = i->sv101_platform_id;
    info->versionMajor = i->sv101_version_major;
    info->versionMinor = i->sv101_version_minor;
    info->type = i->sv101_type;
    info->comment = i->sv101_comment != nullptr ? i->sv101_comment : "";
  }
  if (buffer != nullptr) NetApiBufferFree(buffer);
  libnetapi_free(ctx);
  return ok;
}

}  // namespace vzplat::live
