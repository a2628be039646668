/* The simulated network built into the DLL: lists read with 32-bit
 * pointers, and the cycles mode's walks of answers that list an object
 * beneath itself. */
#include <stdlib.h>
#include <string.h>
#include <wchar.h>

#include "caller.h"

static VZ_WCHAR g_sim_domain[300] = L"WORKGROUP";
static VZ_WCHAR g_sim_dns[300] = L"vz.test";
/* an administrator of the simulated network, when the build names one */
VZ_WCHAR g_sim_user[300] = L"vzadmin@vz.test";
VZ_WCHAR g_sim_password[300] = L"Vz-Secret-7!";

static int Terminated(const VZ_WCHAR* s, int units) {
  for (int i = 0; i < units; ++i)
    if (s[i] == 0) return 1;
  return 0;
}

static void NameList(Str* t, const char* what, NETNAME_LIST* head, unsigned kind) {
  char name[600];
  int n = 0;
  for (NETNAME_LIST* p = head; p != NULL && n < 100000; p = p->pNext, ++n) {
    CHECK(Terminated(p->wszName, 260), "%s: a name without its terminator", what);
    CHECK(p->wNameType == kind, "%s: kind %u, not %u", what, p->wNameType, kind);
    StrAdd(t, "  %s %u\n", N(p->wszName, name, 600), p->wNameType);
  }
}

/* A directory export's answer agrees with its status; the status is written
 * down with the rest. */
static void StatusAgrees(Str* body, const char* what, VEREROZ_BOOL b, VEREROZ_STATUS status) {
  CHECK((b != 0) == (status == VEREROZ_SUCCESS), "%s: %u with status %u", what, b, status);
  StrAdd(body, "status %u\n", status);
}

static void SimDomains(Str* t) {
  for (int which = 0; which < 2; ++which) {
    Str body = {0};
    NETNAME_LIST* head = NULL;
    CaptureStart();
    VEREROZ_BOOL b = which == 0 ? CALL(EnumDomains)(&head) : CALL(NewEnumDomains)(NULL, &head, 0);
    NameList(&body, which ? "NewEnumDomains" : "EnumDomains", head, NETNAME_DOMAIN);
    VEREROZ_BOOL freed = CALL(FreeNetResources)(head);
    CHECK(freed == (head != NULL), "FreeNetResources answered %u for %s list", freed,
          head ? "a" : "an empty");
    Taken(t, which ? "NewEnumDomains" : "EnumDomains", b, &body);
  }
}

static void SimServers(Str* t) {
  Str body = {0};
  NETNAME_LIST* head = NULL;
  CaptureStart();
  VEREROZ_BOOL b = CALL(EnumServers)(g_sim_domain, &head);
  NameList(&body, "EnumServers", head, NETNAME_SERVER);
  CALL(FreeNetResources)(head);
  Taken(t, "EnumServers", b, &body);
}

static void TrustTree(Str* t, DOMAINTRUSTINFO_LIST* node, int depth) {
  char a[300], b[300];
  for (; node != NULL; node = node->pNext) {
    CHECK(node->NetbiosDomainName != NULL, "a trust node without its NetBIOS name");
    StrAdd(t, "  %*s%s %s flags 0x%x parent %u index %u\n", 2 * depth, "",
           N(node->NetbiosDomainName, a, 300),
           node->DnsDomainName ? N(node->DnsDomainName, b, 300) : "-", node->Flags,
           node->ParentIndex, node->dwIndex);
    TrustTree(t, node->pChildList, depth + 1);
  }
}

static void SimForest(Str* t) {
  Str body = {0};
  DOMAINTRUSTINFO_LIST* head = NULL;
  uint32_t reserved = SENTINEL;
  CaptureStart();
  VEREROZ_BOOL b = CALL(GetAllDomainControllerInForest)(&head, &reserved);
  CHECK(reserved == 0, "GetAllDomainControllerInForest left reserved 0x%x", reserved);
  if (b) TrustTree(&body, head, 0);
  if (b) CALL(DeleteDomainTrustInfoList)(&head);
  CHECK(!b || head == NULL, "DeleteDomainTrustInfoList left the head variable set");
  Taken(t, "GetAllDomainControllerInForest", b, &body);
}

static void SimComputers(Str* t) {
  Str body = {0};
  COMPUTERINFO_LIST* head = NULL;
  VEREROZ_STATUS status = SENTINEL;
  char name[600];
  CaptureStart();
  VEREROZ_BOOL b = CALL(GetAllComputersForObject)(g_sim_dns, &head, &status);
  StatusAgrees(&body, "GetAllComputersForObject", b, status);
  for (COMPUTERINFO_LIST* p = b ? head : NULL; p != NULL; p = p->pNext) {
    CHECK(Terminated(p->wszComputerName, 260), "a computer name without its terminator");
    const unsigned char* ip = (const unsigned char*)&p->dwIPAddress;
    StrAdd(&body, "  %s %u.%u.%u.%u\n", N(p->wszComputerName, name, 600), ip[0], ip[1], ip[2],
           ip[3]);
  }
  if (b) CALL(DeleteComputerList)(&head);
  Taken(t, "GetAllComputersForObject", b, &body);
}

static void ObjectTree(Str* t, OBJECTINFO_LIST* node, OBJECTINFO_LIST* parent, int depth) {
  char a[200], b[200], c[2100];
  for (; node != NULL; node = node->pNext) {
    CHECK(node->pParent == parent, "an object node whose parent link is wrong");
    CHECK(Terminated(node->wszCommonName, 65) && Terminated(node->wszObjectType, 65) &&
              Terminated(node->wszADsPath, 1024),
          "an object node field without its terminator");
    StrAdd(t, "  %*s%s %s %s\n", 2 * depth, "", N(node->wszCommonName, a, 200),
           N(node->wszObjectType, b, 200), N(node->wszADsPath, c, 2100));
    ObjectTree(t, node->pChildList, node, depth + 1);
  }
}

static void SimContainers(Str* t) {
  Str body = {0};
  OBJECTINFO_LIST* head = NULL;
  VEREROZ_STATUS status = SENTINEL;
  CaptureStart();
  VEREROZ_BOOL b =
      CALL(GetAllContainerObjectsForDomain)(g_sim_dns, g_sim_user, g_sim_password, &head, &status);
  StatusAgrees(&body, "GetAllContainerObjectsForDomain", b, status);
  if (b) ObjectTree(&body, head, NULL, 0);
  if (b && head != NULL) CALL(DeletObjectInfoList)(head);
  Taken(t, "GetAllContainerObjectsForDomain", b, &body);
}

static void SimValidate(Str* t) {
  Str body = {0};
  VEREROZ_STATUS status = SENTINEL;
  CaptureStart();
  VEREROZ_BOOL b = CALL(ValidateDomainUser)(g_sim_dns, g_sim_user, g_sim_password, &status);
  StatusAgrees(&body, "ValidateDomainUser", b, status);
  Taken(t, "ValidateDomainUser", b, &body);
}

static void SimPath(Str* t) {
  Str body = {0};
  VEREROZ_STATUS status = SENTINEL;
  VZ_WCHAR buf[300];
  char path[600];
  buf[0] = 0;
  CaptureStart();
  VEREROZ_BOOL b =
      CALL(GetADSPathOfObject)(g_sim_dns, g_sim_user, g_sim_password, buf, 300, &status);
  CHECK((b != 0) == (status == VEREROZ_SUCCESS), "GetADSPathOfObject: %u with status %u", b,
        status);
  StrAdd(&body, "status %u path %s\n", status, b ? N(buf, path, 600) : "-");
  Taken(t, "GetADSPathOfObject", b, &body);
}

static void SimConnect(Str* t) {
  Str body = {0};
  CaptureStart();
  SetLastError(0);
  int32_t r = CALL(ConnectToSharedResource)(kShare, kUser, kPassword, kShare);
  CHECK(r == 0 || r == 1, "ConnectToSharedResource answered 0x%08x in full", (uint32_t)r);
  Taken(t, "ConnectToSharedResource", (uint32_t)r, &body);
}

const Scenario kSimScenarios[] = {
    {SimDomains, NULL, 0},    {SimServers, NULL, 0},  {SimForest, NULL, 0}, {SimComputers, NULL, 0},
    {SimContainers, NULL, 0}, {SimValidate, NULL, 0}, {SimPath, NULL, 0},   {SimConnect, NULL, 0},
};
const int kSimScenarioCount = COUNT(kSimScenarios);

void PickSimNames(void) {
  {
    NETNAME_LIST* head = NULL;
    if (CALL(EnumDomains)(&head) && head != NULL) wcscpy(g_sim_domain, head->wszName);
    CALL(FreeNetResources)(head);
  }
  {
    DOMAINTRUSTINFO_LIST* head = NULL;
    uint32_t reserved = 0;
    if (CALL(GetAllDomainControllerInForest)(&head, &reserved) && head != NULL) {
      if (head->DnsDomainName != NULL) wcscpy(g_sim_dns, head->DnsDomainName);
      CALL(DeleteDomainTrustInfoList)(&head);
    }
  }
  char a[300], b[300], c[300];
  printf("simulated network: domain %s, forest root %s, administrator %s\n",
         N(g_sim_domain, a, 300), N(g_sim_dns, b, 300), N(g_sim_user, c, 300));
}

/* ---- cycles: the walks end on answers that list an object beneath itself ---- */

static DWORD WINAPI CyclesMain(void* arg) {
  Str* t = (Str*)arg;
  OBJECTINFO_LIST* tree = NULL;
  VEREROZ_STATUS status = SENTINEL;
  CaptureStart();
  VEREROZ_BOOL b =
      CALL(GetAllContainerObjectsForDomain)(L"vz.test", kUser, kPassword, &tree, &status);
  StrAdd(t, "containers %u status %u\n", b, status);
  if (b) ObjectTree(t, tree, NULL, 0);
  if (b && tree != NULL) CALL(DeletObjectInfoList)(tree);
  NETNAME_LIST* names = NULL;
  b = CALL(NewEnumDomains)(NULL, &names, 0);
  StrAdd(t, "domains %u:", b);
  char name[300];
  for (NETNAME_LIST* p = names; p != NULL; p = p->pNext) StrAdd(t, " %s", N(p->wszName, name, 300));
  StrAdd(t, "\n");
  CALL(FreeNetResources)(names);
  RecList recs;
  CaptureTake(&recs);
  for (int i = 0; i < recs.count; ++i)
    if (recs.items[i].level == LVL_WARNING)
      StrAdd(t, "warning %s: %s\n", recs.items[i].label, recs.items[i].message);
  RecListFree(&recs);
  return 0;
}

/* The stack a console's worker thread has: a walk that recursed for every
 * answer would overflow it long before the answers ended. */
int Cycles(const char* dll) {
  if (!LoadExports(dll) || !CaptureInit()) return Finish("cycles");
  Str t = {0};
  HANDLE th = CreateThread(NULL, 1 << 20, CyclesMain, &t, STACK_SIZE_PARAM_IS_A_RESERVATION, NULL);
  CHECK(th != NULL, "no thread: %lu", GetLastError());
  if (th != NULL) {
    WaitForSingleObject(th, INFINITE);
    DWORD code = 1;
    GetExitCodeThread(th, &code);
    CHECK(code == 0, "the walking thread ended with 0x%lx", code);
    CloseHandle(th);
  }
  const char* want =
      "containers 1 status 0\n"
      "  loop organizationalUnit LDAP://vz.test/OU=loop,DC=vz,DC=test\n"
      "    C container LDAP://vz.test/CN=C,OU=loop,DC=vz,DC=test\n"
      "domains 1: VZ LAB\n"
      "warning GetAllObjects: Skipped, already on the way down: "
      "LDAP://vz.test/OU=loop,DC=vz,DC=test\n"
      "warning DoesItContainContainer: Skipped, already on the way down: "
      "LDAP://vz.test/CN=G,DC=vz,DC=test\n"
      "warning Enum Domains:: Network already on the way down skipped: Microsoft Windows Network\n";
  CHECK(t.text != NULL && strcmp(t.text, want) == 0, "the walks answered\n%s--- where\n%s",
        t.text ? t.text : "", want);
  StrFree(&t);
  UnloadExports();
  return Finish("cycles");
}
