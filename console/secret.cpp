#include "secret.h"

#include <cstdio>
#include <cstring>

#include "os.h"
#include "text.h"

namespace vzc {

bool Secret::SetUtf8(const char* s, size_t n) {
  // Cleared first, so a refused text does not leave the previous password in place.
  Clear();
  if (n >= kBytes) return false;
  size_t k = Utf8ToUtf16Into(s, n, units_, kUnits);
  // The converter signals failure with the largest size_t; units it may have written by then are
  // wiped.
  if (k == static_cast<size_t>(-1)) {
    Clear();
    return false;
  }
  length_ = k;
  // An empty password is still present: Empty() is true, yet Units() is not null.
  present_ = true;
  return true;
}

// The two must be different objects, because this one is cleared before the copy. The whole buffer
// is copied, not just length_ units, so whatever follows the text comes along.
void Secret::TakeFrom(Secret& other) {
  Clear();
  for (size_t i = 0; i < kUnits; ++i) units_[i] = other.units_[i];
  length_ = other.length_;
  present_ = other.present_;
  other.Clear();
}

void Secret::Clear() {
  Wipe(units_, sizeof units_);
  length_ = 0;
  present_ = false;
}

namespace {

void Overwrite(std::string& s, size_t from) {
  // Wiped before resizing, since shrinking a string leaves the old bytes in its memory.
  // "--password=abc" ends as "--password=*".
  if (from < s.size()) Wipe(&s[from], s.size() - from);
  s.resize(from);
  s += '*';
}

}  // namespace

bool TakePasswordArgument(std::vector<std::string>& args, const ArgumentScrub& scrub,
                          Secret& secret, bool* given, std::string* error) {
  *given = false;
  // Starts at 1 to pass over the program's name. When the option is repeated the last value wins,
  // and each one handled is overwritten.
  for (size_t i = 1; i < args.size(); ++i) {
    std::string& a = args[i];
    if (a == "--") break;
    size_t valueAt = std::string::npos;
    size_t argIndex = i;
    if (a == "-w" || a == "--password") {
      if (i + 1 >= args.size()) {
        *error = a + " needs a value";
        return false;
      }
      // Stepping over the value keeps it from being taken for an option, so "-w --" makes "--" the
      // password.
      argIndex = ++i;
      valueAt = 0;
    } else if (a.rfind("--password=", 0) == 0) {
      // 11 is the length of "--password=".
      valueAt = 11;
    } else if (a.size() > 2 && a[0] == '-' && a[1] == 'w') {
      valueAt = 2;
    } else {
      continue;
    }
    std::string& holder = args[argIndex];
    bool fits = secret.SetUtf8(holder.data() + valueAt, holder.size() - valueAt);
    // Done before the result is tested, so a value that was refused is overwritten as well.
    Overwrite(holder, valueAt);
    if (scrub) scrub(argIndex, valueAt);
    if (!fits) {
      *error = "the password is too long";
      return false;
    }
    *given = true;
  }
  return true;
}

namespace {

// A password file holds a line of text: a few KiB at most, and no NUL, which
// would cut the password the library is given.
constexpr size_t kPasswordFileBytes = Secret::kBytes;

// The first line of the password file into buf (at least kPasswordFileBytes
// + 1 bytes): its length, or -1 with the refusal.
long ReadPasswordFile(const std::string& file, char* buf, std::string* error) {
  FileHead head = ReadFileHead(file, buf, kPasswordFileBytes + 1);
  if (head.notRegular) {
    *error = "the password file " + file + " is not a regular file";
    return -1;
  }
  if (head.count < 0) {
    *error = "cannot read the password file " + file;
    return -1;
  }
  if (static_cast<size_t>(head.count) > kPasswordFileBytes) {
    *error = "the password file " + file + " is larger than " +
             std::to_string(kPasswordFileBytes / 1024) + " KiB, the most a password file may hold";
    return -1;
  }
  if (head.othersMayRead)
    std::fprintf(stderr, "vereroz: warning: others than its owner may read the password file %s\n",
                 file.c_str());
  auto n = static_cast<size_t>(head.count);
  size_t len = 0;
  while (len < n && buf[len] != '\n') ++len;
  if (len > 0 && buf[len - 1] == '\r') --len;
  if (std::memchr(buf, 0, len) != nullptr) {
    *error = "the password file " + file + " holds a NUL byte in its first line";
    return -1;
  }
  return static_cast<long>(len);
}

}  // namespace

bool ReadPassword(PasswordSource source, const std::string& file, const std::string& user,
                  Secret& secret, std::string* error) {
  char buf[kPasswordFileBytes + 1];
  long n = -1;
  switch (source) {
    case PasswordSource::None:
    case PasswordSource::Argument: return true;
    case PasswordSource::File:
      n = ReadPasswordFile(file, buf, error);
      if (n < 0) {
        Wipe(buf, sizeof buf);
        return false;
      }
      break;
    case PasswordSource::Prompt:
      if (IsTerminal(Stream::In)) {
        n = ReadTerminalNoEcho(
            "Password for " + (user.empty() ? std::string("the user") : user) + ": ", buf,
            Secret::kBytes);
      } else {
        n = ReadStdinLine(buf, Secret::kBytes);
      }
      if (n < 0) {
        *error = "no password given: the prompt met the end of its input";
        return false;
      }
      if (n >= static_cast<long>(Secret::kBytes)) {
        Wipe(buf, sizeof buf);
        *error = "the password is too long";
        return false;
      }
      if (std::memchr(buf, 0, static_cast<size_t>(n)) != nullptr) {
        Wipe(buf, sizeof buf);
        *error = "the password given holds a NUL byte";
        return false;
      }
      break;
  }
  bool ok = secret.SetUtf8(buf, static_cast<size_t>(n));
  Wipe(buf, sizeof buf);
  if (!ok) *error = "the password is too long";
  return ok;
}

}  // namespace vzc
