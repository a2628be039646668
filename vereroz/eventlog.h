// Records through vantrel: one helper for each record form, and the macros
// every record of the library is written with.
//
// A record's file field names the area callers know the record by, not the
// file the code sits in: every source file that writes records states it
// once, before its includes,
//
//   #define VZ_RECORD_FILE "instads.cpp"
//
// and the export-table check holds each export's file to the table's column.
#pragma once

#include <cstddef>
#include <initializer_list>

#include "text.h"
#include "vantrel.h"
#include "winapi.h"

namespace vz {

constexpr DWORD LOG_ERROR = VANTREL_LEVEL_ERROR;
constexpr DWORD LOG_INFO = VANTREL_LEVEL_INFO;
constexpr DWORD LOG_WARNING = VANTREL_LEVEL_WARNING;

// The message buffers of the directory's records with values: 4096 bytes in
// either form.
constexpr size_t kMessageBytes = 4096;
constexpr size_t kWideMessageUnits = 2048;

// Every record of the library carries module "vereroz".
void RecordA(DWORD level, const char* label, const char* file, int line, const char* message);
void RecordW(DWORD level, const char* label, const char* file, int line, const WCHAR* message);

// A wide message cut at its buffer's end must not end in half a pair.
template <size_t N>
void DropSplitSurrogate(WCHAR (&buf)[N], size_t units) {
  if (units + 1 == N && units > 0 && buf[units - 1] >= 0xD800 && buf[units - 1] <= 0xDBFF)
    buf[units - 1] = 0;
}

// A record with values, formatted first into a message of Bytes bytes (a
// longer one is cut there). The message lives in this frame only, so the
// walks, which recurse once per level, keep their own frames small.
template <size_t Bytes>
__attribute__((noinline)) void RecordF(DWORD level, const char* label, const char* file, int line,
                                       const char* format, std::initializer_list<FmtArg> args) {
  char message[Bytes];
  FormatA(message, Bytes, format, args);
  RecordA(level, label, file, line, message);
}

// The wide form, in a message of Units units.
template <size_t Units>
__attribute__((noinline)) void RecordWF(DWORD level, const char* label, const char* file, int line,
                                        const WCHAR* format, std::initializer_list<FmtArg> args) {
  WCHAR message[Units];
  DropSplitSurrogate(message, FormatW(message, Units, format, args));
  RecordW(level, label, file, line, message);
}

}  // namespace vz

// Finished text.
#define VZ_LOGA(level, label, message) \
  ::vz::RecordA((level), (label), VZ_RECORD_FILE, __LINE__, (message))
#define VZ_LOGW(level, label, message) \
  ::vz::RecordW((level), (label), VZ_RECORD_FILE, __LINE__, (message))
// Text with values, in a message of the given size.
#define VZ_LOGF(level, label, bytes, format, ...) \
  ::vz::RecordF<(bytes)>((level), (label), VZ_RECORD_FILE, __LINE__, (format), {__VA_ARGS__})
#define VZ_LOGFW(level, label, units, format, ...) \
  ::vz::RecordWF<(units)>((level), (label), VZ_RECORD_FILE, __LINE__, (format), {__VA_ARGS__})
