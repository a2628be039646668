/* Wine's platform as the library meets it: what each operation answers
 * there, measured before the exports are called, so that each export's
 * records can be wanted exactly. */
#include <winsock2.h>

#include <windows.h>

#include <activeds.h>
#include <dsgetdc.h>
#include <lm.h>
#include <string.h>
#include <wchar.h>
#include <winnetwk.h>

#include "caller.h"

WineFacts g_wine;

static unsigned ClosedPort(void) {
  WSADATA data;
  WSAStartup(MAKEWORD(2, 2), &data);
  SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  struct sockaddr_in a;
  memset(&a, 0, sizeof a);
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int len = sizeof a;
  bind(s, (struct sockaddr*)&a, sizeof a);
  getsockname(s, (struct sockaddr*)&a, &len);
  closesocket(s); /* bound, never listened: the port refuses */
  WSACleanup();
  return ntohs(a.sin_port);
}

static void ExtendedAfter(HRESULT hr, Bind* b) {
  b->hr = hr;
  b->ext = 0;
  if (HRESULT_FACILITY(hr) != FACILITY_WIN32) return;
  DWORD code = 0;
  WCHAR text[260] = {0}, provider[260] = {0};
  if (FAILED(ADsGetLastError(&code, text, 260, provider, 260))) return;
  char nt[600], np[600];
  b->ext = 1;
  snprintf(b->ext_message, sizeof b->ext_message,
           "\r\n\t\t\t\t\t\t\t\tExtended Error Code: %d\r\n\t\t\t\t\t\t\t\tError Text: "
           "%s\r\n\t\t\t\t\t\t\t\tProvider: %s",
           (int)code, N(text, nt, 600), N(provider, np, 600));
}

static void Fact(const char* what, DWORD got, DWORD want) {
  if (got == want)
    printf("Wine: %s answers %lu\n", what, got);
  else
    Fail("Wine: %s answers %lu, not %lu as this platform is known to", what, got, want);
}

/* The network calls: no provider, no browser, no trusts, no connection. */
static void MeasureNetwork(void) {
  WCHAR name[260] = {0};
  DWORD size = 260;
  g_wine.provider = WNetGetProviderNameW(WNNC_NET_LANMAN, name, &size);
  Fact("WNetGetProviderNameW(WNNC_NET_LANMAN)", g_wine.provider, ERROR_NO_NETWORK);
  HANDLE h = NULL;
  g_wine.open_top = WNetOpenEnumW(RESOURCE_GLOBALNET, RESOURCETYPE_ANY, 0, NULL, &h);
  if (g_wine.open_top == 0) WNetCloseEnum(h);
  Fact("WNetOpenEnumW(top of the network)", g_wine.open_top, ERROR_NO_NETWORK);
  LPBYTE buf = NULL;
  DWORD read = 0, total = 0, resume = 0;
  g_wine.servers = NetServerEnum(NULL, 101, &buf, MAX_PREFERRED_LENGTH, &read, &total,
                                 SV_TYPE_SERVER, L"WORKGROUP", &resume);
  if (buf != NULL) NetApiBufferFree(buf);
  Fact("NetServerEnum", g_wine.servers, ERROR_NO_BROWSER_SERVERS_FOUND);
  PDS_DOMAIN_TRUSTSW trusts = NULL;
  ULONG count = 0;
  g_wine.trusts = DsEnumerateDomainTrustsW(NULL, 0x23, &trusts, &count);
  if (g_wine.trusts == 0 && trusts != NULL) NetApiBufferFree(trusts);
  Fact("DsEnumerateDomainTrustsW", g_wine.trusts, ERROR_NO_LOGON_SERVERS);

  NETRESOURCEW nr;
  memset(&nr, 0, sizeof nr);
  nr.dwScope = RESOURCE_GLOBALNET;
  nr.dwUsage = RESOURCEUSAGE_CONNECTABLE;
  nr.lpRemoteName = (LPWSTR)kShare;
  SetLastError(1234);
  g_wine.connect = WNetAddConnection2W(&nr, kPassword, kUser, 0);
  g_wine.connect_last_error = GetLastError();
  WNetCancelConnection2W(kShare, CONNECT_UPDATE_PROFILE, FALSE);
  Fact("WNetAddConnection2W", g_wine.connect, ERROR_NO_NETWORK);
  /* Wine's router answers without setting the thread's last error. */
  Fact("GetLastError after WNetAddConnection2W", g_wine.connect_last_error, 1234);
}

/* The texts the directory checks give, and the paths the library binds. */
static void MakeDirectoryPaths(void) {
  unsigned port = ClosedPort();
  swprintf(g_wine.given[P_DN], 300, L"LDAP://127.0.0.1:%u/DC=vz,DC=test", port);
  swprintf(g_wine.given[P_LOWER], 300, L"ldap://127.0.0.1:%u/DC=vz,DC=test", port);
  g_wine.given[P_EMPTY][0] = 0;
  /* an LDAP path of 259 characters, accepted; one more is refused */
  int n = swprintf(g_wine.given[P_259], 300, L"LDAP://127.0.0.1:%u/CN=", port);
  while (n < 259 - 6) g_wine.given[P_259][n++] = L'a';
  wcscpy(g_wine.given[P_259] + n, L",DC=vz");
  wcscpy(g_wine.too_long_ldap, g_wine.given[P_259]);
  wcscat(g_wine.too_long_ldap, L"x");
  for (int i = 0; i < 253; ++i) g_wine.too_long_plain[i] = L'a';
  g_wine.too_long_plain[253] = 0;
  for (int k = 0; k < P_COUNT; ++k)
    wcscpy(g_wine.bound[k], k == P_EMPTY ? L"LDAP://" : g_wine.given[k]);
  CHECK(wcslen(g_wine.given[P_259]) == 259 && wcslen(g_wine.too_long_ldap) == 260, "path lengths");
}

/* One bind as the library makes it: opened with the credentials, or got
 * without them. */
static void BindOnce(const VZ_WCHAR* path, REFIID iid, int with_credentials, Bind* out) {
  void* obj = NULL;
  HRESULT hr = with_credentials
                   ? ADsOpenObject(path, kUser, kPassword, ADS_SECURE_AUTHENTICATION, iid, &obj)
                   : ADsGetObject(path, iid, &obj);
  ExtendedAfter(hr, out);
  if (SUCCEEDED(hr)) ((IUnknown*)obj)->lpVtbl->Release((IUnknown*)obj);
}

void MeasureWine(void) {
  MeasureNetwork();
  MakeDirectoryPaths();
  CoInitialize(NULL);
  for (int k = 0; k < P_COUNT; ++k) {
    BindOnce(g_wine.bound[k], &IID_IADs, 1, &g_wine.open_ads[k]);
    BindOnce(g_wine.bound[k], &IID_IADsContainer, 1, &g_wine.open_container[k]);
    BindOnce(g_wine.bound[k], &IID_IADsContainer, 0, &g_wine.get_container[k]);
  }
  CoUninitialize();
  char p[400];
  for (int k = 0; k < P_COUNT; ++k) {
    HRESULT want = k == P_EMPTY ? E_ADS_BAD_PATHNAME : HRESULT_FROM_WIN32(ERROR_DS_SERVER_DOWN);
    Bind* b[3] = {&g_wine.open_ads[k], &g_wine.open_container[k], &g_wine.get_container[k]};
    const char* how[3] = {"ADsOpenObject(IADs)", "ADsOpenObject(IADsContainer)",
                          "ADsGetObject(IADsContainer)"};
    for (int i = 0; i < 3; ++i) {
      if (b[i]->hr != want)
        Fail("Wine: %s of \"%s\" answers 0x%08lx, not 0x%08lx", how[i], N(g_wine.bound[k], p, 400),
             (unsigned long)b[i]->hr, (unsigned long)want);
      if (b[i]->ext) Fail("Wine: ADsGetLastError answered after %s", how[i]);
    }
  }
  printf(
      "Wine: binds to a closed loopback port answer 0x%08lx, \"LDAP://\" 0x%08lx; "
      "ADsGetLastError offers nothing\n",
      (unsigned long)g_wine.open_container[P_DN].hr,
      (unsigned long)g_wine.open_container[P_EMPTY].hr);
}
