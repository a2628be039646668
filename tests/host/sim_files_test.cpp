// The files a description is read from: only regular files of a bounded
// size, refused at once and by name otherwise, so that no file a person
// names holds the process or exhausts its memory.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "sim/description_file.h"
#include "vzplatform/control.h"

#if !defined(_WIN32)
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

namespace fs = std::filesystem;

// A folder of its own for each test, removed after it.
class SimFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override {
    fs::remove_all(dir_);
    std::string error;
    EXPECT_TRUE(vzplat::LoadDefaultNetwork(&error)) << error;
  }
  std::string At(const std::string& name) const { return (dir_ / name).make_preferred().string(); }
  void Write(const std::string& name, const std::string& text) const {
    std::ofstream(At(name), std::ios::binary) << text;
  }

  fs::path dir_ = fs::path(::testing::TempDir()) / "vz_sim_files";
};

#if !defined(_WIN32)
// Opens the pipe's other end if a reader still waits after two seconds, so
// that a loader that blocks fails the test instead of holding it.
class PipeRescue {
 public:
  explicit PipeRescue(std::string fifo)
      : fifo_(std::move(fifo)), thread_([this] {
          std::unique_lock<std::mutex> lock(mutex_);
          if (done_.wait_for(lock, std::chrono::seconds(2), [this] { return finished_; })) return;
          int fd = open(fifo_.c_str(), O_WRONLY | O_NONBLOCK);
          if (fd >= 0) close(fd);
        }) {}
  ~PipeRescue() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      finished_ = true;
    }
    done_.notify_all();
    thread_.join();
  }

 private:
  std::string fifo_;
  std::mutex mutex_;
  std::condition_variable done_;
  bool finished_ = false;
  std::thread thread_;
};
#endif

struct FileCase {
  const char* what;
  std::function<std::string()> make;  // the path to load
  std::string refusal;                // the end of the refusal, after the file named
  std::string file;                   // the file the refusal names; the path when empty
};

TEST_F(SimFiles, WhatIsNoRegularFileOfBoundedSizeIsRefusedAtOnce) {
  const std::string tooLarge = "larger than 16 MiB, the most a network description file may hold";
  std::vector<FileCase> cases = {
    {"an over-size file",
     [&] {
       Write("big.json", "{}");
       fs::resize_file(At("big.json"), vzplat::sim::kMaxDescriptionFileBytes + 1);
       return At("big.json");
     },
     tooLarge, ""},
    {"a folder as a section file",
     [&] {
       fs::create_directories(At("net/hosts.json"));
       return At("net");
     },
     "not a regular file", At("net/hosts.json")},
    {"an over-size section file",
     [&] {
       fs::create_directories(At("big"));
       Write("big/hosts.json", "{}");
       fs::resize_file(At("big/hosts.json"), vzplat::sim::kMaxDescriptionFileBytes + 1);
       return At("big");
     },
     tooLarge, At("big/hosts.json")},
#if !defined(_WIN32)
    {"a device", [] { return std::string("/dev/zero"); }, "not a regular file", ""},
    {"a named pipe without a writer",
     [&] {
       EXPECT_EQ(mkfifo(At("pipe.json").c_str(), 0600), 0);
       return At("pipe.json");
     },
     "not a regular file", ""},
    {"a named pipe as a section file",
     [&] {
       fs::create_directories(At("piped"));
       EXPECT_EQ(mkfifo(At("piped/trusts.json").c_str(), 0600), 0);
       return At("piped");
     },
     "not a regular file", At("piped/trusts.json")},
    // A file of no section is refused by its name, never read.
    {"a named pipe of no section",
     [&] {
       fs::create_directories(At("odd"));
       Write("odd/hosts.json", "{}");
       EXPECT_EQ(mkfifo(At("odd/extra.json").c_str(), 0600), 0);
       return At("odd");
     },
     "unknown section \"extra\"", At("odd/extra.json")},
#endif
  };
  for (const FileCase& c : cases) {
    SCOPED_TRACE(c.what);
    std::string path = c.make();
#if !defined(_WIN32)
    PipeRescue rescue(c.file.empty() ? path : c.file);
#endif
    auto start = std::chrono::steady_clock::now();
    std::string error;
    EXPECT_FALSE(vzplat::LoadNetworkFile(path, &error));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
    EXPECT_EQ(error.rfind((c.file.empty() ? path : c.file) + ": ", 0), 0u) << error;
    EXPECT_NE(error.find(c.refusal), std::string::npos) << error;
  }
}

}  // namespace
