// Makes the number of share checks given, each against a server where
// nothing listens (each one a libsmbclient context of its own): the leak
// check runs this under valgrind with 1 and with many checks.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "winapi.h"

namespace {

// ASCII text as the platform's wide strings.
std::basic_string<WCHAR> Wide(const char* ascii) {
  std::basic_string<WCHAR> out;
  for (const char* p = ascii; *p != 0; ++p) out.push_back(static_cast<WCHAR>(*p));
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  setenv("VZ_PLATFORM_BACKEND", "live", 1);
  int checks = argc > 1 ? std::atoi(argv[1]) : 1;
  auto remote = Wide("\\\\127.0.0.1\\nothing");
  auto user = Wide("someone");
  auto password = Wide("not-a-password");
  for (int i = 0; i < checks; ++i) {
    NETRESOURCEW nr{};
    nr.dwScope = RESOURCE_GLOBALNET;
    nr.dwUsage = RESOURCEUSAGE_CONNECTABLE;
    nr.lpRemoteName = const_cast<LPWSTR>(remote.c_str());
    DWORD rc = WNetAddConnection2W(&nr, password.c_str(), user.c_str(), 0);
    if (rc != ERROR_BAD_NETPATH) {
      std::fprintf(stderr, "check %d answered %lu, not 53\n", i, static_cast<unsigned long>(rc));
      return 1;
    }
  }
  return 0;
}
