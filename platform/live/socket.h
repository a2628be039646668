// A socket of the live backend's own, closed when its owner goes. Kept free
// of the stand-in's socket declarations, which clash with the system's.
#pragma once

#include <unistd.h>

#include "vzplatform/owner.h"

namespace vzplat::live {

struct CloseDescriptor {
  void operator()(int fd) const { close(fd); }
};
// Owns a descriptor (negative: none, as socket() answers on failure).
using OwnedSocket = UniqueHandle<int, CloseDescriptor, -1>;

}  // namespace vzplat::live
