// Address lookups of a computer listing's names begun together. A listing
// registers its computers' names for the thread that enumerates it; the first
// lookup of one of them on that thread begins the others, on a few threads of
// the listing's own, so that the caller's lookups one after the other find
// most answers ready. Each is used once, and what is unused when the listing
// goes is dropped: an answer is never older than the listing it was begun
// for. A listing's threads end before it goes: none outlives the call that
// made the listing, nor runs in a library unloaded after it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace vzplat::live {

// The resolver's lookup: 0 with the addresses, or a Windows Sockets code.
using ResolveFn = int (*)(const std::string& name, std::vector<uint32_t>* addresses);

class ListedNames {
 public:
  // The computers' names of one listing, in its order, for the calling thread
  // (none with VZ_PLATFORM_LOOKAHEAD=0: each is then looked up as asked).
  explicit ListedNames(std::vector<std::string> names);
  // Drops the lookups not begun and waits for those under way.
  ~ListedNames();
  ListedNames(const ListedNames&) = delete;
  ListedNames& operator=(const ListedNames&) = delete;

  struct Listing;

 private:
  std::shared_ptr<Listing> listing_;
};

// When name is an unused name of a listing registered on this thread (the
// latest first): true with resolve's answer from a lookup begun for it (this
// call begins the listing's other lookups, with resolve, the first time; those
// no thread could be made for are run here as they are asked). False
// otherwise, with nothing done.
bool AnswerListed(const std::string& name, ResolveFn resolve, int* rc,
                  std::vector<uint32_t>* addresses);

// For tests: called as a listing goes, once it has dropped the lookups not
// begun and before it waits for those under way (null: nothing is called).
void SetListingGoingHook(void (*hook)());

// At most this many lookups run at once for all listings.
constexpr int kLookupThreads = 8;

}  // namespace vzplat::live
