/* The computers beneath the Finance organisational unit of the example
 * network, with their IPv4 addresses: a whole program against the installed
 * library (see README.md for how to build and run it). */
#include <stdio.h>
#include <vereroz/vereroz.h>

/* UTF-16 literals: L"..." on Windows (VZ_WCHAR is wchar_t), u"..." elsewhere. */
#if defined(_WIN32)
#define W(s) L##s
#else
#define W(s) ((const VZ_WCHAR*)u##s)
#endif

/* The names here are ASCII: each UTF-16 unit below 128 is that character. */
static void PrintName(const VZ_WCHAR* name) {
  for (; *name != 0; ++name) putchar(*name < 128 ? (int)*name : '?');
}

int main(void) {
  COMPUTERINFO_LIST* computers = NULL;
  VEREROZ_STATUS status = VEREROZ_FAILURE;
  if (!GetAllComputersForObject(
          W("LDAP://corp.example/OU=Finance,OU=Headquarters,DC=corp,DC=example"), &computers,
          &status)) {
    printf("GetAllComputersForObject failed with status %u\n", (unsigned)status);
    return 1;
  }
  for (COMPUTERINFO_LIST* c = computers; c != NULL; c = c->pNext) {
    /* The address is in network byte order: the first octet first. */
    const unsigned char* a = (const unsigned char*)&c->dwIPAddress;
    PrintName(c->wszComputerName);
    printf(" %u.%u.%u.%u\n", a[0], a[1], a[2], a[3]);
  }
  DeleteComputerList(&computers); /* computers is NULL again */
  return 0;
}
