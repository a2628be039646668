/* A DLL with the faults the table checks must find: a misplaced export, an
 * export compiled with the wrong argument count, an export that is not the
 * library's, one whose line the definition file lacks, a resource besides the
 * version, and the compiler's runtime DLL. The other exports are sound. */
typedef unsigned char B;
typedef const void* P;
B __stdcall EnumDomains(void** list) { return list != 0; }
B __stdcall EnumServers(P domain, void** list, int extra) { return domain && list && extra; }
B __stdcall FreeNetResources(P a) { return a != 0; }
int __stdcall ConnectToSharedResource(P a, P b, P c, P d) { return a && b && c && d; }
void* pthread_self(void);
int __stdcall IsConnection(unsigned unused) { return unused == 0 && pthread_self() != 0; }
B __stdcall NewEnumDomains(P a, P b, unsigned c) { return a && b && c; }
B __stdcall GetAllDomainControllerInForest(P a, P b) { return a && b; }
B __stdcall GetAllContainerObjectsForDomain(P a, P b, P c, P d, P e) {
  return a && b && c && d && e;
}
B __stdcall DeletObjectInfoList(P a) { return a != 0; }
B __stdcall ValidateDomainUser(P a, P b, P c, P d) { return a && b && c && d; }
void __stdcall DeleteDomainTrustInfoList(P a) { (void)a; }
B __stdcall GetADSPathOfObject(P a, P b, P c, P d, unsigned e, P f) {
  return a && b && c && d && e && f;
}
B __stdcall GetAllComputersForObject(P a, P b, P c) { return a && b && c; }
B __stdcall DeleteComputerList(P a) { return a != 0; }
int __stdcall Extra(void) { return 0; }
