// gethostbyname through the system resolver: IPv4 addresses only, the
// answer kept per thread until the thread's next lookup. A name of the
// computer listing the thread is enumerating is answered from the lookups
// begun together for that listing.
#include "core/backend.h"
#include "core/unresolved.h"
#include "live/live.h"
#include "live/lookahead.h"
#include "live/lookup.h"

namespace vzplat::live {
namespace {

class LiveResolver final : public ResolverArea {
 public:
  hostent* GetHostByName(const char* name, int* error) override {
    if (name == nullptr) {
      *error = WSAHOST_NOT_FOUND;
      return nullptr;
    }
    std::vector<uint32_t> addrs;
    int rc = 0;
    if (!AnswerListed(name, &ResolveIPv4, &rc, &addrs)) rc = ResolveIPv4(name, &addrs);
    if (rc != 0) {
      RecordUnresolved(name, rc, SearchDomains());
      *error = rc;
      return nullptr;
    }
    Answer& a = t_answer;
    a.name = name;
    a.addrs = addrs;
    a.pointers.clear();
    for (auto& x : a.addrs) a.pointers.push_back(reinterpret_cast<char*>(&x));
    a.pointers.push_back(nullptr);
    a.aliases[0] = nullptr;
    a.entry.h_name = &a.name[0];
    a.entry.h_aliases = a.aliases;
    a.entry.h_addrtype = 2;  // AF_INET
    a.entry.h_length = 4;
    a.entry.h_addr_list = a.pointers.data();
    return &a.entry;
  }

 private:
  struct Answer {
    std::string name;
    std::vector<uint32_t> addrs;
    std::vector<char*> pointers;
    char* aliases[1];
    hostent entry;
  };
  static thread_local Answer t_answer;
};

thread_local LiveResolver::Answer LiveResolver::t_answer;

}  // namespace

std::unique_ptr<ResolverArea> MakeResolver() { return std::make_unique<LiveResolver>(); }

}  // namespace vzplat::live
