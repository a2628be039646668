#include "sim/description_file.h"

#include <stdexcept>

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace vzplat::sim {
namespace {

// An open file, closed on every path.
class OpenFile {
 public:
  explicit OpenFile(const std::string& path) {
#if defined(_WIN32)
    fd_ = _open(path.c_str(), _O_RDONLY | _O_BINARY);
#else
    // Without O_NONBLOCK, opening a named pipe waits for a writer.
    fd_ = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
#endif
  }
  ~OpenFile() {
#if defined(_WIN32)
    if (fd_ >= 0) _close(fd_);
#else
    if (fd_ >= 0) close(fd_);
#endif
  }
  OpenFile(const OpenFile&) = delete;
  OpenFile& operator=(const OpenFile&) = delete;

  bool IsOpen() const { return fd_ >= 0; }

  // The size of a regular file, or -1 for anything else.
  long long RegularSize() const {
#if defined(_WIN32)
    struct _stat64 st;
    if (_fstat64(fd_, &st) != 0 || (st.st_mode & _S_IFMT) != _S_IFREG) return -1;
#else
    struct stat st;
    if (fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode)) return -1;
#endif
    return static_cast<long long>(st.st_size);
  }

  // Reads of a regular file wait again, as they would without O_NONBLOCK.
  void Block() const {
#if !defined(_WIN32)
    int flags = fcntl(fd_, F_GETFL);
    if (flags >= 0) fcntl(fd_, F_SETFL, flags & ~O_NONBLOCK);
#endif
  }

  // Up to n bytes; 0 at the end, -1 on an error.
  long long Read(char* buf, size_t n) const {
#if defined(_WIN32)
    return _read(fd_, buf, static_cast<unsigned>(n));
#else
    return read(fd_, buf, n);
#endif
  }

 private:
  int fd_ = -1;
};

// Why path did not open: Windows opens no folder.
std::string OpenRefusal(const std::string& path) {
#if defined(_WIN32)
  struct _stat64 st;
  if (_stat64(path.c_str(), &st) == 0 && (st.st_mode & _S_IFMT) != _S_IFREG)
    return path + ": not a regular file";
#else
  struct stat st;
  if (stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) return path + ": not a regular file";
#endif
  return "cannot open " + path;
}

std::string TooLarge(const std::string& path) {
  return path + ": larger than " + std::to_string(kMaxDescriptionFileBytes >> 20) +
         " MiB, the most a network description file may hold";
}

}  // namespace

std::string ReadDescriptionFile(const std::string& path) {
  OpenFile file(path);
  if (!file.IsOpen()) throw std::runtime_error(OpenRefusal(path));
  long long size = file.RegularSize();
  if (size < 0) throw std::runtime_error(path + ": not a regular file");
  if (static_cast<unsigned long long>(size) > kMaxDescriptionFileBytes)
    throw std::runtime_error(TooLarge(path));
  file.Block();
  // The file may grow while it is read: the bound holds for what is read.
  std::string text;
  text.reserve(static_cast<size_t>(size));
  char chunk[64 * 1024];
  for (;;) {
    long long n = file.Read(chunk, sizeof chunk);
    if (n < 0) throw std::runtime_error("cannot read " + path);
    if (n == 0) return text;
    if (text.size() + static_cast<size_t>(n) > kMaxDescriptionFileBytes)
      throw std::runtime_error(TooLarge(path));
    text.append(chunk, static_cast<size_t>(n));
  }
}

}  // namespace vzplat::sim
