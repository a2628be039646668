// A write to a connection its server reset raises SIGPIPE, which would end
// the process that loaded the library: held back on the calling thread for
// the scope, and one raised within it is taken so that it never arrives.
// Holds nest: only the outermost one blocks and takes.
#pragma once

#include <pthread.h>
#include <signal.h>

namespace vzplat::live {

class QuietPipe {
 public:
  QuietPipe() {
    if (depth_++ > 0) return;  // a hold around this one covers it
    sigset_t pipe = Pipe();
    pthread_sigmask(SIG_BLOCK, &pipe, &old_);
    pendingBefore_ = Pending();
  }
  ~QuietPipe() {
    if (--depth_ > 0) return;
    if (!pendingBefore_ && Pending()) {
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
  static bool Pending() {
    sigset_t pending;
    sigpending(&pending);
    return sigismember(&pending, SIGPIPE) == 1;
  }
  static inline thread_local int depth_ = 0;
  sigset_t old_;
  bool pendingBefore_ = false;
};

}  // namespace vzplat::live
