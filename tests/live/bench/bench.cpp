// Times the directory exports over a whole domain against their floors, in
// one run (not a test): (a) the container walk against one subtree read in
// one answer with the same log-on, and against its calls' requests one after
// the other; (b) the computers of every container the walk lists, with the
// listing's lookups overlapped and one after the other, against the same
// requests and lookups straight through the libraries; (c) eight threads
// doing (b) at once. Ends with "ratio NAME: VALUE" lines.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "bench/floor.h"
#include "bench/timing.h"
#include "live/live.h"
#include "support/sim.h"
#include "vereroz.h"
#include "vzplatform/control.h"

using bench::Best;
using bench::BestInTurn;
using bench::kRuns;
using vztest::U8;
using vztest::W;

namespace {

// The DN a path of the walk names ("\/" in it is "/").
std::string DnOf(const std::string& path) {
  size_t server = path.find('/', 7);  // past "LDAP://"
  std::string dn;
  for (size_t i = server == std::string::npos ? 7 : server + 1; i < path.size(); ++i) {
    if (path[i] == '\\' && i + 1 < path.size() && path[i + 1] == '/') ++i;
    dn += path[i];
  }
  return dn;
}

std::vector<std::string> DnsOf(const std::vector<std::string>& paths) {
  std::vector<std::string> dns;
  for (const auto& p : paths) dns.push_back(DnOf(p));
  return dns;
}

void Collect(const OBJECTINFO_LIST* n, std::vector<std::string>* paths) {
  for (; n != nullptr; n = n->pNext) {
    paths->push_back(U8(n->wszADsPath));
    Collect(n->pChildList, paths);
  }
}

// The computers of every path, one call each: "name address" lines, or empty
// when a call failed.
std::string Sweep(const std::vector<std::string>& paths, size_t* computers) {
  std::string out;
  *computers = 0;
  for (const auto& p : paths) {
    COMPUTERINFO_LIST* list = nullptr;
    VEREROZ_STATUS status = 99;
    if (!GetAllComputersForObject(W(p).c_str(), &list, &status)) {
      std::fprintf(stderr, "computer listing of %s failed, status %u\n", p.c_str(), status);
      return std::string();
    }
    for (auto* n = list; n != nullptr; n = n->pNext) {
      out += U8(n->wszComputerName) + " " + std::to_string(n->dwIPAddress) + "\n";
      ++*computers;
    }
    DeleteComputerList(&list);
  }
  return out;
}

struct Lab {
  std::string domain, dc, principal, secret, base;
};

const char* const kWalkAttrs[] = {"name", "objectClass", "distinguishedName", "objectGUID",
                                  nullptr};
const std::function<void(const std::vector<std::string>&)> kNothing =
    [](const std::vector<std::string>&) {};

// (a) The container walk against one log-on with the password (as the
// walk's) and one subtree read in one answer, and against the same log-on
// and the one-level search of every container the walk lists, as the
// library asks it, one after the other. The walk's paths in *paths; the
// ratios printed; false on a failure.
bool TimeWalk(const Lab& lab, std::vector<std::string>* paths) {
  auto user = W(lab.principal), password = W(lab.secret);
  long walkTrips = 0;
  bool walked = true;
  auto walkOnce = [&] {
    long trips = vzplat::live::RoundTrips();
    OBJECTINFO_LIST* tree = nullptr;
    VEREROZ_STATUS status = 99;
    walked = walked && GetAllContainerObjectsForDomain(W(lab.domain).c_str(), user.c_str(),
                                                       password.c_str(), &tree, &status);
    walkTrips = vzplat::live::RoundTrips() - trips;
    paths->clear();
    Collect(tree, paths);
    if (tree != nullptr) DeletObjectInfoList(tree);
  };
  walkOnce();
  const std::vector<std::string> dns = DnsOf(*paths);
  size_t entries = 0;
  long listed = 0;
  auto t = BestInTurn({walkOnce,
                       [&] {
                         bench::Connection c(lab.dc, lab.principal, lab.secret);
                         entries = c.SubtreeRead(lab.base, "(objectClass=*)", kWalkAttrs).size();
                       },
                       [&] {
                         bench::Connection c(lab.dc, lab.principal, lab.secret);
                         listed = c.PerCall(dns, false, "(objectClass=*)", kNothing);
                       }});
  if (!walked || entries == 0 || listed < 0) {
    std::fprintf(stderr, "container walk or its floor failed\n");
    return false;
  }
  std::printf(
      "domain: %zu entries; walk: %.3f s, %zu containers, %ld round trips; "
      "log-on + subtree read in one answer: %.3f s; log-on + %zu one-level searches: %.3f s "
      "(%ld entries)\n",
      entries, t[0], paths->size(), walkTrips, t[1], dns.size(), t[2], listed);
  std::printf("ratio walk/read-with-log-on: %.2f\n", t[0] / t[1]);
  std::printf("ratio walk/per-call: %.2f\n", t[0] / t[2]);
  return true;
}

// (b) The computers of every path: the listing's lookups overlapped (the
// library's way), then one after the other (VZ_PLATFORM_LOOKAHEAD=0),
// against the same requests per container (its entry read and the one-level
// search for computers, sent together on one connection) with the lookups
// made the same two ways; and where the time goes. One sweep's answers in
// *one; the time of a sweep returned, 0 on a failure.
double TimeSweep(const Lab& lab, const std::vector<std::string>& paths, std::string* one) {
  const std::vector<std::string> dns = DnsOf(paths);
  bench::Overlapped overlapped(8);
  std::vector<std::vector<std::string>> batches;  // each listing's computers
  bench::Connection(lab.dc).PerCall(
      dns, true, "(objectClass=computer)",
      [&](const std::vector<std::string>& names) { batches.push_back(names); });
  size_t computers = 0;
  std::string sequential;
  int resolved[3] = {0, 0, 0};
  auto perCall = [&](bool overlap, int* found, const char* filter = "(objectClass=computer)") {
    *found = 0;
    bench::Connection(lab.dc).PerCall(
        dns, true, filter, [&](const std::vector<std::string>& names) {
          *found += overlap ? overlapped.Lookups(names) : bench::Lookups(names);
        });
  };
  long trips = vzplat::live::RoundTrips();
  double sweepCpu = -1, floorCpu = -1;  // the calling thread's, the least of the runs
  auto t = BestInTurn(
      {[&] {
         setenv("VZ_PLATFORM_LOOKAHEAD", "1", 1);
         bench::KeepLeastThreadTime([&] { *one = Sweep(paths, &computers); }, &sweepCpu);
       },
       [&] {
         setenv("VZ_PLATFORM_LOOKAHEAD", "0", 1);
         sequential = Sweep(paths, &computers);
         unsetenv("VZ_PLATFORM_LOOKAHEAD");
       },
       [&] { bench::KeepLeastThreadTime([&] { perCall(true, &resolved[0]); }, &floorCpu); },
       [&] { perCall(false, &resolved[1]); },
       // Where the time goes: the requests alone (filtered, and as the
       // library lists), the lookups alone.
       [&] { bench::Connection(lab.dc).PerCall(dns, true, "(objectClass=computer)", kNothing); },
       [&] { bench::Connection(lab.dc).PerCall(dns, true, "(objectClass=*)", kNothing); },
       [&] {
         for (const auto& names : batches) bench::Lookups(names);
       },
       [&] {
         for (const auto& names : batches) overlapped.Lookups(names);
       },
       [&] { perCall(true, &resolved[2], "(objectClass=*)"); }});
  std::printf(
      "computers: %.3f s overlapped, %.3f s one after the other (answers %s); %zu calls (%.2f ms "
      "a call), %zu computers, %ld round trips a sweep\n",
      t[0], t[1], *one == sequential ? "alike" : "UNLIKE", paths.size(),
      1000 * t[0] / static_cast<double>(paths.size()), computers,
      (vzplat::live::RoundTrips() - trips) / (2 * kRuns));
  std::printf(
      "per-call floor: %.3f s overlapped, %.3f s one after the other (%d, %d resolved); "
      "%.3f s overlapped listing every child as the library does (%d)\n",
      t[2], t[3], resolved[0], resolved[1], t[8], resolved[2]);
  std::printf(
      "where it goes: the requests alone %.3f s (%.3f s listing every child, as the library "
      "does), the lookups alone %.3f s one after the other, %.3f s overlapped (%zu listings)\n",
      t[4], t[5], t[6], t[7], batches.size());
  double calls = static_cast<double>(std::max<size_t>(paths.size(), 1));
  std::printf(
      "the calling thread's processor time, overlapped: %.0f us a call, the floor's %.0f us\n",
      1e6 * sweepCpu / calls, 1e6 * floorCpu / calls);
  std::printf("ratio sweep/per-call: %.2f\n", t[0] / t[2]);
  std::printf("ratio sweep/per-call-listing-every-child: %.2f\n", t[0] / t[8]);
  std::printf("ratio sweep-sequential/per-call-sequential: %.2f\n", t[1] / t[3]);
  std::printf("ratio sweep/sweep-sequential: %.2f\n", t[0] / t[1]);
  bool ok = (!one->empty() || paths.empty()) && *one == sequential;
  return ok ? t[0] : 0;
}

// (c) Eight threads sweeping at once: the sweeps whose answers differ from one's.
int TimeEight(const std::vector<std::string>& paths, const std::string& one, double sweep) {
  int unlike = 0;
  double eight = Best([&] {
    std::vector<std::string> answers(8);
    std::vector<std::thread> threads;
    for (auto& a : answers)
      threads.emplace_back([&] {
        size_t n = 0;
        a = Sweep(paths, &n);
      });
    for (auto& t : threads) t.join();
    for (const auto& a : answers) unlike += a == one ? 0 : 1;
  });
  std::printf("eight sweeps at once: %.3f s; answers unlike one thread's: %d\n", eight, unlike);
  std::printf("ratio eight-sweeps/sweep: %.2f\n", eight / sweep);
  return unlike;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5) {
    std::fprintf(stderr, "usage: %s DOMAIN CONTROLLER USER PASSWORD\n", argv[0]);
    return 2;
  }
  setenv("VZ_PLATFORM_BACKEND", "live", 0);
  Lab lab{argv[1], argv[2], argv[3], argv[4], ""};
  for (size_t i = 0; i <= lab.domain.size();) {
    size_t dot = lab.domain.find('.', i);
    if (dot == std::string::npos) dot = lab.domain.size();
    lab.base += (lab.base.empty() ? "DC=" : ",DC=") + lab.domain.substr(i, dot - i);
    i = dot + 1;
  }
  // Warm both sides once (the service ticket, the server's caches).
  bench::Connection(lab.dc).SubtreeRead(lab.base, "(objectClass=*)", kWalkAttrs);
  std::vector<std::string> paths;
  if (!TimeWalk(lab, &paths)) return 1;
  std::string one;
  double sweep = TimeSweep(lab, paths, &one);
  if (sweep == 0) return 1;
  int unlike = TimeEight(paths, one, sweep);
  vzplat::live::CloseIdleConnections();
  return unlike == 0 && vzplat::live::Connections().open == 0 ? 0 : 1;
}
