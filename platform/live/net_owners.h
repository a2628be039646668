// Owners of the system resolver's resources: address lists and resolver
// states, each given back exactly once, on every way out of a scope.
#pragma once

#include <netdb.h>
#include <resolv.h>

#include <cstring>

#include "vzplatform/owner.h"

namespace vzplat::live {

struct FreeAddrInfo {
  void operator()(addrinfo* a) const { freeaddrinfo(a); }
};
using AddrInfo = Owner<addrinfo, FreeAddrInfo>;

// A resolver state of its own, read from the system's configuration; closed
// with it when it could be made.
class ResolverState {
 public:
  ResolverState() {
    std::memset(&state_, 0, sizeof state_);
    ok_ = res_ninit(&state_) == 0;
  }
  ~ResolverState() {
    if (ok_) res_nclose(&state_);
  }
  ResolverState(const ResolverState&) = delete;
  ResolverState& operator=(const ResolverState&) = delete;
  explicit operator bool() const { return ok_; }
  res_state Get() { return &state_; }

 private:
  struct __res_state state_;
  bool ok_ = false;
};

}  // namespace vzplat::live
