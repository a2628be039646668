#include "run.h"

#include <cstdlib>
#include <cstring>

#include "nlohmann/json.hpp"
#include "render.h"
#include "usage.h"

namespace vzc {

void Print(const std::string& s, std::FILE* to) {
  std::fwrite(s.data(), 1, s.size(), to);
  std::fflush(to);
}

std::string Dump(const Json& doc) {
  return doc.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

int Problem(const GlobalOptions& g, const char* command, int code, const std::string& message) {
  if (code == kExitUsage) return RefuseUsage(g, message, command);
  Print("vereroz: " + message + "\n", stderr);
  if (g.json) {
    Json doc;
    doc["command"] = command;
    doc["result"] = false;
    doc["error"] = message;
    Print(Dump(doc));
  }
  return code;
}

Json CauseJson(const Cause& cause) {
  return {{"id", cause.id}, {"text", cause.text}, {"remedy", cause.remedy}};
}

bool LiveBackend() {
  const char* backend = std::getenv("VZ_PLATFORM_BACKEND");
  return backend != nullptr && std::strcmp(backend, "live") == 0;
}

bool ShowGraph(const Picture& picture, const std::string& dot) {
  if (picture.format == "dot") {
    Print(dot);
    return true;
  }
  std::string svg, error;
  if (!RenderSvg(dot, &svg, &error)) {
    // No document to print: --json never draws a picture.
    RefuseUsage(GlobalOptions{}, error);
    return false;
  }
  Print(svg);
  return true;
}

void AnsweredFalse(const std::string& exportName, const std::string& why, Run& run) {
  Print("vereroz: " + exportName + " answered false: " + why +
            "; run again with --trace to see the library's records\n" +
            CauseLines(run.Evidence(), run.Asking()),
        stderr);
}

void Unanswered(const std::string& what, VEREROZ_STATUS status, Run& run, const std::string& note) {
  Print("vereroz: " + what + ": " + ExplainStatus(status, run.Evidence(), run.Asking()) + note,
        stderr);
}

}  // namespace vzc
