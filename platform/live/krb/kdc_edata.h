// The NTSTATUS a Windows-style KDC puts in a refusal's e-data: a METHOD-DATA
// (a sequence of PA-DATA) whose PA-PW-SALT entry holds, in place of a salt,
// twelve bytes: the status (little-endian) and two reserved words.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vzplat::live {

// The status carried in e-data; false when it holds none or is not
// well-formed DER (every length is checked against what remains).
bool KdcStatusOf(const unsigned char* data, size_t size, uint32_t* status);

}  // namespace vzplat::live
