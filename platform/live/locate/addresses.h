// Address lookups of several names begun at once through the system's
// resolver (its hosts file, then DNS, as the machine configures it), each
// read when it is done, none waited for past the caller's own bound.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace vzplat::live {

class AddressLookups {
 public:
  // Begins the IPv4 lookups of names.
  explicit AddressLookups(const std::vector<std::string>& names);
  // Lookups still running are cancelled, or left to finish and freed by a
  // later AddressLookups: nothing waits for them here.
  ~AddressLookups();
  AddressLookups(const AddressLookups&) = delete;
  AddressLookups& operator=(const AddressLookups&) = delete;

  enum class State { Running, Found, Failed };
  // The lookup of names[i]: still running, failed, or found with its first
  // address (network byte order) in *address. Never blocks.
  State Poll(size_t i, uint32_t* address);

  struct Lookup;

 private:
  std::vector<std::unique_ptr<Lookup>> lookups_;
};

}  // namespace vzplat::live
