#include "usage.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

#include "nlohmann/json.hpp"

namespace vzc {

std::string UsageDocument(const std::string& message, const std::string& command) {
  // Ordered as the answers' documents are: the command first.
  nlohmann::ordered_json doc;
  doc["command"] =
      command.empty() ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(command);
  doc["result"] = false;
  doc["error"] = message;
  doc["status"]["cause"] = {{"id", "usage"}, {"text", message}, {"remedy", kUsageRemedy}};
  return doc.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
}

int RefuseUsage(const GlobalOptions& g, const std::string& message, const std::string& command) {
  std::fprintf(stderr, "vereroz: %s\n%s\n", message.c_str(), kUsageRemedy);
  std::fflush(stderr);
  if (g.json) {
    std::string doc = UsageDocument(message, command);
    std::fwrite(doc.data(), 1, doc.size(), stdout);
    std::fflush(stdout);
  }
  return kExitUsage;
}

bool AsksJson(const std::vector<std::string>& args) {
  for (size_t i = 1; i < args.size(); ++i) {
    if (args[i] == "--") return false;
    if (args[i] == "--json") return true;
  }
  return false;
}

namespace {

std::string Lower(std::string s) {
  for (char& ch : s) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  return s;
}

// Edits from a to b, a swap of two neighbours counting as one: the slips a
// typist makes.
size_t Distance(const std::string& a, const std::string& b) {
  std::vector<std::vector<size_t>> d(a.size() + 1, std::vector<size_t>(b.size() + 1));
  for (size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
  for (size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    for (size_t j = 1; j <= b.size(); ++j) {
      size_t cost = a[i - 1] == b[j - 1] ? 0 : 1;
      d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + cost});
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
        d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
    }
  }
  return d[a.size()][b.size()];
}

}  // namespace

std::string NearestName(const std::string& word, const std::vector<std::string>& names) {
  // Two slips at most, and one in a name of five letters or fewer: past that
  // the word is as near to some unrelated short name.
  const std::string typed = Lower(word);
  std::string best;
  size_t bestDistance = 0;
  for (const std::string& name : names) {
    size_t d = Distance(typed, name);
    size_t allowed = name.size() <= 5 ? 1 : 2;
    if (d > allowed || (!best.empty() && d >= bestDistance)) continue;
    best = name;
    bestDistance = d;
  }
  return best;
}

}  // namespace vzc
