// A password on its way to the library: one fixed buffer, wiped when done,
// never copied into a string that could outlive it.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "vereroz.h"

namespace vzc {

class Secret {
 public:
  static constexpr size_t kUnits = 1024;  // UTF-16 units with the terminator
  static constexpr size_t kBytes = 4096;  // UTF-8 input kept at most

  Secret() = default;
  ~Secret() { Clear(); }
  Secret(const Secret&) = delete;
  Secret& operator=(const Secret&) = delete;

  // False when the text does not fit.
  bool SetUtf8(const char* s, size_t n);
  // Takes the other's password and wipes the other.
  void TakeFrom(Secret& other);
  void Clear();
  bool Present() const { return present_; }
  bool Empty() const { return length_ == 0; }
  const VZ_WCHAR* Units() const { return present_ ? units_ : nullptr; }

 private:
  VZ_WCHAR units_[kUnits] = {};
  size_t length_ = 0;
  bool present_ = false;
};

// Takes the value of -w/--password out of the arguments before the parser
// sees them: the value goes into the secret, the argument (and the process's
// own copy of it, through scrub(index, offset)) is overwritten. Stops at "--".
// Answers false when the value is missing or too long.
using ArgumentScrub = std::function<void(size_t index, size_t from)>;
bool TakePasswordArgument(std::vector<std::string>& args, const ArgumentScrub& scrub,
                          Secret& secret, bool* given, std::string* error);

enum class PasswordSource { None, Prompt, File, Argument };

// Fills the secret from the chosen source. Prompt: without echo on a
// terminal, else one line of standard input. File: its first line, the line
// end stripped; only a regular file of at most 4 KiB, with a warning on
// standard error when others than its owner may read it. A NUL in the
// password is refused. Answers false with a reason when nothing could be
// read.
bool ReadPassword(PasswordSource source, const std::string& file, const std::string& user,
                  Secret& secret, std::string* error);

}  // namespace vzc
