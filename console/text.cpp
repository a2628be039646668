/*
 * Converts text between UTF-8 and UTF-16 and prepares it for one-line output. The string versions
 * allocate, while the Into versions write to the caller's buffer one code point at a time.
 */
#include "text.h"

#include <cstdint>

#include "vzplatform/utf16.h"

namespace vzc {

namespace utf = vzplat::utf;

std::string Utf16ToUtf8(const VZ_WCHAR* s, size_t maxUnits) {
  if (s == nullptr) return std::string();
  // The bound is tested before the unit is read, so a field without a terminator is never read
  // past maxUnits.
  size_t n = 0;
  while (n < maxUnits && s[n] != 0) ++n;
  return utf::ToUtf8(s, n);
}

WStr Utf8ToUtf16(const std::string& s) { return utf::FromUtf8<VZ_WCHAR>(s); }

size_t Utf8ToUtf16Into(const char* s, size_t n, VZ_WCHAR* out, size_t cap) {
  size_t k = 0;
  for (size_t i = 0; i < n;) {
    VZ_WCHAR two[2];
    size_t need = utf::Put16(utf::Next8(s, n, i), two);
    // The extra unit keeps room for the terminator: with cap 3, "ab" fits and "abc" is refused. On
    // refusal out may already hold the earlier units, unterminated.
    if (k + need + 1 > cap) return static_cast<size_t>(-1);
    for (size_t u = 0; u < need; ++u) out[k++] = two[u];
  }
  if (cap == 0) return static_cast<size_t>(-1);
  out[k] = 0;
  return k;
}

size_t DisplayWidth(const std::string& utf8) {
  size_t w = 0;
  // Counts the bytes that are not UTF-8 continuation bytes: "é" is C3 A9 and counts once.
  for (unsigned char c : utf8)
    if ((c & 0xC0) != 0x80) ++w;
  return w;
}

std::string EscapeControls(const std::string& s) {
  std::string out;
  for (char c : s) {
    switch (c) {
      case '\r': out += "\\r"; break;
      case '\n': out += "\\n"; break;
      case '\t': out += "\\t"; break;
      default:
        // The cast keeps the bytes of multi-byte UTF-8 characters, negative where char is signed,
        // from passing for control characters. 0x1B becomes \x1b.
        if (static_cast<unsigned char>(c) < 0x20) {
          static const char* hex = "0123456789abcdef";
          out += "\\x";
          out += hex[(c >> 4) & 0xF];
          out += hex[c & 0xF];
        } else {
          out += c;
        }
    }
  }
  return out;
}

#if defined(_WIN32)
std::wstring Utf8ToWide(const std::string& s) { return utf::FromUtf8<wchar_t>(s); }
std::string WideToUtf8(const std::wstring& s) { return utf::ToUtf8(s.data(), s.size()); }

size_t WideToUtf8Into(const wchar_t* s, size_t n, char* out, size_t cap) {
  size_t k = 0;
  for (size_t i = 0; i < n;) {
    char one[4];
    size_t bytes = utf::Put8(utf::Next16(s, n, i), one);
    // Stops before a code point that does not fit whole, so the output never ends in half a
    // sequence: two three-byte characters with cap 5 give 3. No terminator is written.
    if (k + bytes > cap) break;
    for (size_t b = 0; b < bytes; ++b) out[k++] = one[b];
  }
  return k;
}
#endif

}  // namespace vzc
