#include "live/krb/tickets.h"

#include <krb5.h>
#include <sys/stat.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <cstring>

#include "core/cause.h"
#include "core/state.h"
#include "live/owners.h"

namespace vzplat::live {

namespace {

std::atomic<long> g_cacheReads{0};

// A context is made once per thread (one may not be shared between threads);
// each use names the default cache afresh, so that a cache named since (by
// KRB5CCNAME) is the one read.
krb5_context ThreadContext() {
  thread_local KrbContext context;
  if (!context) return nullptr;
  if (krb5_cc_set_default_name(context.Get(), nullptr) != 0) return nullptr;
  return context.Get();
}

// A file as stat sees it: any write, rename over it or removal changes this.
struct FileState {
  dev_t dev = 0;
  ino_t ino = 0;
  off_t size = 0;
  timespec mtime{0, 0};
  timespec ctime{0, 0};
  bool operator==(const FileState& o) const {
    return dev == o.dev && ino == o.ino && size == o.size && mtime.tv_sec == o.mtime.tv_sec &&
           mtime.tv_nsec == o.mtime.tv_nsec && ctime.tv_sec == o.ctime.tv_sec &&
           ctime.tv_nsec == o.ctime.tv_nsec;
  }
};

bool StatOf(const char* path, FileState* out) {
  struct stat st;
  if (stat(path, &st) != 0) return false;
  *out = {st.st_dev, st.st_ino, st.st_size, st.st_mtim, st.st_ctim};
  return true;
}

// The principal last read from a file cache on this thread. A file's times
// move with its file system's coarse clock, so a rewrite in the same tick as
// the write before can leave them as they were: a read is only served again
// when the file had last changed a second before the read began. Any change
// after that shows in its times.
struct Memo {
  std::string cache;
  FileState state;
  std::string principal;
};
thread_local Memo t_memo;
constexpr time_t kSettledSeconds = 1;

// The principal the cache holds, read from it; empty when none is read.
std::string ReadPrincipal(krb5_context ctx, krb5_ccache cc) {
  ++g_cacheReads;
  KrbPrincipal p({ctx});
  UnparsedName name({ctx});
  if (krb5_cc_get_principal(ctx, cc, p.Out()) != 0 ||
      krb5_unparse_name(ctx, p.Get(), name.Out()) != 0)
    return std::string();
  return name.Get();
}

// A file cache's principal: from the memo while the file is as it was, else
// read and remembered when the file had settled before the read.
std::string FilePrincipal(krb5_context ctx, krb5_ccache cc, const std::string& cache) {
  const char* path = krb5_cc_get_name(ctx, cc);
  FileState before, after;
  if (!StatOf(path, &before)) return std::string();  // no file: no ticket
  if (t_memo.cache == cache && t_memo.state == before) return t_memo.principal;
  t_memo = Memo();
  timespec begun{0, 0};
  clock_gettime(CLOCK_REALTIME, &begun);
  std::string principal = ReadPrincipal(ctx, cc);
  if (!principal.empty() && StatOf(path, &after) && after == before &&
      after.mtime.tv_sec < begun.tv_sec - kSettledSeconds)
    t_memo = {cache, after, principal};
  return principal;
}

}  // namespace

OwnTickets ProcessTickets() {
  OwnTickets out;
  krb5_context ctx = ThreadContext();
  if (ctx == nullptr) return out;
  KrbCache cc({ctx});
  if (krb5_cc_default(ctx, cc.Out()) != 0) return out;
  const char* type = krb5_cc_get_type(ctx, cc.Get());
  std::string cache = std::string(type) + ":" + krb5_cc_get_name(ctx, cc.Get());
  out.principal = std::strcmp(type, "FILE") == 0 ? FilePrincipal(ctx, cc.Get(), cache)
                                                 : ReadPrincipal(ctx, cc.Get());
  out.cache = cache;
  return out;
}

long TicketCacheReads() { return g_cacheReads.load(); }

bool TicketExpired(const std::string& cache, long long now, ExpiredTicket* out) {
  krb5_context ctx = ThreadContext();
  if (ctx == nullptr) return false;
  KrbCache cc({ctx});
  if ((cache.empty() ? krb5_cc_default(ctx, cc.Out())
                     : krb5_cc_resolve(ctx, cache.c_str(), cc.Out())) != 0)
    return false;
  KrbPrincipal client({ctx}), tgs({ctx});
  if (krb5_cc_get_principal(ctx, cc.Get(), client.Out()) != 0) return false;
  const krb5_data* realm = krb5_princ_realm(ctx, client.Get());
  if (krb5_build_principal_ext(ctx, tgs.Out(), realm->length, realm->data, KRB5_TGS_NAME_SIZE,
                               KRB5_TGS_NAME, realm->length, realm->data, 0) != 0)
    return false;
  krb5_cc_cursor cursor = nullptr;
  if (krb5_cc_start_seq_get(ctx, cc.Get(), &cursor) != 0) return false;
  // The latest end of the realm's ticket-granting tickets: one renewed or got
  // again since leaves an older, ended one beside it.
  bool found = false;
  long long latest = 0;
  KrbCreds creds(ctx);
  for (; krb5_cc_next_cred(ctx, cc.Get(), &cursor, creds.Get()) == 0; creds.Reset()) {
    if (krb5_principal_compare(ctx, creds.Get()->server, tgs.Get())) {
      // The end is an unsigned 32-bit time on the wire.
      long long end = static_cast<uint32_t>(creds.Get()->times.endtime);
      latest = found ? std::max(latest, end) : end;
      found = true;
    }
  }
  krb5_cc_end_seq_get(ctx, cc.Get(), &cursor);
  if (!found || latest > now) return false;
  UnparsedName name({ctx});
  if (krb5_unparse_name(ctx, client.Get(), name.Out()) != 0) return false;
  out->principal = name.Get();
  out->cache = std::string(krb5_cc_get_type(ctx, cc.Get())) + ":" + krb5_cc_get_name(ctx, cc.Get());
  out->endtime = latest;
  return true;
}

bool StateIfTicketExpired(const std::string& cache) {
  ExpiredTicket t;
  if (!TicketExpired(cache, static_cast<long long>(time(nullptr)), &t)) return false;
  time_t end = static_cast<time_t>(t.endtime);
  tm utc{};
  char when[32] = "";
  if (gmtime_r(&end, &utc) != nullptr) strftime(when, sizeof when, "%Y-%m-%d %H:%M:%S UTC", &utc);
  RecordCause(cause::kTicketExpired, "kerberos",
              "the Kerberos ticket of " + t.principal + " in " + t.cache + " expired at " + when);
  return true;
}

std::string DefaultRealm() {
  KrbContext context;
  if (!context) return std::string();
  KrbDefaultRealm realm({context.Get()});
  std::string out;
  if (krb5_get_default_realm(context.Get(), realm.Out()) == 0 && realm)
    out = LowerAscii(realm.Get());
  return out;
}

}  // namespace vzplat::live
