// The library loaded, asked for a listing whose names are looked up, and
// unloaded, again and again, as a console that loads it by file does: no
// thread of the library's outlives a cycle.
//   vereroz_unload_cycles LIBRARY ADSPATH [CYCLES]
#include <dirent.h>
#include <dlfcn.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "vereroz.h"

namespace {

using GetComputers = VEREROZ_BOOL (*)(const VZ_WCHAR*, COMPUTERINFO_LIST**, VEREROZ_STATUS*);
using DeleteComputers = VEREROZ_BOOL (*)(COMPUTERINFO_LIST**);

// The process's threads; with names, their names too.
int Threads(std::string* names = nullptr) {
  int n = 0;
  DIR* d = opendir("/proc/self/task");
  if (d == nullptr) return -1;
  while (dirent* e = readdir(d)) {
    if (e->d_name[0] == '.') continue;
    ++n;
    if (names == nullptr) continue;
    std::string comm = std::string("/proc/self/task/") + e->d_name + "/comm";
    if (FILE* f = std::fopen(comm.c_str(), "r")) {
      char line[64] = {0};
      if (std::fgets(line, sizeof line, f) != nullptr) *names += std::string(" ") + line;
      std::fclose(f);
    }
  }
  closedir(d);
  return n;
}

std::u16string Wide(const char* s) {
  std::u16string w;
  for (; *s != 0; ++s) w.push_back(static_cast<unsigned char>(*s));
  return w;
}

// One cycle: the number of computers listed, or -1 after a message.
int Cycle(const char* library, const std::u16string& path) {
  void* lib = dlopen(library, RTLD_NOW | RTLD_LOCAL);
  if (lib == nullptr) {
    std::fprintf(stderr, "unload: %s\n", dlerror());
    return -1;
  }
  auto get = reinterpret_cast<GetComputers>(dlsym(lib, "GetAllComputersForObject"));
  auto del = reinterpret_cast<DeleteComputers>(dlsym(lib, "DeleteComputerList"));
  int listed = -1;
  if (get != nullptr && del != nullptr) {
    COMPUTERINFO_LIST* list = nullptr;
    VEREROZ_STATUS status = VEREROZ_FAILURE;
    if (get(reinterpret_cast<const VZ_WCHAR*>(path.c_str()), &list, &status)) {
      listed = 0;
      for (COMPUTERINFO_LIST* c = list; c != nullptr; c = c->pNext) ++listed;
    } else {
      std::fprintf(stderr, "unload: the listing failed, status %u\n",
                   static_cast<unsigned>(status));
    }
    del(&list);
  }
  dlclose(lib);
  return listed;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: vereroz_unload_cycles LIBRARY ADSPATH [CYCLES]\n");
    return 2;
  }
  const int cycles = argc > 3 ? std::atoi(argv[3]) : 50;
  const std::u16string path = Wide(argv[2]);
  const int before = Threads();
  for (int i = 1; i <= cycles; ++i) {
    int listed = Cycle(argv[1], path);
    if (listed <= 0) {
      std::fprintf(stderr, "unload: cycle %d listed %d computers\n", i, listed);
      return 1;
    }
    // The C library's helpers of asynchronous lookups end by themselves once
    // idle a while; a thread of the library's would not.
    int now = Threads();
    for (int waited = 0; now != before && waited < 5000; waited += 50) {
      usleep(50 * 1000);
      now = Threads();
    }
    std::string names;
    now = Threads(&names);
    if (now != before) {
      std::fprintf(stderr, "unload: %d threads after cycle %d, %d before the first:%s", now, i,
                   before, names.c_str());
      return 1;
    }
  }
  std::printf("unload: %d cycles, %d threads throughout\n", cycles, before);
  return 0;
}
