// One record as one line of text.
#pragma once

#include <chrono>
#include <string>

#include "vantrel.h"

namespace vantrel {

std::string Utf8(const VT_WCHAR* s);

// "2026-12-22T17:30:00.123Z [tid] INFO vereroz EnumDomains vereroz.cpp:42 message\n";
// line breaks inside the message are kept as the escapes \r and \n.
std::string FormatLine(const VantrelRecord& rec, std::chrono::system_clock::time_point when,
                       uint64_t thread);

}  // namespace vantrel
