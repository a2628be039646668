// Network helpers of the tests against the lab: the process's SMB connections
// as the kernel sees them, and a relay that stops answering on command.
#pragma once

#include <atomic>
#include <string>
#include <thread>

namespace lab {

// Established TCP connections of this process to port 445 of address (any
// address when empty).
int EstablishedTo445(const std::string& address = "");

// An `ip` command undone at scope end (a link taken down, a route added).
class ScopedIp {
 public:
  ScopedIp(const std::string& apply, const std::string& undo);
  ~ScopedIp();
  ScopedIp(const ScopedIp&) = delete;
  ScopedIp& operator=(const ScopedIp&) = delete;
  bool ok() const { return ok_; }

 private:
  std::string undo_;
  bool ok_;
};

// Listens on 127.0.0.1:445 and relays one connection at a time to
// upstream:445, passing on only the first `replies` reads of the server's
// answers; after that the server seems to stop answering, the connection held
// open. Closes everything when destroyed.
class StallingRelay {
 public:
  StallingRelay(const std::string& upstream, int replies);
  ~StallingRelay();
  StallingRelay(const StallingRelay&) = delete;
  StallingRelay& operator=(const StallingRelay&) = delete;
  bool ok() const { return listener_ >= 0; }

 private:
  void Run();
  std::string upstream_;
  int replies_;
  int listener_ = -1;
  int wake_[2] = {-1, -1};
  std::thread thread_;
};

}  // namespace lab
