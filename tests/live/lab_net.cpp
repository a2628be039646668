#include "lab_net.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>
#include <vector>

namespace lab {

namespace {

// Inodes of this process's sockets: the lab's own services hold SMB
// connections of their own in the namespace (winbind to its file server).
std::set<std::string> OwnSockets() {
  std::set<std::string> inodes;
  DIR* d = opendir("/proc/self/fd");
  if (d == nullptr) return inodes;
  while (dirent* e = readdir(d)) {
    char target[64];
    ssize_t n =
        readlink(("/proc/self/fd/" + std::string(e->d_name)).c_str(), target, sizeof target - 1);
    if (n <= 0) continue;
    std::string t(target, static_cast<size_t>(n));
    if (t.rfind("socket:[", 0) == 0 && t.back() == ']') inodes.insert(t.substr(8, t.size() - 9));
  }
  closedir(d);
  return inodes;
}

}  // namespace

int EstablishedTo445(const std::string& address) {
  std::string want;
  if (!address.empty()) {
    in_addr a{};
    if (inet_pton(AF_INET, address.c_str(), &a) != 1) return -1;
    char hex[9];
    std::snprintf(hex, sizeof hex, "%08X", a.s_addr);  // the kernel's byte order
    want = hex;
  }
  std::ifstream in("/proc/net/tcp");
  std::string line;
  std::getline(in, line);  // header
  const std::set<std::string> own = OwnSockets();
  int n = 0;
  while (std::getline(in, line)) {
    std::istringstream f(line);
    std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
    f >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >>
        inode;
    if (state != "01" || remote.size() != 13 || remote.substr(9) != "01BD" || own.count(inode) == 0)
      continue;
    if (want.empty() || remote.substr(0, 8) == want) ++n;
  }
  return n;
}

ScopedIp::ScopedIp(const std::string& apply, const std::string& undo)
    : undo_(undo), ok_(std::system(("ip " + apply).c_str()) == 0) {}

ScopedIp::~ScopedIp() {
  if (ok_ && std::system(("ip " + undo_).c_str()) != 0)
    std::fprintf(stderr, "could not undo: ip %s\n", undo_.c_str());
}

StallingRelay::StallingRelay(const std::string& upstream, int replies)
    : upstream_(upstream), replies_(replies) {
  if (pipe(wake_) != 0) return;
  int s = socket(AF_INET, SOCK_STREAM, 0);
  int one = 1;
  setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(445);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(s, 4) != 0) {
    close(s);
    return;
  }
  // Set only once listening works, as ok() goes by it, and before the thread starts, because Run
  // reads it.
  listener_ = s;
  thread_ = std::thread([this] { Run(); });
}

StallingRelay::~StallingRelay() {
  if (wake_[1] >= 0) {
    char c = 0;
    (void)!write(wake_[1], &c, 1);
  }
  if (thread_.joinable()) thread_.join();
  if (listener_ >= 0) close(listener_);
  for (int fd : wake_)
    if (fd >= 0) close(fd);
}

void StallingRelay::Run() {
  // Holds each relayed pair until the thread ends, so a connection that is no longer relayed still
  // looks open to both sides.
  std::vector<int> open;
  int client = -1, server = -1, passed = 0;
  for (;;) {
    std::vector<pollfd> fds{{wake_[0], POLLIN, 0}, {listener_, POLLIN, 0}};
    if (client >= 0) fds.push_back({client, POLLIN, 0});
    if (server >= 0) fds.push_back({server, POLLIN, 0});
    if (poll(fds.data(), fds.size(), -1) < 0) break;
    if (fds[0].revents != 0) break;
    if (fds[1].revents & POLLIN) {
      int c = accept(listener_, nullptr, nullptr);
      if (c < 0) continue;
      int s = socket(AF_INET, SOCK_STREAM, 0);
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_port = htons(445);
      inet_pton(AF_INET, upstream_.c_str(), &a.sin_addr);
      if (connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        close(s);
        close(c);
        continue;
      }
      open.push_back(c);
      open.push_back(s);
      client = c, server = s, passed = 0;
    }
    char buf[65536];
    for (size_t i = 2; i < fds.size(); ++i) {
      if ((fds[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
      ssize_t n = read(fds[i].fd, buf, sizeof buf);
      if (n <= 0) {
        client = server = -1;  // one side left: stop relaying, keep the rest open
        break;
      }
      // Requests always go through. Replies are counted by reads, not by messages; with a limit of
      // 3 the fourth read is taken from the server and dropped.
      if (fds[i].fd == client) {
        (void)!write(server, buf, static_cast<size_t>(n));
      } else if (passed < replies_) {
        ++passed;
        (void)!write(client, buf, static_cast<size_t>(n));
      }
    }
  }
  for (int fd : open) close(fd);
}

}  // namespace lab
