// The process's table of share connections, as every backend keeps it: one
// entry per connection made, found again by remote name or local device,
// one identity per server.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace vzplat {

// What a backend holds open for a connection (a client session, say);
// destroyed when the connection is cancelled, outside the table's lock.
struct HeldConnection {
  virtual ~HeldConnection() = default;
};

struct ShareConnection {
  std::string remote;    // as the caller spelled it
  std::string local;     // device name, empty for a deviceless connection
  std::string server;    // folded to upper case
  std::string identity;  // folded: the identity the server saw
  std::unique_ptr<HeldConnection> held;
};

class ConnectionTable {
 public:
  // Whether the server has a connection made as another identity.
  bool Conflicts(const std::string& server, const std::string& identity) const;
  void Add(ShareConnection c);
  // Adds c unless the server has a connection made as another identity:
  // false then, and nothing is added.
  bool AddUnlessConflict(ShareConnection c);
  // Takes out the connection that name (as WNetCancelConnection2W gets it)
  // names; false when none does. *held is what the backend held for it.
  bool Cancel(const std::string& name, std::unique_ptr<HeldConnection>* held);
  // Takes out every connection.
  std::vector<ShareConnection> TakeAll();
  // Remote names of the connections, in the order they were made.
  std::vector<std::string> Remotes() const;

 private:
  bool ConflictsLocked(const std::string& server, const std::string& identity) const;
  mutable std::mutex mutex_;
  std::vector<ShareConnection> table_;
};

}  // namespace vzplat
