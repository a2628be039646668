// Fixture for the directory exports that hand out a list and a status.
#pragma once

#include "support/sim.h"
#include "vereroz.h"

namespace vztest {

// Every call starts from status 77 and a head variable holding a sentinel,
// so that what an export leaves alone shows.
template <class Node>
class ListExportTest : public SimTest {
 protected:
  struct Result {
    bool ok;
    VEREROZ_STATUS status;
    Node* list;
  };

  Result Before() { return Result{false, 77, Sentinel()}; }
  // Runs call(&list, &status) from that state; the list it hands out is the
  // only library heap it may leave, and no platform resource.
  template <class F>
  Result Call(F&& call) {
    Result r = Before();
    r.ok = call(&r.list, &r.status) != 0;
    ExpectBalanced(false);
    return r;
  }
  Node* Sentinel() { return reinterpret_cast<Node*>(&sentinel_); }
  bool Untouched(const Result& r) const {
    return r.list == reinterpret_cast<const Node*>(&sentinel_);
  }

 private:
  int sentinel_ = 0;
};

}  // namespace vztest
