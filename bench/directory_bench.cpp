// Walks simulated directories of 10,000 and 100,000 objects through the
// container and computer exports and prints the load time, objects per second
// and the peak resident memory. The cost per object should stay flat as the
// size grows. "directory_bench containers|computers N" runs one case of about
// N objects in this process, for a measurement from outside (/usr/bin/time).
#include <malloc.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "vereroz.h"
#include "vzplatform/control.h"
#include "winapi.h"

namespace {

std::basic_string<WCHAR> W(const std::string& s) {
  return std::basic_string<WCHAR>(s.begin(), s.end());
}

// What the heap holds now (glibc): the description's text and the model.
long HeapKiB() {
  struct mallinfo2 m = mallinfo2();
  return static_cast<long>((m.uordblks + m.hblkhd) >> 10);
}

// On Linux ru_maxrss is in KiB and is a high-water mark: it doesn't fall when memory is freed, so
// it covers building and loading the JSON as well as the walk.
long PeakKiB() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss;
}

// `groups` containers of `width` organisational units each; every tenth unit
// holds a group that holds a container (listed through the subtree test).
std::string Containers(int groups, int width, int* objects) {
  // Made in place, so that the process holds the description about once
  // before it is loaded.
  std::string j;
  j.reserve(static_cast<size_t>(groups) * width * 64 + 512);
  j += R"({"directory": {"domains": [{"dns": "big.example", "children": [
    {"class": "user", "name": "Admin"})";
  *objects = 1;
  for (int g = 0; g < groups; ++g) {
    j += R"(, {"class": "container", "name": "C)" + std::to_string(g) + R"(", "children": [)";
    ++*objects;
    for (int i = 0; i < width; ++i) {
      std::string name = "U" + std::to_string(g) + "-" + std::to_string(i);
      j += (i == 0 ? "" : ",") + std::string(R"({"class": "organizationalUnit", "name": ")") +
           name + "\"";
      ++*objects;
      if (i % 10 == 0) {
        j +=
            R"(, "children": [{"class": "group", "name": "G", "children": [{"class": "container", "name": "X"}]}])";
        *objects += 2;
      }
      j += "}";
    }
    j += "]}";
  }
  j += R"(]}]}, "accounts": {"domains": [{"name": "BIG", "dns": "big.example"}],
    "users": [{"name": "Admin", "domain": "BIG", "password": "pw"}]}})";
  return j;
}

// One unit holding `count` computers, each with an address.
std::string Computers(int count) {
  std::string j;
  j.reserve(static_cast<size_t>(count) * 100 + 256);
  j += R"({"directory": {"domains": [{"dns": "big.example", "children": [
    {"class": "organizationalUnit", "name": "Farm", "children": [)";
  for (int i = 0; i < count; ++i)
    j += (i == 0 ? "" : ",") + std::string(R"({"class": "computer", "name": "PC)") +
         std::to_string(i) + "\"}";
  j += R"(]}]}]}, "hosts": {"hosts": [)";
  for (int i = 0; i < count; ++i)
    j += (i == 0 ? "" : ",") + std::string(R"({"name": "PC)") + std::to_string(i) +
         R"(", "addresses": ["10.)" + std::to_string((i >> 16) & 255) + "." +
         std::to_string((i >> 8) & 255) + "." + std::to_string(i & 255) + "\"]}";
  j += "]}}";
  return j;
}

double Seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

bool Load(const std::string& json, int objects) {
  std::string error;
  long before = PeakKiB();
  auto start = std::chrono::steady_clock::now();
  bool ok = vzplat::LoadNetworkJson(json, &error);
  double load = Seconds(start);
  if (!ok) {
    std::fprintf(stderr, "cannot load: %s\n", error.c_str());
    return false;
  }
  std::printf(
      "load       %7d objects from %zu bytes: %.3f s = %.2f us an object, peak %ld KiB (%ld "
      "before), heap %ld KiB\n",
      objects, json.size(), load, load * 1e6 / objects, PeakKiB(), before, HeapKiB());
  return true;
}

void BenchContainers(int groups, int width) {
  int objects = 0;
  std::string description = Containers(groups, width, &objects);
  if (!Load(description, objects)) return;
  auto d = W("big.example"), u = W("Admin"), p = W("pw");
  OBJECTINFO_LIST* list = nullptr;
  VEREROZ_STATUS status = 0;
  auto start = std::chrono::steady_clock::now();
  bool ok = GetAllContainerObjectsForDomain(d.c_str(), u.c_str(), p.c_str(), &list, &status);
  double walk = Seconds(start);
  start = std::chrono::steady_clock::now();
  if (ok) DeletObjectInfoList(list);
  double release = Seconds(start);
  std::printf(
      "containers %7d objects (%d x %d wide): %s, walk %.3f s = %9.0f objects/s, release %.3f s, "
      "peak %ld KiB\n",
      objects, groups, width, ok ? "ok" : "FAILED", walk, objects / walk, release, PeakKiB());
}

void BenchComputers(int count) {
  if (!Load(Computers(count), count)) return;
  auto d = W("LDAP://OU=Farm,DC=big,DC=example");
  COMPUTERINFO_LIST* list = nullptr;
  VEREROZ_STATUS status = 0;
  auto start = std::chrono::steady_clock::now();
  bool ok = GetAllComputersForObject(d.c_str(), &list, &status);
  double walk = Seconds(start);
  int listed = 0;
  for (COMPUTERINFO_LIST* n = list; n != nullptr; n = n->pNext) ++listed;
  DeleteComputerList(&list);
  std::printf(
      "computers  %7d objects (1 x %d wide): %s (%d listed), walk %.3f s = %9.0f objects/s, peak "
      "%ld KiB\n",
      count, count, ok ? "ok" : "FAILED", listed, walk, count / walk, PeakKiB());
}

// Each case in a process of its own, so that its peak memory is its own.
template <class F>
void Isolated(F&& run) {
  // Text still buffered at the fork would be copied into the child and printed twice.
  std::fflush(stdout);
  pid_t child = fork();
  if (child == 0) {
    run();
    // _exit skips the usual flush of stdio, so without this the child's result line could be lost.
    std::fflush(stdout);
    _exit(0);
  }
  int status = 0;
  // Waiting here runs the cases one after another, so they don't compete for processor time or
  // memory.
  if (child > 0) waitpid(child, &status, 0);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3) {
    int n = std::atoi(argv[2]);
    std::string shape = argv[1];
    if (shape == "containers" && n >= 12001)
      BenchContainers(n / 12001, 10000);
    else if (shape == "computers" && n > 0)
      BenchComputers(n);
    else
      return 2;
    return 0;
  }
  Isolated([] { BenchContainers(1, 10000); });
  Isolated([] { BenchContainers(10, 10000); });
  Isolated([] { BenchComputers(10000); });
  Isolated([] { BenchComputers(100000); });
  return 0;
}
