// UTF-16 <-> UTF-8 for any 16-bit code unit type; a lone surrogate becomes
// U+FFFD. Header-only, shared by the event log, the platform and the tests.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace vantrel {

// The lead byte tells the sequence length and each later byte carries six bits: U+20AC takes the
// three-byte branch and becomes E2 82 AC.
inline void AppendUtf8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

template <class C>
std::string Utf16ToUtf8(const C* s, size_t units) {
  std::string out;
  for (size_t i = 0; i < units; ++i) {
    uint32_t cp = static_cast<uint16_t>(s[i]);
    // Zero past the end is no low surrogate, so a high surrogate in last place becomes U+FFFD.
    uint32_t next = i + 1 < units ? static_cast<uint16_t>(s[i + 1]) : 0;
    if (cp >= 0xD800 && cp <= 0xDBFF && next >= 0xDC00 && next <= 0xDFFF) {
      // Each half carries ten bits: D83D DE00 gives 0x10000 + 0xF400 + 0x200 = U+1F600.
      cp = 0x10000 + ((cp - 0xD800) << 10) + (next - 0xDC00);
      ++i;
    } else if (cp >= 0xD800 && cp <= 0xDFFF) {
      cp = 0xFFFD;
    }
    AppendUtf8(out, cp);
  }
  return out;
}

// Takes zero-terminated text; a null pointer counts as length 0 and gives an empty string.
template <class C>
std::string Utf16ToUtf8(const C* s) {
  size_t n = 0;
  if (s != nullptr)
    while (s[n] != 0) ++n;
  return Utf16ToUtf8(s, n);
}

template <class C>
std::basic_string<C> Utf8ToUtf16(const std::string& utf8) {
  std::basic_string<C> out;
  for (size_t i = 0; i < utf8.size();) {
    auto c = static_cast<unsigned char>(utf8[i]);
    size_t extra = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : c >= 0xC0 ? 1 : 0;
    // Strips the length marker from the lead byte: with two bytes to follow the mask is 0x0F, so
    // E2 leaves 2.
    uint32_t cp = extra != 0 ? (c & (0x3Fu >> extra)) : c;
    ++i;
    // Stops at the end of the text, so a sequence cut short is never read past it.
    for (size_t k = 0; k < extra && i < utf8.size(); ++k, ++i)
      cp = (cp << 6) | (static_cast<unsigned char>(utf8[i]) & 0x3F);
    if (cp >= 0x10000) {
      // Reverses the pairing above: U+1F600 leaves 0xF600, which splits into D83D and DE00.
      cp -= 0x10000;
      out += static_cast<C>(0xD800 + (cp >> 10));
      out += static_cast<C>(0xDC00 + (cp & 0x3FF));
    } else {
      out += static_cast<C>(cp);
    }
  }
  return out;
}

}  // namespace vantrel
