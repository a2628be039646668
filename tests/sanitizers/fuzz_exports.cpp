// Fuzz target: the strings the exports are given, over the built-in network.
// The first byte picks the export (and, with bit 3, null places for its
// answers), the second the size of a path buffer; the
// rest is UTF-16 (little-endian) split at U+0001 into the arguments, an
// argument left out being null. Every call must answer, take back what it
// handed out (but the connection it was not asked to cancel), and keep the
// password out of every record: a password holding
// U+2603 that no other argument holds must leave that character in none.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tour.h"
#include "vantrel.h"
#include "vzplatform/control.h"
#include "winapi.h"

namespace {

constexpr VZ_WCHAR kMarker = 0x2603;
bool g_watching = false;
bool g_leaked = false;

int VANTREL_CDECL Watch(void*, const VantrelRecord* r) {
  if (!g_watching) return 0;
  for (const char* s : {r->function, r->message})
    if (s != nullptr && std::string(s).find("\xE2\x98\x83") != std::string::npos) g_leaked = true;
  for (const VT_WCHAR* w = r->wide; w != nullptr && *w != 0; ++w)
    if (static_cast<VZ_WCHAR>(*w) == kMarker) g_leaked = true;
  return 0;
}

std::vector<vzcheck::Arg> Split(const uint8_t* data, size_t size) {
  std::vector<vzcheck::Arg> args(1);
  args[0].given = size >= 2;
  for (size_t i = 0; i + 1 < size; i += 2) {
    auto unit = static_cast<VZ_WCHAR>(data[i] | (data[i + 1] << 8));
    if (unit == 1) {
      args.emplace_back();
      args.back().given = true;
    } else {
      args.back().text += unit;
    }
  }
  args.resize(4);
  return args;
}

bool Holds(const vzcheck::Arg& a) { return a.given && a.text.find(kMarker) != vzcheck::Text::npos; }

// Every export with the places it writes its answers to null, one at a time;
// none may write there or hand out anything.
void NullOutputs(unsigned which, const std::vector<vzcheck::Arg>& a, uint32_t units) {
  const VZ_WCHAR *s0 = a[0].get(), *s1 = a[1].get(), *s2 = a[2].get();
  VEREROZ_STATUS status = 0;
  COMPUTERINFO_LIST* computers = nullptr;
  OBJECTINFO_LIST* objects = nullptr;
  std::vector<VZ_WCHAR> path(units);
  switch (which) {
    case 0:
      EnumDomains(nullptr);
      NewEnumDomains(nullptr, nullptr, 1);
      EnumServers(s0, nullptr);
      FreeNetResources(nullptr);
      break;
    case 1:
      GetAllDomainControllerInForest(nullptr, nullptr);
      DeleteDomainTrustInfoList(nullptr);
      break;
    case 2: ValidateDomainUser(s0, s1, s2, nullptr); break;
    case 3:
      GetADSPathOfObject(s0, s1, s2, nullptr, units, &status);
      GetADSPathOfObject(s0, s1, s2, path.data(), units, nullptr);
      break;
    case 4:
      GetAllComputersForObject(s0, nullptr, &status);
      GetAllComputersForObject(s0, &computers, nullptr);
      DeleteComputerList(nullptr);
      break;
    default:
      GetAllContainerObjectsForDomain(s0, s1, s2, nullptr, &status);
      GetAllContainerObjectsForDomain(s0, s1, s2, &objects, nullptr);
      DeletObjectInfoList(nullptr);
      break;
  }
  if (computers != nullptr || objects != nullptr) {
    std::fprintf(stderr, "an export handed out a list without a place for its status\n");
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  std::string error;
  if (!vzplat::LoadDefaultNetwork(&error)) {
    std::fprintf(stderr, "the built-in network does not load: %s\n", error.c_str());
    std::abort();
  }
  VantrelAddSink(Watch, nullptr);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  unsigned which = (data[0] & 7u) % 6;
  uint32_t units = data[1] * 5u;
  std::vector<vzcheck::Arg> a = Split(data + 2, size - 2);
  if ((data[0] & 8u) != 0) {
    NullOutputs(which, a, units);
    vzcheck::DemandBalanced("an export given null outputs");
    return 0;
  }
  // The password is the third argument of the calls that take one.
  const vzcheck::Arg& password = which == 0 || which == 4 ? vzcheck::Arg() : a[2];
  g_watching = Holds(password) && !Holds(a[0]) && !Holds(a[1]) && !Holds(a[3]);
  g_leaked = false;
  switch (which) {
    case 0: vzcheck::Servers(a[0]); break;
    case 1:
      vzcheck::Share(a[0], a[1], a[2], a[3]);
      // The export cancels the connection its caller names, which need not
      // be the one it made.
      if (!vzplat::OpenConnections().empty()) WNetCancelConnection2W(a[3].get(), 0, TRUE);
      break;
    case 2: vzcheck::Validate(a[0], a[1], a[2]); break;
    case 3: vzcheck::Path(a[0], a[1], a[2], units); break;
    case 4: vzcheck::Computers(a[0]); break;
    default: vzcheck::Containers(a[0], a[1], a[2]); break;
  }
  g_watching = false;
  if (g_leaked) {
    std::fprintf(stderr, "a record showed the password\n");
    std::abort();
  }
  vzcheck::DemandBalanced("an export over fuzzed strings");
  return 0;
}
