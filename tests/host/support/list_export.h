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
  Node* Sentinel() { return reinterpret_cast<Node*>(&sentinel_); }
  bool Untouched(const Result& r) const { return r.list == reinterpret_cast<const Node*>(&sentinel_); }

 private:
  int sentinel_ = 0;
};

}  // namespace vztest
