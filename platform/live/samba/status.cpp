// Kept apart from the platform's declarations: Samba's status header defines
// Win32 names of its own.
#include "live/samba/status.h"

#include "live/samba/module.h"

extern "C" {
#include <core/ntstatus.h>
}

namespace vzplat::live {
namespace {

struct Refusal {
  NTSTATUS status;
  uint32_t win32;
};

// Win32 codes as a Windows client maps the outcome of a session setup.
const Refusal kRefusals[] = {
    {NT_STATUS_LOGON_FAILURE, 1326},
    {NT_STATUS_NO_SUCH_USER, 1326},
    {NT_STATUS_WRONG_PASSWORD, 1326},
    {NT_STATUS_ACCOUNT_RESTRICTION, 1327},
    {NT_STATUS_INVALID_LOGON_HOURS, 1328},
    {NT_STATUS_INVALID_WORKSTATION, 1329},
    {NT_STATUS_PASSWORD_EXPIRED, 1330},
    {NT_STATUS_ACCOUNT_DISABLED, 1331},
    {NT_STATUS_LOGON_TYPE_NOT_GRANTED, 1385},
    {NT_STATUS_ACCOUNT_EXPIRED, 1793},
    {NT_STATUS_PASSWORD_MUST_CHANGE, 1907},
    {NT_STATUS_ACCOUNT_LOCKED_OUT, 1909},
    {NT_STATUS_NO_LOGON_SERVERS, 1311},
    {NT_STATUS_TRUSTED_DOMAIN_FAILURE, 1788},
    {NT_STATUS_ACCESS_DENIED, 5},
    {NT_STATUS_NETWORK_ACCESS_DENIED, 65},
    // The log-on broken off.
    {NT_STATUS_IO_TIMEOUT, 121},
    {NT_STATUS_CONNECTION_RESET, 64},
    {NT_STATUS_CONNECTION_DISCONNECTED, 64},
    {NT_STATUS_NETWORK_NAME_DELETED, 64},
    {NT_STATUS_END_OF_FILE, 64},
};

}  // namespace

uint32_t StatusToWin32(uint32_t status) {
  for (const Refusal& r : kRefusals)
    if (NT_STATUS_V(r.status) == status) return r.win32;
  return 0;
}

uint32_t RefusalToWin32(const std::string& text) {
  // Only the share path meets such a text, and it has loaded the module.
  const SambaApi* api = Samba();
  if (api == nullptr) return 0;
  for (const Refusal& r : kRefusals) {
    const char* known = api->statusText(NT_STATUS_V(r.status));
    if (known != nullptr && text == known) return r.win32;
  }
  return 0;
}

}  // namespace vzplat::live
