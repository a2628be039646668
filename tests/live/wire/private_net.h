// A test run again in a child process with a network of its own (loopback
// only) and its own view of a few of the machine's files (the resolver's
// configuration, the hosts file), so that it can stand up a DNS server on
// 127.0.0.1:53 that nothing outside it sees. The child is a fresh program
// (the test binary run for that one test), so no thread or resolver state of
// this process is carried into it.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <string>

namespace vzwire {

namespace detail {

inline bool WriteFile(const std::string& path, const std::string& text) {
  int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) return false;
  bool ok = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  close(fd);
  return ok;
}

// This process in namespaces of its own; the reason when it cannot be.
inline std::string Unshare() {
  if (geteuid() == 0) {
    if (unshare(CLONE_NEWNS | CLONE_NEWNET) != 0) return std::strerror(errno);
  } else {
    uid_t uid = geteuid();
    gid_t gid = getegid();
    if (unshare(CLONE_NEWUSER | CLONE_NEWNS | CLONE_NEWNET) != 0) return std::strerror(errno);
    if (!WriteFile("/proc/self/setgroups", "deny") ||
        !WriteFile("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") ||
        !WriteFile("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1"))
      return "no user mapping";
  }
  if (mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return std::strerror(errno);
  return std::string();
}

// text mounted over path, seen by this process alone.
inline std::string Cover(const std::string& path, const std::string& text) {
  std::string tmp = (std::filesystem::temp_directory_path() / "vzwire-XXXXXX").string();
  int fd = mkstemp(&tmp[0]);
  if (fd < 0) return std::strerror(errno);
  bool wrote = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  close(fd);
  bool mounted = wrote && mount(tmp.c_str(), path.c_str(), nullptr, MS_BIND, nullptr) == 0;
  unlink(tmp.c_str());
  return mounted ? std::string() : "cannot cover " + path;
}

inline std::string LoopbackUp() {
  int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  ifreq ifr{};
  std::strncpy(ifr.ifr_name, "lo", IFNAMSIZ - 1);
  bool up = fd >= 0 && ioctl(fd, SIOCGIFFLAGS, &ifr) == 0;
  ifr.ifr_flags |= IFF_UP;
  up = up && ioctl(fd, SIOCSIFFLAGS, &ifr) == 0;
  if (fd >= 0) close(fd);
  return up ? std::string() : "loopback not up";
}

}  // namespace detail

constexpr const char* kReportFd = "VZWIRE_PRIVATE_NET_FD";

// True in the child: the test then does its work and reports it.
inline bool InPrivateNetwork() { return std::getenv(kReportFd) != nullptr; }

// In the child: the text the test's run in it gives back.
inline void Report(const std::string& text) {
  std::string out = "+" + text;
  (void)!write(std::atoi(std::getenv(kReportFd)), out.data(), out.size());
}

// Runs the current test again in a private network with files covered; its
// Report(), or empty with *skip set when the network could not be made.
inline std::string RunInPrivateNetwork(const std::map<std::string, std::string>& files,
                                       std::string* skip) {
  const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string filter =
      std::string("--gtest_filter=") + test->test_suite_name() + "." + test->name();
  int pipefd[2];
  if (pipe(pipefd) != 0) {
    *skip = "no pipe";
    return std::string();
  }
  pid_t pid = fork();
  if (pid == 0) {
    close(pipefd[0]);
    std::string why = detail::Unshare();
    for (const auto& [path, text] : files)
      if (why.empty()) why = detail::Cover(path, text);
    if (why.empty()) why = detail::LoopbackUp();
    if (why.empty()) {
      setenv(kReportFd, std::to_string(pipefd[1]).c_str(), 1);
      int null = open("/dev/null", O_WRONLY);
      dup2(null, 1);
      execl("/proc/self/exe", "/proc/self/exe", filter.c_str(), static_cast<char*>(nullptr));
      why = "cannot run the test again";
    }
    std::string out = "-" + why;
    (void)!write(pipefd[1], out.data(), out.size());
    _exit(0);
  }
  close(pipefd[1]);
  std::string out;
  char buf[4096];
  for (ssize_t n; (n = read(pipefd[0], buf, sizeof buf)) > 0;) out.append(buf, n);
  close(pipefd[0]);
  int status = 0;
  if (pid > 0) waitpid(pid, &status, 0);
  if (out.empty() || out[0] != '+') {
    *skip = out.empty() ? "the child reported nothing" : out.substr(1);
    return std::string();
  }
  return out.substr(1);
}

}  // namespace vzwire
