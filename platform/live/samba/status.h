// Log-on refusals as libsmbclient reports them: the library names the
// server's NTSTATUS only by its descriptive text, which Samba's error table
// gives for each status.
#pragma once

#include <cstdint>
#include <string>

namespace vzplat::live {

// The Win32 code of the refusal whose descriptive text this is; 0 when the
// text names none of the log-on refusals. The texts are Samba's: this loads
// its module, which StatusToWin32 never does.
uint32_t RefusalToWin32(const std::string& text);

// The Win32 code of a log-on refusal's NTSTATUS; 0 for any other status.
uint32_t StatusToWin32(uint32_t status);

}  // namespace vzplat::live
