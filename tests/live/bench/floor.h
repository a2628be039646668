// The floors of the benchmark, straight through the protocol libraries: one
// connection, the requests the exports' calls make, the address lookups made
// as the computer listing makes them.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

struct ldap;  // libldap's handle, kept out of the stand-in's declarations

namespace bench {

// One LDAP connection to host bound with GSSAPI: with the process's ticket,
// or, given a principal, after a log-on with its password as the library logs
// on (an initial ticket in a memory cache of the connection's own).
class Connection {
 public:
  explicit Connection(const std::string& host, const std::string& principal = std::string(),
                      const std::string& password = std::string());
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  bool Bound() const { return bound_; }

  // One subtree read of base in one answer: the names read, empty on failure.
  std::vector<std::string> SubtreeRead(const std::string& base, const char* filter,
                                       const char* const* attrs);

  // Per container, one after the other: its own entry read (when baseRead)
  // sent together with its one-level search, both as the library asks them,
  // then computers(the names of the computers listed) before the next. The
  // entries listed in all, or -1 when a request failed.
  long PerCall(const std::vector<std::string>& dns, bool baseRead, const char* filter,
               const std::function<void(const std::vector<std::string>&)>& computers);

 private:
  ldap* ld_ = nullptr;
  bool bound_ = false;
  std::string cache_;  // the log-on's memory cache, destroyed with the connection
};

// One IPv4 address lookup per name, one after the other: how many resolved.
int Lookups(const std::vector<std::string>& names);

// The same lookups overlapped as the computer listing overlaps them: the
// calling thread and at most threads more at once.
class Overlapped {
 public:
  explicit Overlapped(int threads);
  ~Overlapped();
  Overlapped(const Overlapped&) = delete;
  Overlapped& operator=(const Overlapped&) = delete;
  // Every name looked up, all begun at once: how many resolved.
  int Lookups(const std::vector<std::string>& names);

 private:
  bool TakeOne(std::unique_lock<std::mutex>& lock);
  void Work();
  std::mutex mutex_;
  std::condition_variable work_, done_;
  std::deque<std::string> queue_;
  int running_ = 0;
  int resolved_ = 0;
  bool stop_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace bench
