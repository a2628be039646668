// srvsvc answers from any bytes: a bind's acknowledgement, a response
// fragment and, where the fragment is taken, the description in its stub.
// Each reader answers or refuses with a reason, and never reads past the input.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "live/samba/server_info.h"

namespace {

void Refused(bool ok, const std::string& why) {
  if (!ok && why.empty()) std::abort();  // every refusal says why
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vzplat::live;
  const std::string pdu(reinterpret_cast<const char*>(data), size);
  std::string why;
  Refused(BindAccepted(pdu, 1, &why), why);

  std::string stub;
  bool last = false;
  why.clear();
  bool taken = TakeResponseFragment(pdu, 2, &stub, &last, &why);
  Refused(taken, why);
  for (const std::string& s : {taken ? stub : std::string(), pdu}) {
    ServiceInfo info;
    why.clear();
    Refused(ReadServerInfo101(s, &info, &why), why);
  }
  return 0;
}
