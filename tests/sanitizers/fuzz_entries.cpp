// A directory's answer to one search from any bytes, read as listings read
// it: every entry is taken or refused with a reason, and nothing is read past
// what the server sent. The client library reads the answer from one end of a
// socket pair whose other end holds the input.
#include <ldap.h>
#include <openldap.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "live/ldap/connect.h"
#include "live/ldap/entries.h"
#include "live/ldap/errors.h"

namespace {

void ReadAnswer(LDAP* ld, int msgid) {
  timeval wait = {1, 0};
  LDAPMessage* res = nullptr;
  if (ldap_result(ld, msgid, LDAP_MSG_ALL, &wait, &res) <= 0) return;
  for (LDAPMessage* m = ldap_first_entry(ld, res); m != nullptr; m = ldap_next_entry(ld, m)) {
    vzplat::live::DirEntry entry;
    vzplat::live::Failure failure;
    bool taken = vzplat::live::ReadEntry(ld, m, &entry, &failure);
    if (!taken && failure.text.empty()) std::abort();  // every refusal says why
    if (taken && (!vzplat::live::CleanText(entry.dn) || !vzplat::live::CleanText(entry.name)))
      std::abort();  // what is taken is clean text
    vzplat::live::WellFormed(ld, m);
  }
  ldap_msgfree(res);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  int fds[2];
  if (size > 60000 || socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) return 0;
  LDAP* ld = nullptr;
  if (ldap_init_fd(fds[0], LDAP_PROTO_TCP, "ldap://fuzz.test", &ld) == LDAP_SUCCESS) {
    int version = LDAP_VERSION3;
    ldap_set_option(ld, LDAP_OPT_PROTOCOL_VERSION, &version);
    vzplat::live::BoundIncoming(ld);  // as every connection is
    int msgid = 0;
    if (ldap_search_ext(ld, "DC=fuzz,DC=test", LDAP_SCOPE_ONELEVEL, nullptr, nullptr, 0, nullptr,
                        nullptr, nullptr, 0, &msgid) == LDAP_SUCCESS &&
        write(fds[1], data, size) == static_cast<ssize_t>(size)) {
      shutdown(fds[1], SHUT_WR);
      ReadAnswer(ld, msgid);
    }
    ldap_unbind_ext(ld, nullptr, nullptr);  // closes fds[0]
  } else {
    close(fds[0]);
  }
  close(fds[1]);
  return 0;
}
