#include "text.h"

#if !defined(_WIN32) || defined(VZ_STANDIN)
#include "vzplatform/utf16.h"
#endif

namespace vz {
namespace {

// Folds only A to Z, whatever the locale; an accented letter matches only its own exact code.
WCHAR AsciiLower(WCHAR c) { return (c >= 'A' && c <= 'Z') ? static_cast<WCHAR>(c + 32) : c; }

// Bounded writer: keeps one unit for the terminator and drops what does not fit.
template <class C>
class Out {
 public:
  Out(C* buf, size_t cap) : buf_(buf), cap_(cap) {}
  void Put(C c) {
    // len_ never passes cap_ - 1, so Finish always has a place for the terminator: with cap_ 4,
    // three units are stored and the rest are dropped.
    if (cap_ != 0 && len_ + 1 < cap_) buf_[len_++] = c;
  }
  // Lets a caller test a sequence of several units before putting any of it, since Put alone could
  // cut it in the middle.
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
    // Reading s[1] stays in bounds because *s is not zero, so s[1] is at worst the terminator.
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
  // Without the inner cast, a byte such as 0xE9 would be sign-extended to 0xFFE9 where char is
  // signed.
  for (; *s; ++s) out.Put(static_cast<WCHAR>(static_cast<unsigned char>(*s)));
}

template <class C>
void PutAscii(Out<C>& out, const char* s) {
  for (; *s; ++s) out.Put(static_cast<C>(*s));
}

template <class C>
void PutNumber(Out<C>& out, uint64_t v, unsigned base, bool upper, bool negative, bool zeroPad,
               unsigned width) {
  // The longest case, a 64-bit value in decimal, takes 20 digits. They are produced lowest first
  // and put out in reverse.
  char digits[24];
  unsigned n = 0;
  const char* set = upper ? "0123456789ABCDEF" : "0123456789abcdef";
  // The body runs once even for zero, which therefore prints as "0".
  do {
    digits[n++] = set[v % base];
    v /= base;
  } while (v != 0);
  // The sign counts towards the width, and goes after spaces but before zeros: -5 in width 4 gives
  // "  -5" or "-005".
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
    // For "%08X" this takes the 0 as the flag and leaves 8 as the width, so 0x1F prints as
    // "0000001F".
    if (*p == '0') {
      zeroPad = true;
      ++p;
    }
    while (*p >= '0' && *p <= '9') width = width * 10 + static_cast<unsigned>(*p++ - '0');
    while (*p == 'l' || *p == 'h') ++p;
    // A format ending inside a conversion stops here; otherwise the loop's ++p would step past the
    // terminator.
    if (*p == 0) break;
    C conv = *p;
    bool known = conv == 'd' || conv == 'i' || conv == 'u' || conv == 'x' || conv == 'X' ||
                 conv == 'p' || conv == 'c' || conv == 's' || conv == 'S';
    // An unknown letter is echoed and uses up no argument, so later conversions keep theirs. Flags
    // and width are lost: "%5q" prints "%q".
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

// False means the text was cut or cap is 0. With cap 4, "abcd" leaves "abc" and returns false. A
// null source counts as empty and succeeds.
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

// dst must already hold terminated text, since its length is measured first. With cap 8 and "abc"
// in place, four more units fit; a longer source is cut and gives false.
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
  // The prefix matched; equal only if s ends here too.
  return s[i] == 0;
}

namespace {

// Unicode 14's simple uppercase mappings of the basic multilingual plane
// that lowercase maps back (as the system's ordinal comparison keeps them: no
// micro sign to mu, dotless i to I, long s to S, final sigma to sigma), as
// runs: every stride-th unit from first to last maps delta units away.
struct UpperRun {
  uint16_t first, last;
  uint8_t stride;
  int32_t delta;
};
const UpperRun kUpperRuns[] = {
    {0x0061, 0x007A, 1, -32},    {0x00E0, 0x00F6, 1, -32},    {0x00F8, 0x00FE, 1, -32},
    {0x00FF, 0x00FF, 1, 121},    {0x0101, 0x012F, 2, -1},     {0x0133, 0x0137, 2, -1},
    {0x013A, 0x0148, 2, -1},     {0x014B, 0x0177, 2, -1},     {0x017A, 0x017E, 2, -1},
    {0x0180, 0x0180, 1, 195},    {0x0183, 0x0185, 2, -1},     {0x0188, 0x0188, 1, -1},
    {0x018C, 0x018C, 1, -1},     {0x0192, 0x0192, 1, -1},     {0x0195, 0x0195, 1, 97},
    {0x0199, 0x0199, 1, -1},     {0x019A, 0x019A, 1, 163},    {0x019E, 0x019E, 1, 130},
    {0x01A1, 0x01A5, 2, -1},     {0x01A8, 0x01A8, 1, -1},     {0x01AD, 0x01AD, 1, -1},
    {0x01B0, 0x01B0, 1, -1},     {0x01B4, 0x01B6, 2, -1},     {0x01B9, 0x01B9, 1, -1},
    {0x01BD, 0x01BD, 1, -1},     {0x01BF, 0x01BF, 1, 56},     {0x01C6, 0x01C6, 1, -2},
    {0x01C9, 0x01C9, 1, -2},     {0x01CC, 0x01CC, 1, -2},     {0x01CE, 0x01DC, 2, -1},
    {0x01DD, 0x01DD, 1, -79},    {0x01DF, 0x01EF, 2, -1},     {0x01F3, 0x01F3, 1, -2},
    {0x01F5, 0x01F5, 1, -1},     {0x01F9, 0x021F, 2, -1},     {0x0223, 0x0233, 2, -1},
    {0x023C, 0x023C, 1, -1},     {0x023F, 0x0240, 1, 10815},  {0x0242, 0x0242, 1, -1},
    {0x0247, 0x024F, 2, -1},     {0x0250, 0x0250, 1, 10783},  {0x0251, 0x0251, 1, 10780},
    {0x0252, 0x0252, 1, 10782},  {0x0253, 0x0253, 1, -210},   {0x0254, 0x0254, 1, -206},
    {0x0256, 0x0257, 1, -205},   {0x0259, 0x0259, 1, -202},   {0x025B, 0x025B, 1, -203},
    {0x025C, 0x025C, 1, 42319},  {0x0260, 0x0260, 1, -205},   {0x0261, 0x0261, 1, 42315},
    {0x0263, 0x0263, 1, -207},   {0x0265, 0x0265, 1, 42280},  {0x0266, 0x0266, 1, 42308},
    {0x0268, 0x0268, 1, -209},   {0x0269, 0x0269, 1, -211},   {0x026A, 0x026A, 1, 42308},
    {0x026B, 0x026B, 1, 10743},  {0x026C, 0x026C, 1, 42305},  {0x026F, 0x026F, 1, -211},
    {0x0271, 0x0271, 1, 10749},  {0x0272, 0x0272, 1, -213},   {0x0275, 0x0275, 1, -214},
    {0x027D, 0x027D, 1, 10727},  {0x0280, 0x0280, 1, -218},   {0x0282, 0x0282, 1, 42307},
    {0x0283, 0x0283, 1, -218},   {0x0287, 0x0287, 1, 42282},  {0x0288, 0x0288, 1, -218},
    {0x0289, 0x0289, 1, -69},    {0x028A, 0x028B, 1, -217},   {0x028C, 0x028C, 1, -71},
    {0x0292, 0x0292, 1, -219},   {0x029D, 0x029D, 1, 42261},  {0x029E, 0x029E, 1, 42258},
    {0x0371, 0x0373, 2, -1},     {0x0377, 0x0377, 1, -1},     {0x037B, 0x037D, 1, 130},
    {0x03AC, 0x03AC, 1, -38},    {0x03AD, 0x03AF, 1, -37},    {0x03B1, 0x03C1, 1, -32},
    {0x03C3, 0x03CB, 1, -32},    {0x03CC, 0x03CC, 1, -64},    {0x03CD, 0x03CE, 1, -63},
    {0x03D7, 0x03D7, 1, -8},     {0x03D9, 0x03EF, 2, -1},     {0x03F2, 0x03F2, 1, 7},
    {0x03F3, 0x03F3, 1, -116},   {0x03F8, 0x03F8, 1, -1},     {0x03FB, 0x03FB, 1, -1},
    {0x0430, 0x044F, 1, -32},    {0x0450, 0x045F, 1, -80},    {0x0461, 0x0481, 2, -1},
    {0x048B, 0x04BF, 2, -1},     {0x04C2, 0x04CE, 2, -1},     {0x04CF, 0x04CF, 1, -15},
    {0x04D1, 0x052F, 2, -1},     {0x0561, 0x0586, 1, -48},    {0x10D0, 0x10FA, 1, 3008},
    {0x10FD, 0x10FF, 1, 3008},   {0x13F8, 0x13FD, 1, -8},     {0x1D79, 0x1D79, 1, 35332},
    {0x1D7D, 0x1D7D, 1, 3814},   {0x1D8E, 0x1D8E, 1, 35384},  {0x1E01, 0x1E95, 2, -1},
    {0x1EA1, 0x1EFF, 2, -1},     {0x1F00, 0x1F07, 1, 8},      {0x1F10, 0x1F15, 1, 8},
    {0x1F20, 0x1F27, 1, 8},      {0x1F30, 0x1F37, 1, 8},      {0x1F40, 0x1F45, 1, 8},
    {0x1F51, 0x1F57, 2, 8},      {0x1F60, 0x1F67, 1, 8},      {0x1F70, 0x1F71, 1, 74},
    {0x1F72, 0x1F75, 1, 86},     {0x1F76, 0x1F77, 1, 100},    {0x1F78, 0x1F79, 1, 128},
    {0x1F7A, 0x1F7B, 1, 112},    {0x1F7C, 0x1F7D, 1, 126},    {0x1F80, 0x1F87, 1, 8},
    {0x1F90, 0x1F97, 1, 8},      {0x1FA0, 0x1FA7, 1, 8},      {0x1FB0, 0x1FB1, 1, 8},
    {0x1FB3, 0x1FB3, 1, 9},      {0x1FC3, 0x1FC3, 1, 9},      {0x1FD0, 0x1FD1, 1, 8},
    {0x1FE0, 0x1FE1, 1, 8},      {0x1FE5, 0x1FE5, 1, 7},      {0x1FF3, 0x1FF3, 1, 9},
    {0x214E, 0x214E, 1, -28},    {0x2170, 0x217F, 1, -16},    {0x2184, 0x2184, 1, -1},
    {0x24D0, 0x24E9, 1, -26},    {0x2C30, 0x2C5F, 1, -48},    {0x2C61, 0x2C61, 1, -1},
    {0x2C65, 0x2C65, 1, -10795}, {0x2C66, 0x2C66, 1, -10792}, {0x2C68, 0x2C6C, 2, -1},
    {0x2C73, 0x2C73, 1, -1},     {0x2C76, 0x2C76, 1, -1},     {0x2C81, 0x2CE3, 2, -1},
    {0x2CEC, 0x2CEE, 2, -1},     {0x2CF3, 0x2CF3, 1, -1},     {0x2D00, 0x2D25, 1, -7264},
    {0x2D27, 0x2D27, 1, -7264},  {0x2D2D, 0x2D2D, 1, -7264},  {0xA641, 0xA66D, 2, -1},
    {0xA681, 0xA69B, 2, -1},     {0xA723, 0xA72F, 2, -1},     {0xA733, 0xA76F, 2, -1},
    {0xA77A, 0xA77C, 2, -1},     {0xA77F, 0xA787, 2, -1},     {0xA78C, 0xA78C, 1, -1},
    {0xA791, 0xA793, 2, -1},     {0xA794, 0xA794, 1, 48},     {0xA797, 0xA7A9, 2, -1},
    {0xA7B5, 0xA7C3, 2, -1},     {0xA7C8, 0xA7CA, 2, -1},     {0xA7D1, 0xA7D1, 1, -1},
    {0xA7D7, 0xA7D9, 2, -1},     {0xA7F6, 0xA7F6, 1, -1},     {0xAB53, 0xAB53, 1, -928},
    {0xAB70, 0xABBF, 1, -38864}, {0xFF41, 0xFF5A, 1, -32},
};

}  // namespace

WCHAR UpperUnit(WCHAR c) {
  uint32_t u = static_cast<uint32_t>(c);
  size_t lo = 0, hi = sizeof kUpperRuns / sizeof kUpperRuns[0];
  while (lo < hi) {
    size_t mid = (lo + hi) / 2;
    if (kUpperRuns[mid].last < u)
      lo = mid + 1;
    else
      hi = mid;
  }
  if (lo == sizeof kUpperRuns / sizeof kUpperRuns[0]) return c;
  const UpperRun& r = kUpperRuns[lo];
  if (u < r.first || (u - r.first) % r.stride != 0) return c;
  return static_cast<WCHAR>(static_cast<int32_t>(u) + r.delta);
}

bool WEqualsIgnoreCase(const WCHAR* a, const WCHAR* b) {
  if (a == nullptr || b == nullptr) return false;
#if defined(_WIN32) && !defined(VZ_STANDIN)
  return CompareStringOrdinal(a, -1, b, -1, TRUE) == CSTR_EQUAL;
#else
  size_t i = 0;
  for (; a[i] != 0 && b[i] != 0; ++i)
    if (UpperUnit(a[i]) != UpperUnit(b[i])) return false;
  return a[i] == b[i];
#endif
}

// A null never equals anything, not even another null.
bool WEqualsNoCase(const WCHAR* a, const WCHAR* b) {
  if (a == nullptr || b == nullptr) return false;
  size_t i = 0;
  for (; a[i] != 0 && b[i] != 0; ++i)
    if (AsciiLower(a[i]) != AsciiLower(b[i])) return false;
  // At least one text has ended here, so the units match only if both have: "ab" against "abc"
  // compares 0 with 'c'.
  return a[i] == b[i];
}

#if defined(_WIN32) && !defined(VZ_STANDIN)
size_t ToNarrow(const WCHAR* src, char* dst, size_t cap) {
  if (cap == 0) return 0;
  dst[0] = 0;
  if (src == nullptr) return 0;
  int n = WideCharToMultiByte(CP_ACP, 0, src, -1, dst, static_cast<int>(cap), nullptr, nullptr);
  // With a source length of -1 the count includes the terminator, which the returned length leaves
  // out.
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
    // Next16 moves i on, by two units for a surrogate pair, so the loop header has no step.
    size_t n = vzplat::utf::Put8(vzplat::utf::Next16(src, units, i), one);
    // With cap 4 and one byte written, a three-byte character fails the test, as 1 + 3 is not
    // below 4.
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
