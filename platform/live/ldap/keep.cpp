#include "live/ldap/keep.h"

#include <ldap.h>
#include <poll.h>

#include <chrono>
#include <list>
#include <mutex>

#include "live/live.h"
#include "live/owners.h"
#include "live/quiet_pipe.h"
#include "live/settings.h"

namespace vzplat::live {
namespace {

using Clock = std::chrono::steady_clock;

constexpr size_t kMostIdle = 32;  // the oldest idle connection goes first past this

struct Idle {
  std::string key;
  std::weak_ptr<Identity> identity;
  bool asProcess = true;
  KeptConnection c;
  Clock::time_point since;
};

// Never destroyed: a process may exit with idle connections open, and no
// connection is closed from a static destructor after the libraries are gone.
struct Pool {
  std::mutex mutex;
  std::list<Idle> idle;  // oldest first
  long made = 0;
  long reused = 0;
  long open = 0;
};

Pool& ThePool() {
  static Pool* pool = new Pool;
  return *pool;
}

// The server has not closed the connection, nor said anything unasked (a
// notice of disconnection): nothing waits to be read.
bool Alive(LDAP* ld) {
  int fd = -1;
  if (ldap_get_option(ld, LDAP_OPT_DESC, &fd) != LDAP_OPT_SUCCESS || fd < 0) return false;
  pollfd p{fd, POLLIN, 0};
  return poll(&p, 1, 0) == 0;
}

// Takes out of the pool the connections idle too long (closed by the caller,
// outside the lock).
void Expire(Pool& pool, std::list<Idle>* out) {
  auto limit = Clock::now() - std::chrono::seconds(KeepSeconds());
  for (auto it = pool.idle.begin(); it != pool.idle.end();) {
    auto next = std::next(it);
    if (it->since <= limit || (!it->asProcess && it->identity.expired()))
      out->splice(out->end(), pool.idle, it);
    it = next;
  }
}

void CloseAll(std::list<Idle>& list) {
  for (auto& i : list) Close(i.c.ld);
}

}  // namespace

int KeepSeconds() { return static_cast<int>(Number(Setting::LdapKeep)); }

bool TakeKept(const std::string& key, const std::shared_ptr<Identity>& identity,
              KeptConnection* out) {
  Pool& pool = ThePool();
  std::list<Idle> gone;
  bool found = false;
  {
    std::lock_guard<std::mutex> lock(pool.mutex);
    Expire(pool, &gone);
    // The most recently kept first: the likeliest to be alive. One its
    // server closed is closed here, and the next is tried.
    for (auto it = pool.idle.end(); it != pool.idle.begin() && !found;) {
      auto cur = std::prev(it);
      if (cur->key != key || cur->asProcess != !identity ||
          (identity && cur->identity.lock() != identity)) {
        it = cur;
      } else if (Alive(cur->c.ld)) {
        *out = cur->c;
        pool.idle.erase(cur);
        ++pool.reused;
        found = true;
      } else {
        gone.splice(gone.end(), pool.idle, cur);
      }
    }
  }
  CloseAll(gone);
  return found;
}

void Keep(const std::string& key, const std::shared_ptr<Identity>& identity, bool asProcess,
          const KeptConnection& c) {
  Pool& pool = ThePool();
  std::list<Idle> gone;
  {
    std::lock_guard<std::mutex> lock(pool.mutex);
    Expire(pool, &gone);
    // A connection of an identity already gone is never kept.
    if (KeepSeconds() > 0 && (asProcess ? !identity : identity != nullptr)) {
      pool.idle.push_back({key, identity, asProcess, c, Clock::now()});
      while (pool.idle.size() > kMostIdle) gone.splice(gone.end(), pool.idle, pool.idle.begin());
    } else {
      gone.push_back({key, identity, true, c, Clock::now()});
    }
  }
  CloseAll(gone);
}

void CountMade() {
  Pool& pool = ThePool();
  std::lock_guard<std::mutex> lock(pool.mutex);
  ++pool.made;
  ++pool.open;
}

void Close(LDAP* ld) {
  if (ld == nullptr) return;
  {
    QuietPipe quiet;  // the unbind may go to a connection the server reset
    LdapHandle gone(ld);
  }
  Pool& pool = ThePool();
  std::lock_guard<std::mutex> lock(pool.mutex);
  --pool.open;
}

ConnectionCounts Connections() {
  Pool& pool = ThePool();
  std::lock_guard<std::mutex> lock(pool.mutex);
  ConnectionCounts n;
  n.made = pool.made;
  n.reused = pool.reused;
  n.open = pool.open;
  n.idle = static_cast<long>(pool.idle.size());
  return n;
}

void CloseIdleConnections() {
  Pool& pool = ThePool();
  std::list<Idle> gone;
  {
    std::lock_guard<std::mutex> lock(pool.mutex);
    gone.swap(pool.idle);
  }
  CloseAll(gone);
}

}  // namespace vzplat::live
