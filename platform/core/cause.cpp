#include "core/cause.h"

#include <cstring>

#include "vantrel.h"

namespace vzplat {

namespace {

thread_local bool t_quiet = false;

const char* BaseName(const char* file) {
  const char* slash = std::strrchr(file, '/');
  const char* back = std::strrchr(file, '\\');
  if (back != nullptr && (slash == nullptr || back > slash)) slash = back;
  return slash != nullptr ? slash + 1 : file;
}

}  // namespace

QuietCauses::QuietCauses() noexcept : before_(t_quiet) { t_quiet = true; }
QuietCauses::~QuietCauses() { t_quiet = before_; }

std::string CauseMessage(const char* id, const char* service, const std::string& text) {
  return std::string(id) + " (" + service + "): " + text;
}

void RecordCause(const char* id, const char* service, const std::string& text, const char* file,
                 int line) noexcept {
  if (t_quiet) return;
  try {
    std::string message = CauseMessage(id, service, text);
    LogEventA(VANTREL_LEVEL_WARNING, "vzplatform", kCauseLabel, BaseName(file),
              static_cast<uint32_t>(line), message.c_str());
  } catch (...) {
    // Out of memory: the call's own failure still stands.
  }
}

}  // namespace vzplat
