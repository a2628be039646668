// Reading a section of a network description. Every refusal is a
// std::runtime_error naming the section, the place in it and what is wrong:
// "<section>: <where>: <what>" (just "<where>: <what>" without a section).
// A section whose refusals read as sentences about the place ("users[0] has
// no \"name\"") joins where and what with a space instead.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>

#include "core/state.h"
#include "nlohmann/json.hpp"

namespace vzplat::sim {

// A named bit of a flag word.
struct BitName {
  const char* name;
  uint32_t bit;
};

class SectionReader {
 public:
  constexpr explicit SectionReader(const char* section, const char* joiner = ": ")
      : section_(section), joiner_(joiner) {}

  [[noreturn]] void Fail(const std::string& where, const std::string& what) const;
  [[noreturn]] void UnknownMember(const std::string& where, const std::string& key) const;

  // Refuses v when it is not an object, or for its first member that known
  // does not name. Each kind of object keeps its members in one table.
  template <size_t N>
  void OnlyMembers(const nlohmann::json& v, const std::string& where,
                   const char* const (&known)[N]) const {
    OnlyMembers(v, where, known, N);
  }
  void OnlyMembers(const nlohmann::json& v, const std::string& where,
                   std::initializer_list<const char*> known) const {
    OnlyMembers(v, where, known.begin(), known.size());
  }
  void OnlyMembers(const nlohmann::json& v, const std::string& where, const char* const* known,
                   size_t count) const;

  // The value itself when it is an object; refused with what otherwise.
  const nlohmann::json& Object(const nlohmann::json& v, const std::string& where,
                               const std::string& what) const;
  // A non-negative integer of 32 bits.
  uint32_t Count(const nlohmann::json& v, const std::string& where) const;
  // A 32-bit word: a non-negative number, or a decimal or "0x..." string.
  uint32_t Word(const nlohmann::json& v, const std::string& where) const;
  // A string; refused with what otherwise.
  std::string String(const nlohmann::json& v, const std::string& where,
                     const std::string& what) const;
  // true or false; refused with what otherwise.
  bool Boolean(const nlohmann::json& v, const std::string& where, const std::string& what) const;
  // The value itself when it is an array; refused with what otherwise.
  const nlohmann::json& List(const nlohmann::json& v, const std::string& where,
                             const std::string& what) const;
  // A flag word: a number, one bit's name or a list of names. noun names a
  // bit in the refusals ("type": "unknown type name ...").
  template <size_t N>
  uint32_t Bits(const nlohmann::json& v, const std::string& where, const BitName (&names)[N],
                const char* noun) const {
    return Bits(v, where, names, N, noun);
  }
  uint32_t Bits(const nlohmann::json& v, const std::string& where, const BitName* names,
                size_t count, const char* noun) const;

 private:
  bool Sentences() const;

  const char* section_;
  const char* joiner_;
};

}  // namespace vzplat::sim
