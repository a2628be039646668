// A controller's ping answer from any bytes, read both as the datagram and as
// the Netlogon attribute's value alone: each reading answers or refuses with
// a reason, never reads past the input, and what it takes keeps its kind's
// rules.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "live/locate/names.h"
#include "live/locate/ping.h"

namespace {

using vzplat::live::PingAnswer;

void Check(bool taken, const std::string& why, const PingAnswer& a) {
  if (!taken) {
    if (why.empty()) std::abort();  // every refusal says why
    return;
  }
  for (const std::string* name : {&a.forest, &a.domain, &a.host})
    if (name->empty() || name->find('\0') != std::string::npos) std::abort();
  for (const std::string* site : {&a.dcSite, &a.clientSite})
    if (site->find('.') != std::string::npos) std::abort();  // one label, never a path
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  PingAnswer a;
  std::string why;
  Check(vzplat::live::ReadPingAnswer(bytes, 1, &a, &why), why, a);
  PingAnswer b;
  why.clear();
  Check(vzplat::live::ReadNetlogon(bytes, &b, &why), why, b);
  return 0;
}
