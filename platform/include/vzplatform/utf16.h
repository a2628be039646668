// UTF-16 <-> UTF-8: the one conversion of the platform, the library's text
// helpers over the stand-in, the event log and the console. Any code unit
// type of at least 16 bits; malformed input (a lone surrogate, a stray,
// truncated or overlong UTF-8 sequence) becomes U+FFFD. The steps allocate
// nothing, for the library's fixed buffers; the string forms build strings.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace vzplat::utf {

constexpr uint32_t kReplacement = 0xFFFD;

// The code point at s[i] of n units; advances i past it.
template <class C>
uint32_t Next16(const C* s, size_t n, size_t& i) {
  uint32_t u = static_cast<uint16_t>(s[i++]);
  if (u >= 0xD800 && u <= 0xDBFF && i < n) {
    uint32_t lo = static_cast<uint16_t>(s[i]);
    if (lo >= 0xDC00 && lo <= 0xDFFF) {
      ++i;
      return 0x10000 + ((u - 0xD800) << 10) + (lo - 0xDC00);
    }
  }
  return u >= 0xD800 && u <= 0xDFFF ? kReplacement : u;
}

// The code point at s[i] of n bytes; advances i past it.
inline uint32_t Next8(const char* s, size_t n, size_t& i) {
  auto b = [&](size_t k) { return static_cast<uint8_t>(s[k]); };
  uint8_t c = b(i++);
  if (c < 0x80) return c;
  int more = c >= 0xF5 ? -1 : c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : c >= 0xC2 ? 1 : -1;
  if (more < 0 || i + static_cast<size_t>(more) > n) return kReplacement;
  uint32_t cp = c & (0x3F >> more);
  for (int k = 0; k < more; ++k) {
    if ((b(i) & 0xC0) != 0x80) return kReplacement;
    cp = (cp << 6) | (b(i++) & 0x3F);
  }
  if ((more == 2 && cp < 0x800) || (more == 3 && (cp < 0x10000 || cp > 0x10FFFF)) ||
      (cp >= 0xD800 && cp <= 0xDFFF))
    return kReplacement;
  return cp;
}

// Writes cp as UTF-8 into out (room for 4); answers the bytes written.
inline size_t Put8(uint32_t cp, char* out) {
  if (cp < 0x80) {
    out[0] = static_cast<char>(cp);
    return 1;
  }
  if (cp < 0x800) {
    out[0] = static_cast<char>(0xC0 | (cp >> 6));
    out[1] = static_cast<char>(0x80 | (cp & 0x3F));
    return 2;
  }
  if (cp < 0x10000) {
    out[0] = static_cast<char>(0xE0 | (cp >> 12));
    out[1] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out[2] = static_cast<char>(0x80 | (cp & 0x3F));
    return 3;
  }
  out[0] = static_cast<char>(0xF0 | (cp >> 18));
  out[1] = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
  out[2] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
  out[3] = static_cast<char>(0x80 | (cp & 0x3F));
  return 4;
}

// Writes cp as UTF-16 into out (room for 2); answers the units written.
template <class C>
size_t Put16(uint32_t cp, C* out) {
  if (cp < 0x10000) {
    out[0] = static_cast<C>(cp);
    return 1;
  }
  out[0] = static_cast<C>(0xD800 + ((cp - 0x10000) >> 10));
  out[1] = static_cast<C>(0xDC00 + ((cp - 0x10000) & 0x3FF));
  return 2;
}

// The string forms size their result once (a unit is at most three bytes,
// a byte at most one unit) and write into it.
template <class C>
std::string ToUtf8(const C* s, size_t units) {
  std::string out(units * 3, '\0');
  size_t w = 0;
  for (size_t i = 0; i < units;) w += Put8(Next16(s, units, i), &out[w]);
  out.resize(w);
  return out;
}

// Up to the terminator; null gives the empty string.
template <class C>
std::string ToUtf8(const C* s) {
  size_t n = 0;
  if (s != nullptr)
    while (s[n] != 0) ++n;
  return ToUtf8(s, n);
}

template <class C>
std::basic_string<C> FromUtf8(const char* s, size_t bytes) {
  std::basic_string<C> out(bytes, C(0));
  size_t w = 0;
  for (size_t i = 0; i < bytes;) w += Put16(Next8(s, bytes, i), &out[w]);
  out.resize(w);
  return out;
}

template <class C>
std::basic_string<C> FromUtf8(const std::string& s) {
  return FromUtf8<C>(s.data(), s.size());
}

}  // namespace vzplat::utf
