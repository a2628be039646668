// How a machine without each service answers (the platform's own codes).
#include "core/backend.h"
#include "core/state.h"

namespace vzplat {

DWORD MprEnumArea::GetProviderName(DWORD, LPWSTR, LPDWORD) { return ERROR_NO_NETWORK; }
DWORD MprEnumArea::OpenEnum(DWORD, DWORD, DWORD, const NETRESOURCEW*, LPHANDLE handle) {
  // Nulled so that a caller who ignores the code does not go on with a stale handle.
  if (handle != nullptr) *handle = nullptr;
  return ERROR_NO_NETWORK;
}
// OpenEnum here hands out no handle, so whatever arrives cannot be one of this area's.
DWORD MprEnumArea::EnumResource(HANDLE, LPDWORD, LPVOID, LPDWORD) { return ERROR_INVALID_HANDLE; }
DWORD MprEnumArea::CloseEnum(HANDLE) { return ERROR_INVALID_HANDLE; }

DWORD ShareArea::AddConnection2(const NETRESOURCEW*, LPCWSTR, LPCWSTR, DWORD) {
  // The reason is given both ways, as the result and as the thread's last error.
  SetLastError(ERROR_NO_NETWORK);
  return ERROR_NO_NETWORK;
}
DWORD ShareArea::CancelConnection2(LPCWSTR, DWORD, BOOL) { return ERROR_NOT_CONNECTED; }

NET_API_STATUS ServerArea::ServerEnum(LPCWSTR, DWORD, LPBYTE* buffer, DWORD, LPDWORD read,
                                      LPDWORD total, DWORD, LPCWSTR, LPDWORD) {
  // Buffer and counts are emptied together, so a caller that loops over the entries or frees the
  // buffer after the failure finds nothing.
  if (buffer != nullptr) *buffer = nullptr;
  if (read != nullptr) *read = 0;
  if (total != nullptr) *total = 0;
  return ERROR_NO_BROWSER_SERVERS_FOUND;
}

DWORD TrustArea::EnumerateDomainTrusts(LPWSTR, ULONG, PDS_DOMAIN_TRUSTSW* domains, PULONG count) {
  if (domains != nullptr) *domains = nullptr;
  if (count != nullptr) *count = 0;
  return ERROR_NO_LOGON_SERVERS;
}

HRESULT DirectoryArea::OpenObject(LPCWSTR, LPCWSTR, LPCWSTR, DWORD, REFIID, void**) {
  SetAdsLastError(ERROR_DS_SERVER_DOWN, ToW("The server is not operational."),
                  ToW("LDAP Provider"));
  return HRESULT_FROM_WIN32(ERROR_DS_SERVER_DOWN);
}
HRESULT DirectoryArea::GetObjectAsThread(LPCWSTR path, REFIID riid, void** object) {
  return OpenObject(path, nullptr, nullptr, 0, riid, object);
}

BOOL AccountArea::LogonUser(LPCWSTR, LPCWSTR, LPCWSTR, DWORD, DWORD, PHANDLE token) {
  if (token != nullptr) *token = nullptr;
  SetLastError(ERROR_NO_LOGON_SERVERS);
  return FALSE;
}
BOOL AccountArea::Impersonate(HANDLE) {
  SetLastError(ERROR_INVALID_HANDLE);
  return FALSE;
}
// Succeeds because Impersonate here always fails, so there is no impersonation to undo.
BOOL AccountArea::Revert() { return TRUE; }
// Disowns every handle, which CloseHandle turns into ERROR_INVALID_HANDLE.
BOOL AccountArea::CloseToken(HANDLE) { return FALSE; }
NET_API_STATUS AccountArea::GetDCName(LPCWSTR, LPCWSTR, LPBYTE* buffer) {
  if (buffer != nullptr) *buffer = nullptr;
  return NERR_DCNotFound;
}
NET_API_STATUS AccountArea::UserGetInfo(LPCWSTR, LPCWSTR, DWORD, LPBYTE* buffer) {
  if (buffer != nullptr) *buffer = nullptr;
  return NERR_InvalidComputer;
}

BOOLEAN AccountArea::GetUserNameEx(EXTENDED_NAME_FORMAT format, LPWSTR buffer, PULONG size) {
  if (format != NameSamCompatible) {
    // NameUnknown is not a format one can ask for; the other formats are valid but have no name
    // for a local account.
    SetLastError(format == NameUnknown ? ERROR_INVALID_PARAMETER : ERROR_NONE_MAPPED);
    return FALSE;
  }
  return AnswerName(ToW("LOCALHOST\\operator"), buffer, size);
}

hostent* ResolverArea::GetHostByName(const char*, int* error) {
  *error = WSAHOST_NOT_FOUND;
  return nullptr;
}

}  // namespace vzplat
