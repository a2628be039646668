// A socket of the live backend's own, closed when its owner goes. Kept free
// of the stand-in's socket declarations, which clash with the system's.
#pragma once

#include <unistd.h>

namespace vzplat::live {

class OwnedSocket {
 public:
  // Owns fd (negative: none, as socket() answers on failure).
  explicit OwnedSocket(int fd) : fd_(fd) {}
  ~OwnedSocket() {
    if (fd_ >= 0) close(fd_);
  }
  OwnedSocket(const OwnedSocket&) = delete;
  OwnedSocket& operator=(const OwnedSocket&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

}  // namespace vzplat::live
