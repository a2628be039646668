// UTF-16 text helpers and bounded printf-style formatting.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>

#include "winapi.h"

namespace vz {

size_t WLen(const WCHAR* s);

// Copies src with its terminator into dst of cap units; false (and dst cut and
// terminated) when it does not fit.
bool WCopy(WCHAR* dst, size_t cap, const WCHAR* src);

// Appends src to the string in dst; false when cut.
bool WAppend(WCHAR* dst, size_t cap, const WCHAR* src);

// ASCII letters compared without regard to case.
bool WStartsWithNoCase(const WCHAR* s, const char* asciiPrefix);
bool WEqualsNoCase(const WCHAR* s, const char* ascii);
bool WEqualsNoCase(const WCHAR* a, const WCHAR* b);

// Names compared as Windows compares account and domain names: ordinally,
// each UTF-16 unit upper-cased by its simple mapping. On Windows the system
// compares; elsewhere UpperUnit's table does, so both answer alike.
bool WEqualsIgnoreCase(const WCHAR* a, const WCHAR* b);
WCHAR UpperUnit(WCHAR c);

// UTF-16 to narrow text (the ANSI code page on Windows, UTF-8 elsewhere),
// always terminated and cut to cap bytes; answers the bytes written.
size_t ToNarrow(const WCHAR* src, char* dst, size_t cap);

// One argument of a formatted message. Strings print whole (null prints
// "(null)"); integers print at 32 bits as the specifier says.
class FmtArg {
 public:
  enum class Kind { Int, Narrow, Wide, Pointer };
  FmtArg(int v) : kind_(Kind::Int), int_(v) {}
  FmtArg(unsigned v) : kind_(Kind::Int), int_(static_cast<int64_t>(v)) {}
  FmtArg(long v) : kind_(Kind::Int), int_(v) {}
  FmtArg(unsigned long v) : kind_(Kind::Int), int_(static_cast<int64_t>(v)) {}
  FmtArg(long long v) : kind_(Kind::Int), int_(v) {}
  FmtArg(unsigned long long v) : kind_(Kind::Int), int_(static_cast<int64_t>(v)) {}
  FmtArg(const char* s) : kind_(Kind::Narrow), narrow_(s) {}
  FmtArg(char* s) : kind_(Kind::Narrow), narrow_(s) {}
  FmtArg(const WCHAR* s) : kind_(Kind::Wide), wide_(s) {}
  FmtArg(WCHAR* s) : kind_(Kind::Wide), wide_(s) {}
  FmtArg(const void* p) : kind_(Kind::Pointer), ptr_(p) {}
  FmtArg(void* p) : kind_(Kind::Pointer), ptr_(p) {}

  Kind kind() const { return kind_; }
  int64_t integer() const {
    return kind_ == Kind::Int ? int_ : static_cast<int64_t>(reinterpret_cast<uintptr_t>(ptr_));
  }
  const char* narrow() const { return kind_ == Kind::Narrow ? narrow_ : nullptr; }
  const WCHAR* wide() const { return kind_ == Kind::Wide ? wide_ : nullptr; }
  const void* pointer() const { return kind_ == Kind::Pointer ? ptr_ : nullptr; }

 private:
  Kind kind_;
  union {
    int64_t int_;
    const char* narrow_;
    const WCHAR* wide_;
    const void* ptr_;
  };
};

// Formats into buf of cap units, always terminated, never past cap. Supports
// %d %i %u %x %X %p %c %s %S %% with an optional 0 flag, width and the l/h
// length letters (ignored). In the narrow form %s takes narrow text and %S
// UTF-16; in the wide form both take UTF-16. Answers the units written.
size_t FormatA(char* buf, size_t cap, const char* fmt, std::initializer_list<FmtArg> args);
size_t FormatW(WCHAR* buf, size_t cap, const WCHAR* fmt, std::initializer_list<FmtArg> args);

template <size_t N, class... A>
size_t FmtA(char (&buf)[N], const char* fmt, A... args) {
  return FormatA(buf, N, fmt, {FmtArg(args)...});
}
template <size_t N, class... A>
size_t FmtW(WCHAR (&buf)[N], const WCHAR* fmt, A... args) {
  return FormatW(buf, N, fmt, {FmtArg(args)...});
}

}  // namespace vz
