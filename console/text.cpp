#include "text.h"

#include <cstdint>

#include "utf16.h"

namespace vzc {

namespace {

// Decodes one code point from UTF-16 at s[i]; advances i.
template <typename Unit>
uint32_t NextFrom16(const Unit* s, size_t n, size_t& i) {
  uint32_t u = static_cast<uint16_t>(s[i++]);
  if (u >= 0xD800 && u <= 0xDBFF && i < n) {
    uint32_t lo = static_cast<uint16_t>(s[i]);
    if (lo >= 0xDC00 && lo <= 0xDFFF) {
      ++i;
      return 0x10000 + ((u - 0xD800) << 10) + (lo - 0xDC00);
    }
  }
  if (u >= 0xD800 && u <= 0xDFFF) return 0xFFFD;
  return u;
}

// Decodes one code point from UTF-8 at s[i]; malformed bytes give U+FFFD.
uint32_t NextFrom8(const char* s, size_t n, size_t& i) {
  auto b = [&](size_t k) { return static_cast<uint8_t>(s[k]); };
  uint8_t c = b(i++);
  if (c < 0x80) return c;
  int more = c >= 0xF5 ? -1 : c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : c >= 0xC2 ? 1 : -1;
  if (more < 0 || i + static_cast<size_t>(more) > n) return 0xFFFD;
  uint32_t cp = c & (0x3F >> more);
  for (int k = 0; k < more; ++k) {
    if ((b(i) & 0xC0) != 0x80) return 0xFFFD;
    cp = (cp << 6) | (b(i++) & 0x3F);
  }
  if ((more == 2 && cp < 0x800) || (more == 3 && (cp < 0x10000 || cp > 0x10FFFF)) ||
      (cp >= 0xD800 && cp <= 0xDFFF))
    return 0xFFFD;
  return cp;
}

void Put8(std::string& out, uint32_t cp) { vantrel::AppendUtf8(out, cp); }

template <typename Unit>
std::string To8(const Unit* s, size_t n) {
  std::string out;
  for (size_t i = 0; i < n;) Put8(out, NextFrom16(s, n, i));
  return out;
}

template <typename Unit>
std::basic_string<Unit> To16(const std::string& s) {
  std::basic_string<Unit> out;
  for (size_t i = 0; i < s.size();) {
    uint32_t cp = NextFrom8(s.data(), s.size(), i);
    if (cp >= 0x10000) {
      out += static_cast<Unit>(0xD800 + ((cp - 0x10000) >> 10));
      out += static_cast<Unit>(0xDC00 + ((cp - 0x10000) & 0x3FF));
    } else {
      out += static_cast<Unit>(cp);
    }
  }
  return out;
}

}  // namespace

std::string Utf16ToUtf8(const VZ_WCHAR* s, size_t maxUnits) {
  if (s == nullptr) return std::string();
  size_t n = 0;
  while (n < maxUnits && s[n] != 0) ++n;
  return To8(s, n);
}

WStr Utf8ToUtf16(const std::string& s) { return To16<VZ_WCHAR>(s); }

size_t Utf8ToUtf16Into(const char* s, size_t n, VZ_WCHAR* out, size_t cap) {
  size_t k = 0;
  for (size_t i = 0; i < n;) {
    uint32_t cp = NextFrom8(s, n, i);
    size_t need = cp >= 0x10000 ? 2 : 1;
    if (k + need + 1 > cap) return static_cast<size_t>(-1);
    if (cp >= 0x10000) {
      out[k++] = static_cast<VZ_WCHAR>(0xD800 + ((cp - 0x10000) >> 10));
      out[k++] = static_cast<VZ_WCHAR>(0xDC00 + ((cp - 0x10000) & 0x3FF));
    } else {
      out[k++] = static_cast<VZ_WCHAR>(cp);
    }
  }
  if (cap == 0) return static_cast<size_t>(-1);
  out[k] = 0;
  return k;
}

size_t DisplayWidth(const std::string& utf8) {
  size_t w = 0;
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
std::wstring Utf8ToWide(const std::string& s) { return To16<wchar_t>(s); }
std::string WideToUtf8(const std::wstring& s) { return To8(s.data(), s.size()); }

size_t WideToUtf8Into(const wchar_t* s, size_t n, char* out, size_t cap) {
  size_t k = 0;
  for (size_t i = 0; i < n;) {
    std::string one;
    Put8(one, NextFrom16(s, n, i));
    if (k + one.size() > cap) break;
    for (char c : one) out[k++] = c;
  }
  return k;
}
#endif

}  // namespace vzc
