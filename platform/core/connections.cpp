#include "core/connections.h"

#include <algorithm>

#include "core/state.h"

namespace vzplat {

bool ConnectionTable::ConflictsLocked(const std::string& server,
                                      const std::string& identity) const {
  for (const ShareConnection& c : table_)
    if (c.server == server && c.identity != identity) return true;
  return false;
}

bool ConnectionTable::Conflicts(const std::string& server, const std::string& identity) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return ConflictsLocked(server, identity);
}

void ConnectionTable::Add(ShareConnection c) {
  std::lock_guard<std::mutex> lock(mutex_);
  table_.push_back(std::move(c));
}

bool ConnectionTable::AddUnlessConflict(ShareConnection c) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (ConflictsLocked(c.server, c.identity)) return false;
  table_.push_back(std::move(c));
  return true;
}

bool ConnectionTable::Cancel(const std::string& name, std::unique_ptr<HeldConnection>* held) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = std::find_if(table_.begin(), table_.end(), [&](const ShareConnection& c) {
    return NamesConnection(name, c.remote, c.local);
  });
  if (it == table_.end()) return false;
  *held = std::move(it->held);
  table_.erase(it);
  return true;
}

std::vector<ShareConnection> ConnectionTable::TakeAll() {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<ShareConnection> out;
  out.swap(table_);
  return out;
}

std::vector<std::string> ConnectionTable::Remotes() const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<std::string> out;
  for (const ShareConnection& c : table_) out.push_back(c.remote);
  return out;
}

}  // namespace vzplat
