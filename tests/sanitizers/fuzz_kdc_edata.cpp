// The status a KDC's refusal carries in its e-data, read from any bytes: the
// reader answers or refuses, never reads past the input.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "live/krb/kdc_edata.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // A copy of exactly the input's size, so that a read past it is seen.
  std::vector<unsigned char> bytes(data, data + size);
  uint32_t status = 0x5a5a5a5a;
  if (!vzplat::live::KdcStatusOf(bytes.data(), bytes.size(), &status) && status != 0x5a5a5a5a)
    std::abort();  // a refusal leaves the status as it was
  return 0;
}
