// A write to a reset connection inside a hold, nested or not, never ends the
// process; the caller's mask comes back as it was, and a SIGPIPE the caller
// was already holding back stays pending for it.
#include "live/quiet_pipe.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

bool Blocked() {
  sigset_t now;
  pthread_sigmask(SIG_SETMASK, nullptr, &now);
  return sigismember(&now, SIGPIPE) == 1;
}

bool Pending() {
  sigset_t pending;
  sigpending(&pending);
  return sigismember(&pending, SIGPIPE) == 1;
}

// Writes to a socket whose peer has gone: SIGPIPE is raised on this thread.
void WriteToClosed() {
  int sv[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
  close(sv[1]);
  EXPECT_EQ(write(sv[0], "x", 1), -1);
  close(sv[0]);
}

void Hold(int depth) {
  vzplat::live::QuietPipe quiet;
  EXPECT_TRUE(Blocked());
  if (depth > 1) {
    Hold(depth - 1);
    EXPECT_TRUE(Blocked()) << "an inner hold gave the signal back";
  } else {
    WriteToClosed();
    EXPECT_TRUE(Pending());
  }
}

TEST(QuietPipe, RaisedWithinIsTakenAndTheMaskComesBack) {
  for (bool callerHolds : {false, true}) {
    for (bool pendingBefore : {false, true}) {
      if (pendingBefore && !callerHolds) continue;  // it would have arrived
      for (int depth : {1, 3}) {
        SCOPED_TRACE(testing::Message() << callerHolds << pendingBefore << depth);
        sigset_t pipe, old;
        sigemptyset(&pipe);
        sigaddset(&pipe, SIGPIPE);
        pthread_sigmask(callerHolds ? SIG_BLOCK : SIG_UNBLOCK, &pipe, &old);
        if (pendingBefore) WriteToClosed();
        Hold(depth);
        EXPECT_EQ(Blocked(), callerHolds);
        EXPECT_EQ(Pending(), pendingBefore);
        if (Pending()) {
          timespec now{0, 0};
          sigtimedwait(&pipe, nullptr, &now);
        }
        pthread_sigmask(SIG_SETMASK, &old, nullptr);
      }
    }
  }
}

}  // namespace
