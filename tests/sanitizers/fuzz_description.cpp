// Fuzz target: a network description as the simulation reads it. A
// description is refused with a reason or served; a served one must answer
// every export and take back everything it handed out.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "tour.h"
#include "vzplatform/control.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  std::string error;
  if (!vzplat::LoadNetworkJson(text, &error)) {
    if (error.empty()) {
      std::fprintf(stderr, "a description was refused without a reason\n");
      std::abort();
    }
    return 0;
  }
  vzcheck::Tour();
  vzcheck::DemandBalanced("the exports over a fuzzed description");
  return 0;
}
