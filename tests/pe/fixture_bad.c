/* A DLL with the faults the table checks must find: a misplaced export, an
 * export compiled with the wrong argument count, an export that is not the
 * library's, a resource besides the version, and the compiler's runtime DLL. */
unsigned char __stdcall EnumDomains(void** list) { return list != 0; }
unsigned char __stdcall EnumServers(const void* domain, void** list, int extra) {
  return domain != 0 && list != 0 && extra != 0;
}
int __stdcall Extra(void) { return 0; }
void* pthread_self(void);
int __stdcall IsConnection(unsigned unused) { return unused == 0 && pthread_self() != 0; }
