// The computers a listing left out because their names have no address,
// gathered from the records of the call apart from its evidence (which is
// bounded): the platform's stated cause for each failed lookup, else the
// library's own record of it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace vzc {

class UnresolvedNames {
 public:
  // Names kept to be shown; every one is counted.
  static constexpr size_t kKept = 50;

  void See(uint32_t level, const char* module, const char* label, const char* message);
  // Another call's names after these, each counted once: a name both
  // calls left out is one computer.
  void Merge(const UnresolvedNames& other);
  const std::vector<std::string>& Names() const { return names_; }
  long Count() const { return count_; }

 private:
  void Add(const std::string& name);

  std::vector<std::string> names_;
  long count_ = 0;
  std::vector<std::string> past_;  // the names counted but not kept, for Merge
  // The library's lookup under way: its name, and whether the platform
  // stated its failure already.
  std::string looking_;
  bool open_ = false;
  bool stated_ = false;
};

// "2 computers have no address: A, B" (and "and N more" past the names
// kept), with a newline; empty when none was left out.
std::string UnresolvedLine(const UnresolvedNames& u);

}  // namespace vzc
