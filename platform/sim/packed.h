// The long lists of a description held as compact events while it is read,
// instead of as a document: a domain's "children" list and the hosts
// section's "hosts" each become one binary value whose subtype is its number
// of entries. In a domain's list each entry is one element's value followed
// by the entries of its own "children" list, so the entries stand in the
// order a walk from the domain down meets them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "nlohmann/json.hpp"

namespace vzplat::sim {

using PackedBytes = std::vector<uint8_t>;

// Appends the events of one value to a list's bytes.
class PackedWriter {
 public:
  static void Open(PackedBytes* out, bool array) { out->push_back(array ? 'a' : 'o'); }
  static void Close(PackedBytes* out) { out->push_back('e'); }
  static void Key(PackedBytes* out, const std::string& k) { Text(out, 'k', k); }
  static void String(PackedBytes* out, const std::string& s) { Text(out, 's', s); }
  static void Null(PackedBytes* out) { out->push_back('n'); }
  static void Boolean(PackedBytes* out, bool b) { out->push_back(b ? 't' : 'f'); }
  static void Signed(PackedBytes* out, int64_t n);
  static void Unsigned(PackedBytes* out, uint64_t n);
  static void Float(PackedBytes* out, double d);
  // Where an object's "children" list stood: its entries follow the object.
  static void Children(PackedBytes* out, uint32_t count);

 private:
  static void Text(PackedBytes* out, char tag, const std::string& s);
};

// Reads a packed list's entries in order.
class PackedReader {
 public:
  explicit PackedReader(const nlohmann::json::binary_t& list) : bytes_(list) {}

  static bool IsPacked(const nlohmann::json& v) { return v.is_binary(); }
  static size_t Count(const nlohmann::json& v) { return v.get_binary().subtype(); }

  // The next entry's value, an object's "children" list as an empty array,
  // and how many entries after it are that list's.
  void Next(nlohmann::json* value, uint32_t* children);

 private:
  uint64_t Number();
  std::string Text();

  const PackedBytes& bytes_;
  size_t at_ = 0;
  std::vector<nlohmann::json*> open_;  // kept from entry to entry
  std::string key_;
};

}  // namespace vzplat::sim
