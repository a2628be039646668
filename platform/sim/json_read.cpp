#include "sim/json_read.h"

#include <stdexcept>
#include <vector>

namespace vzplat::sim {

using nlohmann::json;

void SectionReader::Fail(const std::string& where, const std::string& what) const {
  std::string prefix = section_ != nullptr && *section_ != 0 ? std::string(section_) + ": " : std::string();
  throw std::runtime_error(prefix + where + joiner_ + what);
}

void SectionReader::UnknownMember(const std::string& where, const std::string& key) const {
  Fail(where, "unknown member \"" + key + "\"");
}

const json& SectionReader::Object(const json& v, const std::string& where, const std::string& what) const {
  if (!v.is_object()) Fail(where, what);
  return v;
}

uint32_t SectionReader::Count(const json& v, const std::string& where) const {
  if (!v.is_number_unsigned()) Fail(where, "expected a non-negative integer");
  auto n = v.get<uint64_t>();
  if (n > 0xFFFFFFFFu) Fail(where, "out of range");
  return static_cast<uint32_t>(n);
}

std::string SectionReader::String(const json& v, const std::string& where, const std::string& what) const {
  if (!v.is_string()) Fail(where, what);
  return v.get<std::string>();
}

bool SectionReader::Boolean(const json& v, const std::string& where, const std::string& what) const {
  if (!v.is_boolean()) Fail(where, what);
  return v.get<bool>();
}

const json& SectionReader::List(const json& v, const std::string& where, const std::string& what) const {
  if (!v.is_array()) Fail(where, what);
  return v;
}

uint32_t SectionReader::Bits(const json& v, const std::string& where, const BitName* names, size_t count,
                             const char* noun) const {
  if (v.is_number_unsigned()) return Count(v, where);
  std::vector<json> given;
  if (v.is_string()) {
    given.push_back(v);
  } else if (v.is_array()) {
    given = v.get<std::vector<json>>();
  } else {
    Fail(where, std::string("expected a number, a ") + noun + " name or a list of " + noun + " names");
  }
  uint32_t bits = 0;
  for (const json& n : given) {
    if (!n.is_string()) Fail(where, std::string(noun) + " names are strings");
    auto name = n.get<std::string>();
    bool known = false;
    for (size_t i = 0; i < count; ++i) {
      if (name == names[i].name) {
        bits |= names[i].bit;
        known = true;
      }
    }
    if (!known) Fail(where, std::string("unknown ") + noun + " name \"" + name + "\"");
  }
  return bits;
}

std::string UpperAscii(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return s;
}

std::string LowerAscii(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

}  // namespace vzplat::sim
