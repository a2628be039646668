#include "live/locate/addresses.h"

#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstring>
#include <mutex>

#include "live/net_owners.h"

namespace vzplat::live {

// One lookup; the resolver's threads write into it until it is done, so it
// stays where it is (and alive) until then.
struct AddressLookups::Lookup {
  std::string name;
  addrinfo hints;
  gaicb cb;
  bool queued = false;

  explicit Lookup(std::string n) : name(std::move(n)) {
    std::memset(&hints, 0, sizeof hints);
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_DGRAM;
    std::memset(&cb, 0, sizeof cb);
    cb.ar_name = name.c_str();
    cb.ar_request = &hints;
  }
  ~Lookup() { AddrInfo gone(cb.ar_result); }
  bool Running() { return queued && gai_error(&cb) == EAI_INPROGRESS; }
};

namespace {

// Lookups given up while the resolver still ran them, freed once it is done.
std::mutex g_mutex;
std::vector<std::unique_ptr<AddressLookups::Lookup>>& Orphans() {
  static auto* orphans = new std::vector<std::unique_ptr<AddressLookups::Lookup>>;
  return *orphans;
}

void Reap() {
  std::lock_guard<std::mutex> lock(g_mutex);
  auto& o = Orphans();
  for (auto it = o.begin(); it != o.end();) it = (*it)->Running() ? it + 1 : o.erase(it);
}

}  // namespace

AddressLookups::AddressLookups(const std::vector<std::string>& names) {
  Reap();
  for (const auto& n : names) {
    lookups_.push_back(std::make_unique<Lookup>(n));
    gaicb* one = &lookups_.back()->cb;
    // One at a time: a request the resolver could not take is known as such.
    lookups_.back()->queued = getaddrinfo_a(GAI_NOWAIT, &one, 1, nullptr) == 0;
  }
}

AddressLookups::~AddressLookups() {
  std::lock_guard<std::mutex> lock(g_mutex);
  for (auto& l : lookups_)
    if (l->Running() && gai_cancel(&l->cb) == EAI_NOTCANCELED) Orphans().push_back(std::move(l));
}

AddressLookups::State AddressLookups::Poll(size_t i, uint32_t* address) {
  Lookup& l = *lookups_[i];
  if (!l.queued) return State::Failed;
  int rc = gai_error(&l.cb);
  if (rc == EAI_INPROGRESS) return State::Running;
  if (rc != 0) return State::Failed;
  for (const addrinfo* a = l.cb.ar_result; a != nullptr; a = a->ai_next) {
    if (a->ai_family != AF_INET || a->ai_addr == nullptr) continue;
    *address = reinterpret_cast<const sockaddr_in*>(a->ai_addr)->sin_addr.s_addr;
    return State::Found;
  }
  return State::Failed;
}

}  // namespace vzplat::live
