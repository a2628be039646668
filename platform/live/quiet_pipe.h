// A write to a connection its server reset raises SIGPIPE, which would end
// the process that loaded the library: held back on the calling thread for
// the scope, and one raised within it is taken so that it never arrives.
#pragma once

#include <pthread.h>
#include <signal.h>

namespace vzplat::live {

class QuietPipe {
 public:
  QuietPipe() {
    sigset_t pipe = Pipe();
    pthread_sigmask(SIG_BLOCK, &pipe, &old_);
    sigset_t pending;
    sigpending(&pending);
    pendingBefore_ = sigismember(&pending, SIGPIPE) == 1;
  }
  ~QuietPipe() {
    sigset_t pending;
    sigpending(&pending);
    if (!pendingBefore_ && sigismember(&pending, SIGPIPE) == 1) {
      sigset_t pipe = Pipe();
      timespec now{0, 0};
      sigtimedwait(&pipe, nullptr, &now);
    }
    pthread_sigmask(SIG_SETMASK, &old_, nullptr);
  }
  QuietPipe(const QuietPipe&) = delete;
  QuietPipe& operator=(const QuietPipe&) = delete;

 private:
  static sigset_t Pipe() {
    sigset_t s;
    sigemptyset(&s);
    sigaddset(&s, SIGPIPE);
    return s;
  }
  sigset_t old_;
  bool pendingBefore_ = false;
};

}  // namespace vzplat::live
