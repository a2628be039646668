/* A console's first program against an installed vereroz: links the library
 * (no loading by hand) and prints the network's domains, then the computers
 * with their addresses beneath each directory path given. */
#include <stdio.h>
#include <string.h>
#include <vereroz/vereroz.h>

/* The argument as UTF-16 (the paths given here are ASCII). */
static void Widen(const char* s, VZ_WCHAR* out, size_t units) {
  size_t i = 0;
  for (; s[i] != 0 && i + 1 < units; ++i) out[i] = (VZ_WCHAR)(unsigned char)s[i];
  out[i] = 0;
}

static void PrintNarrow(const char* what, const VZ_WCHAR* w) {
  printf("%s ", what);
  for (; *w != 0; ++w) putchar(*w < 128 ? (int)*w : '?');
}

int main(int argc, char** argv) {
  NETNAME_LIST* domains = NULL;
  if (!EnumDomains(&domains)) {
    printf("EnumDomains answered false\n");
    return 1;
  }
  for (NETNAME_LIST* d = domains; d != NULL; d = d->pNext) {
    PrintNarrow("domain", d->wszName);
    putchar('\n');
  }
  FreeNetResources(domains);

  int rc = 0;
  for (int i = 1; i < argc; ++i) {
    VZ_WCHAR path[VEREROZ_ADSPATH_UNITS];
    COMPUTERINFO_LIST* computers = NULL;
    VEREROZ_STATUS status = VEREROZ_FAILURE;
    Widen(argv[i], path, VEREROZ_ADSPATH_UNITS);
    if (!GetAllComputersForObject(path, &computers, &status)) {
      printf("GetAllComputersForObject %s answered false, status %u\n", argv[i], (unsigned)status);
      rc = 1;
      continue;
    }
    for (COMPUTERINFO_LIST* c = computers; c != NULL; c = c->pNext) {
      const unsigned char* a = (const unsigned char*)&c->dwIPAddress; /* first octet first */
      PrintNarrow("computer", c->wszComputerName);
      printf(" %u.%u.%u.%u\n", a[0], a[1], a[2], a[3]);
    }
    DeleteComputerList(&computers);
  }
  return rc;
}
