// UTF-8 for the person and the command line, UTF-16 for the library.
#pragma once

#include <cstddef>
#include <string>

#include "vereroz.h"

namespace vzc {

using WStr = std::basic_string<VZ_WCHAR>;

// Reads at most maxUnits units (a name field of a node need not hold its
// terminator when something went wrong); unpaired surrogates become U+FFFD.
std::string Utf16ToUtf8(const VZ_WCHAR* s, size_t maxUnits = static_cast<size_t>(-1));
WStr Utf8ToUtf16(const std::string& s);

// Without allocating (for secrets): answers the units written, terminator not
// counted, or SIZE_MAX when out cannot hold them and a terminator.
size_t Utf8ToUtf16Into(const char* s, size_t n, VZ_WCHAR* out, size_t cap);

// Code points, the width a terminal gives the text in the usual case.
size_t DisplayWidth(const std::string& utf8);

// One line per record: control characters as escapes.
std::string EscapeControls(const std::string& s);

#if defined(_WIN32)
std::wstring Utf8ToWide(const std::string& s);
std::string WideToUtf8(const std::wstring& s);
size_t WideToUtf8Into(const wchar_t* s, size_t n, char* out, size_t cap);
#endif

}  // namespace vzc
