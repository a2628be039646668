#include "line.h"

#include <cstdio>
#include <ctime>

#include "vzplatform/utf16.h"

namespace vantrel {

std::string Utf8(const VT_WCHAR* s) { return vzplat::utf::ToUtf8(s); }

std::string FormatLine(const VantrelRecord& rec, std::chrono::system_clock::time_point when,
                       uint64_t thread) {
  using namespace std::chrono;
  std::time_t secs = system_clock::to_time_t(when);
  auto millis = duration_cast<milliseconds>(when.time_since_epoch()).count() % 1000;
  std::tm tm{};
#if defined(_WIN32)
  gmtime_s(&tm, &secs);
#else
  gmtime_r(&secs, &tm);
#endif
  char stamp[80];
  std::snprintf(stamp, sizeof stamp, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", tm.tm_year + 1900,
                tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec,
                static_cast<int>(millis));
  std::string line = stamp;
  line += " [" + std::to_string(thread) + "] ";
  line += VantrelLevelName(rec.level);
  line += ' ';
  line += rec.module != nullptr ? rec.module : "";
  line += ' ';
  line += rec.function != nullptr ? rec.function : "";
  line += ' ';
  line += rec.file != nullptr ? rec.file : "";
  line += ':' + std::to_string(rec.line) + ' ';
  for (const char* p = rec.message; p != nullptr && *p; ++p) {
    if (*p == '\n')
      line += "\\n";
    else if (*p == '\r')
      line += "\\r";
    else
      line += *p;
  }
  line += '\n';
  return line;
}

}  // namespace vantrel
