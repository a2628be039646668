#include "text.h"

#if !defined(_WIN32) || defined(VZ_STANDIN)
#include "vzplatform/utf16.h"
#endif

namespace vz {
namespace {

WCHAR AsciiLower(WCHAR c) { return (c >= 'A' && c <= 'Z') ? static_cast<WCHAR>(c + 32) : c; }

// Bounded writer: keeps one unit for the terminator and drops what does not fit.
template <class C>
class Out {
 public:
  Out(C* buf, size_t cap) : buf_(buf), cap_(cap) {}
  void Put(C c) {
    if (cap_ != 0 && len_ + 1 < cap_) buf_[len_++] = c;
  }
  bool Fits(size_t n) const { return cap_ != 0 && len_ + n < cap_; }
  size_t Finish() {
    if (cap_ != 0) buf_[len_] = 0;
    return len_;
  }

 private:
  C* buf_;
  size_t cap_;
  size_t len_ = 0;
};

void PutWide(Out<char>& out, const WCHAR* s) {
  char tmp[8];
  for (; *s; ++s) {
    WCHAR one[2] = {*s, 0};
    if (*s >= 0xD800 && *s <= 0xDBFF && s[1] >= 0xDC00 && s[1] <= 0xDFFF) {
      // A surrogate pair converts as one character.
      WCHAR pair[3] = {s[0], s[1], 0};
      ++s;
      size_t n = ToNarrow(pair, tmp, sizeof tmp);
      for (size_t i = 0; i < n; ++i) out.Put(tmp[i]);
      continue;
    }
    size_t n = ToNarrow(one, tmp, sizeof tmp);
    for (size_t i = 0; i < n; ++i) out.Put(tmp[i]);
  }
}

void PutWide(Out<WCHAR>& out, const WCHAR* s) {
  for (; *s; ++s) out.Put(*s);
}

void PutNarrow(Out<char>& out, const char* s) {
  for (; *s; ++s) out.Put(*s);
}

// Narrow text in a wide message: bytes taken as Latin-1, enough for the ASCII
// texts the library formats.
void PutNarrow(Out<WCHAR>& out, const char* s) {
  for (; *s; ++s) out.Put(static_cast<WCHAR>(static_cast<unsigned char>(*s)));
}

template <class C>
void PutAscii(Out<C>& out, const char* s) {
  for (; *s; ++s) out.Put(static_cast<C>(*s));
}

template <class C>
void PutNumber(Out<C>& out, uint64_t v, unsigned base, bool upper, bool negative, bool zeroPad,
               unsigned width) {
  char digits[24];
  unsigned n = 0;
  const char* set = upper ? "0123456789ABCDEF" : "0123456789abcdef";
  do {
    digits[n++] = set[v % base];
    v /= base;
  } while (v != 0);
  unsigned total = n + (negative ? 1u : 0u);
  if (!zeroPad)
    for (unsigned i = total; i < width; ++i) out.Put(static_cast<C>(' '));
  if (negative) out.Put(static_cast<C>('-'));
  if (zeroPad)
    for (unsigned i = total; i < width; ++i) out.Put(static_cast<C>('0'));
  while (n != 0) out.Put(static_cast<C>(digits[--n]));
}

template <class C>
void PutString(Out<C>& out, const FmtArg& a) {
  if (a.wide() != nullptr)
    PutWide(out, a.wide());
  else if (a.narrow() != nullptr)
    PutNarrow(out, a.narrow());
  else
    PutAscii(out, "(null)");
}

template <class C>
void PutArg(Out<C>& out, C conv, const FmtArg& a, bool zeroPad, unsigned width) {
  auto v32 = static_cast<uint32_t>(a.integer());
  switch (conv) {
    case 'd':
    case 'i': {
      auto s = static_cast<int32_t>(v32);
      bool neg = s < 0;
      uint64_t mag =
          neg ? static_cast<uint64_t>(-static_cast<int64_t>(s)) : static_cast<uint64_t>(s);
      PutNumber(out, mag, 10, false, neg, zeroPad, width);
      break;
    }
    case 'u': PutNumber(out, v32, 10, false, false, zeroPad, width); break;
    case 'x': PutNumber(out, v32, 16, false, false, zeroPad, width); break;
    case 'X': PutNumber(out, v32, 16, true, false, zeroPad, width); break;
    case 'p':
      PutNumber(out, static_cast<uint64_t>(static_cast<uintptr_t>(a.integer())), 16, true, false,
                true, sizeof(void*) * 2);
      break;
    case 'c': out.Put(static_cast<C>(v32)); break;
    default: PutString(out, a); break;
  }
}

template <class C>
size_t Format(C* buf, size_t cap, const C* fmt, std::initializer_list<FmtArg> args) {
  Out<C> out(buf, cap);
  auto next = args.begin();
  if (fmt == nullptr) return out.Finish();
  for (const C* p = fmt; *p; ++p) {
    if (*p != '%') {
      out.Put(*p);
      continue;
    }
    ++p;
    if (*p == '%') {
      out.Put(*p);
      continue;
    }
    bool zeroPad = false;
    unsigned width = 0;
    if (*p == '0') {
      zeroPad = true;
      ++p;
    }
    while (*p >= '0' && *p <= '9') width = width * 10 + static_cast<unsigned>(*p++ - '0');
    while (*p == 'l' || *p == 'h') ++p;
    if (*p == 0) break;
    C conv = *p;
    bool known = conv == 'd' || conv == 'i' || conv == 'u' || conv == 'x' || conv == 'X' ||
                 conv == 'p' || conv == 'c' || conv == 's' || conv == 'S';
    if (!known) {
      out.Put('%');
      out.Put(conv);
      continue;
    }
    if (next == args.end()) {
      PutAscii(out, "(missing)");
      continue;
    }
    PutArg(out, conv, *next++, zeroPad, width);
  }
  return out.Finish();
}

}  // namespace

size_t WLen(const WCHAR* s) {
  size_t n = 0;
  if (s != nullptr)
    while (s[n] != 0) ++n;
  return n;
}

bool WCopy(WCHAR* dst, size_t cap, const WCHAR* src) {
  if (cap == 0) return false;
  size_t i = 0;
  for (; src != nullptr && src[i] != 0; ++i) {
    if (i + 1 >= cap) {
      dst[i] = 0;
      return false;
    }
    dst[i] = src[i];
  }
  dst[i] = 0;
  return true;
}

bool WAppend(WCHAR* dst, size_t cap, const WCHAR* src) {
  size_t len = WLen(dst);
  if (len >= cap) return false;
  return WCopy(dst + len, cap - len, src);
}

bool WStartsWithNoCase(const WCHAR* s, const char* asciiPrefix) {
  if (s == nullptr) return false;
  for (size_t i = 0; asciiPrefix[i] != 0; ++i) {
    if (s[i] == 0) return false;
    if (AsciiLower(s[i]) != AsciiLower(static_cast<WCHAR>(asciiPrefix[i]))) return false;
  }
  return true;
}

bool WEqualsNoCase(const WCHAR* s, const char* ascii) {
  if (s == nullptr) return false;
  size_t i = 0;
  for (; ascii[i] != 0; ++i)
    if (s[i] == 0 || AsciiLower(s[i]) != AsciiLower(static_cast<WCHAR>(ascii[i]))) return false;
  return s[i] == 0;
}

bool WEqualsNoCase(const WCHAR* a, const WCHAR* b) {
  if (a == nullptr || b == nullptr) return false;
  size_t i = 0;
  for (; a[i] != 0 && b[i] != 0; ++i)
    if (AsciiLower(a[i]) != AsciiLower(b[i])) return false;
  return a[i] == b[i];
}

#if defined(_WIN32) && !defined(VZ_STANDIN)
size_t ToNarrow(const WCHAR* src, char* dst, size_t cap) {
  if (cap == 0) return 0;
  dst[0] = 0;
  if (src == nullptr) return 0;
  int n = WideCharToMultiByte(CP_ACP, 0, src, -1, dst, static_cast<int>(cap), nullptr, nullptr);
  if (n > 0) return static_cast<size_t>(n - 1);
  // Too long for the buffer: convert what fits.
  size_t len = WLen(src);
  while (len > 0) {
    --len;
    n = WideCharToMultiByte(CP_ACP, 0, src, static_cast<int>(len), dst, static_cast<int>(cap - 1),
                            nullptr, nullptr);
    if (n > 0) {
      dst[n] = 0;
      return static_cast<size_t>(n);
    }
  }
  return 0;
}
#else
// The stand-in's ANSI code page is UTF-8; a character that does not fit whole
// ends the text.
size_t ToNarrow(const WCHAR* src, char* dst, size_t cap) {
  Out<char> out(dst, cap);
  size_t units = WLen(src);
  for (size_t i = 0; i < units;) {
    char one[4];
    size_t n = vzplat::utf::Put8(vzplat::utf::Next16(src, units, i), one);
    if (!out.Fits(n)) break;
    for (size_t k = 0; k < n; ++k) out.Put(one[k]);
  }
  return out.Finish();
}
#endif

size_t FormatA(char* buf, size_t cap, const char* fmt, std::initializer_list<FmtArg> args) {
  return Format<char>(buf, cap, fmt, args);
}

size_t FormatW(WCHAR* buf, size_t cap, const WCHAR* fmt, std::initializer_list<FmtArg> args) {
  return Format<WCHAR>(buf, cap, fmt, args);
}

}  // namespace vz
