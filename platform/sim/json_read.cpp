#include "sim/json_read.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <stdexcept>
#include <vector>

namespace vzplat::sim {

using nlohmann::json;

void SectionReader::Fail(const std::string& where, const std::string& what) const {
  std::string prefix =
      section_ != nullptr && *section_ != 0 ? std::string(section_) + ": " : std::string();
  throw std::runtime_error(prefix + where + joiner_ + what);
}

// Refusals that read as sentences about the place say "has" and "is".
bool SectionReader::Sentences() const { return std::string(joiner_) == " "; }

void SectionReader::UnknownMember(const std::string& where, const std::string& key) const {
  Fail(where, std::string(Sentences() ? "has an " : "") + "unknown member \"" + key + "\"");
}

// Refuses the first member outside the known list, comparing case-sensitively. Known members that
// are absent pass, so callers must check required ones themselves.
void SectionReader::OnlyMembers(const json& v, const std::string& where, const char* const* known,
                                size_t count) const {
  Object(v, where, Sentences() ? "is not an object" : "must be an object");
  for (auto it = v.begin(); it != v.end(); ++it) {
    bool ok = false;
    for (size_t i = 0; i < count && !ok; ++i) ok = it.key() == known[i];
    if (!ok) UnknownMember(where, it.key());
  }
}

const json& SectionReader::Object(const json& v, const std::string& where,
                                  const std::string& what) const {
  if (!v.is_object()) Fail(where, what);
  return v;
}

uint32_t SectionReader::Count(const json& v, const std::string& where) const {
  // The parser stores non-negative integers as unsigned, so -1 and 1.0 are both refused here.
  if (!v.is_number_unsigned()) Fail(where, "expected a non-negative integer");
  auto n = v.get<uint64_t>();
  // Compared while still 64 bits wide; the cast alone would turn 4294967296 into 0.
  if (n > 0xFFFFFFFFu) Fail(where, "out of range");
  return static_cast<uint32_t>(n);
}

uint32_t SectionReader::Word(const json& v, const std::string& where) const {
  if (v.is_number_unsigned()) {
    if (v.get<uint64_t>() > 0xFFFFFFFFu) Fail(where, "does not fit in 32 bits");
    return static_cast<uint32_t>(v.get<uint64_t>());
  }
  if (v.is_string()) {
    // Decimal, or hexadecimal after "0x"; never octal, so "010" is ten.
    const std::string s = v.get<std::string>();
    bool hex = s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X');
    const char* digits = s.c_str() + (hex ? 2 : 0);
    char* end = nullptr;
    // strtoull sets errno on overflow but doesn't clear it on success, so an old value would
    // refuse a good number.
    errno = 0;
    unsigned long long n = std::strtoull(digits, &end, hex ? 16 : 10);
    // strtoull would skip leading spaces and accept a sign, wrapping "-1" to a huge value.
    // Requiring a digit first stops that and also refuses an empty string.
    bool plain = std::isxdigit(static_cast<unsigned char>(*digits)) != 0;
    // The end check refuses trailing text such as "12ab", and a bare "0x", which is read as
    // decimal and stops at the x.
    if (plain && errno == 0 && *end == 0 && n <= 0xFFFFFFFFu) return static_cast<uint32_t>(n);
  }
  Fail(where, "must be a 32-bit number (or a string such as \"0x00020000\")");
}

std::string SectionReader::String(const json& v, const std::string& where,
                                  const std::string& what) const {
  if (!v.is_string()) Fail(where, what);
  return v.get<std::string>();
}

bool SectionReader::Boolean(const json& v, const std::string& where,
                            const std::string& what) const {
  if (!v.is_boolean()) Fail(where, what);
  return v.get<bool>();
}

const json& SectionReader::List(const json& v, const std::string& where,
                                const std::string& what) const {
  if (!v.is_array()) Fail(where, what);
  return v;
}

uint32_t SectionReader::Bits(const json& v, const std::string& where, const BitName* names,
                             size_t count, const char* noun) const {
  if (v.is_number_unsigned()) return Count(v, where);
  std::vector<json> given;
  if (v.is_string()) {
    given.push_back(v);
  } else if (v.is_array()) {
    given = v.get<std::vector<json>>();
  } else {
    Fail(where,
         std::string("expected a number, a ") + noun + " name or a list of " + noun + " names");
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

}  // namespace vzplat::sim
