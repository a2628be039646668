#include "live/krb/kdc_steps.h"

#include <profile.h>

#include <mutex>

#include "core/state.h"
#include "live/krb/kdc_send.h"
#include "live/locate/locator.h"
#include "live/owners.h"
#include "live/settings.h"

namespace vzplat::live {
namespace {

// The library loops a few times for preauthentication and referrals; a
// KDC that keeps it looping is refused.
constexpr int kMostSteps = 16;
constexpr size_t kMostHosts = 3;
static_assert(KRB5_INIT_CREDS_STEP_FLAG_CONTINUE == KRB5_TKT_CREDS_STEP_FLAG_CONTINUE,
              "one loop drives both exchanges");

std::mutex g_sourcesMutex;
const KdcSources* g_sources = nullptr;

// The KDCs the configuration names for the realm (read, never looked up).
std::vector<std::string> ConfiguredKdcs(krb5_context ctx, const std::string& realm) {
  std::vector<std::string> hosts;
  KrbProfile profile;
  if (krb5_get_profile(ctx, profile.Out()) != 0) return hosts;
  const char* names[] = {"realms", realm.c_str(), "kdc", nullptr};
  ProfileList values;
  if (profile_get_values(profile.Get(), names, values.Out()) == 0) {
    for (char** v = values.Get(); *v != nullptr && hosts.size() < kMostHosts; ++v)
      hosts.push_back(*v);
  }
  return hosts;
}

// The KDCs the machine's configuration names for the realm, as the
// administrator chose them; else the controllers the locator finds for the
// realm's domain, best first; else the domain's own name.
std::vector<std::string> LocatedKdcs(krb5_context ctx, const std::string& realm) {
  std::vector<std::string> hosts = ConfiguredKdcs(ctx, realm);
  if (!hosts.empty()) return hosts;
  Located located;
  std::string unused;
  if (LocateController(LowerAscii(realm), Need::Any, &located, &unused)) {
    for (const SrvTarget& t : located.controllers) {
      if (hosts.size() == kMostHosts) break;
      hosts.push_back(t.host);
    }
  }
  if (hosts.empty() && realm.find('.') != std::string::npos) hosts.push_back(LowerAscii(realm));
  return hosts;
}

bool KdcsOf(krb5_context ctx, const std::string& realm, std::vector<std::string>* hosts,
            uint16_t* port) {
  {
    std::lock_guard<std::mutex> lock(g_sourcesMutex);
    if (g_sources != nullptr) {
      *hosts = g_sources->hosts(realm);
      *port = g_sources->port;
      return true;
    }
  }
  *port = 88;
  *hosts = LocatedKdcs(ctx, realm);
  return !hosts->empty();
}

std::string TextOf(const krb5_data& d) {
  return std::string(d.data != nullptr ? d.data : "", d.length);
}

}  // namespace

void SetKdcSources(const KdcSources* sources) {
  std::lock_guard<std::mutex> lock(g_sourcesMutex);
  g_sources = sources;
}

krb5_error_code RunWithKdc(krb5_context ctx, const KdcStep& step, std::string* why) {
  std::string answer;
  const int boundMs = static_cast<int>(Number(Setting::KdcTimeout) * 1000);
  for (int n = 0; n < kMostSteps; ++n) {
    krb5_data in{};
    in.data = answer.empty() ? nullptr : &answer[0];
    in.length = static_cast<unsigned int>(answer.size());
    KrbDataContents out(ctx), realm(ctx);
    unsigned int flags = 0;
    krb5_error_code rc = step(&in, out.Get(), realm.Get(), &flags);
    if (rc != 0 || !(flags & KRB5_INIT_CREDS_STEP_FLAG_CONTINUE)) return rc;
    std::string realmName = TextOf(*realm.Get());
    std::vector<std::string> hosts;
    uint16_t port = 88;
    std::string where;
    if (!KdcsOf(ctx, realmName, &hosts, &port)) {
      *why = "Cannot find KDC for realm '" + realmName + "'";
      return KRB5_REALM_CANT_RESOLVE;
    }
    bool addressed = false;
    if (!SendToKdc(hosts, port, TextOf(*out.Get()), boundMs, &answer, &where, &addressed)) {
      // Worded as the library words these codes, which callers know.
      *why = (addressed ? "Cannot contact any KDC for realm '" : "Cannot find KDC for realm '") +
             realmName + "': " + where;
      return addressed ? KRB5_KDC_UNREACH : KRB5_REALM_CANT_RESOLVE;
    }
  }
  *why = "the KDC kept the exchange going past " + std::to_string(kMostSteps) + " messages";
  return KRB5_KDC_UNREACH;
}

}  // namespace vzplat::live
