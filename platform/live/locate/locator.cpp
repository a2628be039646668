#include "live/locate/locator.h"

#include <chrono>
#include <map>
#include <mutex>

#include "live/forest.h"
#include "live/locate/names.h"
#include "live/locate/ping.h"
#include "live/settings.h"
#include "live/text.h"
#include "vantrel.h"

namespace vzplat::live {
namespace {

using Clock = std::chrono::steady_clock;

struct Remembered {
  Located located;
  Clock::time_point until;
};

std::mutex g_mutex;
std::map<std::string, Remembered> g_located;  // "need lower-case DNS name"
std::map<std::string, std::pair<std::string, Clock::time_point>> g_short;  // lower-case short name
const LocatorSources* g_sources = nullptr;
thread_local bool t_naming = false;  // a short name's DNS name is being read

Clock::time_point KeptUntil() {
  return Clock::now() + std::chrono::seconds(Number(Setting::LocateKeep));
}

std::vector<SrvTarget> Srv(const std::string& name) {
  const LocatorSources* sources;
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    sources = g_sources;
  }
  std::vector<SrvTarget> out = sources != nullptr ? sources->srv(name) : LookupSrv(name);
  for (auto& t : out) {
    if (!t.host.empty() && t.host.back() == '.') t.host.pop_back();
    if (t.port == 0) t.port = 389;
  }
  return out;
}

uint16_t PingPort() {
  std::lock_guard<std::mutex> lock(g_mutex);
  return g_sources != nullptr ? g_sources->pingPort : 389;
}

bool Primary(const PingAnswer& a) { return (a.flags & kDcPrimary) != 0; }
bool Writable(const PingAnswer& a) { return (a.flags & kDcWritable) != 0; }

// The answers a need takes (null: any).
using Accept = bool (*)(const PingAnswer&);
Accept Accepts(Need need) {
  switch (need) {
    case Need::Primary: return &Primary;
    case Need::Writable: return &Writable;
    case Need::Any: break;
  }
  return nullptr;
}

const char* NeedKey(Need need) {
  switch (need) {
    case Need::Primary: return "primary ";
    case Need::Writable: return "writable ";
    case Need::Any: break;
  }
  return "any ";
}

void Record(const std::string& text) {
  LogEventA(VANTREL_LEVEL_INFO, "vzplatform", "Locator", "locator.cpp", __LINE__, text.c_str());
}

// Candidates in order, each host once.
void Add(const std::vector<SrvTarget>& more, std::vector<SrvTarget>* to) {
  for (const auto& t : more) {
    bool seen = false;
    for (const auto& s : *to) seen = seen || EqualsNoCase(s.host, t.host);
    if (!seen) to->push_back(t);
  }
}

struct Round {
  std::vector<SrvTarget> asked;
  std::vector<PingResult> results;
  int chosen = -1;
};

Round Ping(const std::vector<SrvTarget>& candidates, const std::string& dns, Need need) {
  Round r;
  r.asked = candidates;
  std::vector<std::string> hosts;
  for (const auto& c : candidates) hosts.push_back(c.host);
  r.results = PingAll(hosts, dns, PingPort(), static_cast<int>(Number(Setting::LocateTimeout)),
                      Accepts(need), &r.chosen);
  return r;
}

std::string SiteText(const std::string& site) { return site.empty() ? "(none)" : Shown(site); }

// The controllers of a site of the domain; none when the site's name would
// lead the query out of the domain's zone.
std::vector<SrvTarget> SiteControllers(const std::string& site, const std::string& dns) {
  std::string name = SiteSrvName(site, dns);
  return name.empty() ? std::vector<SrvTarget>() : Srv(name);
}

}  // namespace

std::string DnsDomainOfShortName(const std::string& name, bool* unreadWithoutTicket) {
  if (unreadWithoutTicket != nullptr) *unreadWithoutTicket = false;
  for (const auto& sd : SearchDomains())
    if (EqualsNoCase(sd.substr(0, sd.find('.')), name)) return sd;
  std::string key = LowerAscii(name);
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    auto it = g_short.find(key);
    if (it != g_short.end() && Clock::now() < it->second.second) return it->second.first;
  }
  // The trusts of the computer's domain are read through the locator: a
  // computer's domain given by a short name must not ask for itself.
  if (t_naming) return std::string();
  t_naming = true;
  std::string dns = DnsNameOf(name, unreadWithoutTicket);
  t_naming = false;
  if (dns.find('.') == std::string::npos) return std::string();
  std::lock_guard<std::mutex> lock(g_mutex);
  g_short[key] = {dns, KeptUntil()};
  return dns;
}

bool LocateController(const std::string& domain, Need need, Located* out, std::string* why,
                      bool* unreadWithoutTicket) {
  if (unreadWithoutTicket != nullptr) *unreadWithoutTicket = false;
  std::string dns = domain;
  if (dns.find('.') == std::string::npos) {
    bool unread = false;
    dns = DnsDomainOfShortName(domain, &unread);
    if (dns.empty()) {
      *why = "no domain named " + domain +
             (unread ? " is a search domain, and the trust records that would name it need a "
                       "ticket"
                     : " is a search domain or a domain the computer's domain knows");
      if (unreadWithoutTicket != nullptr) *unreadWithoutTicket = unread;
      return false;
    }
  }
  std::string key = NeedKey(need) + LowerAscii(dns);
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    auto it = g_located.find(key);
    if (it != g_located.end() && Clock::now() < it->second.until) {
      *out = it->second.located;
      return true;
    }
  }
  std::string site = Text(Setting::Site);
  std::vector<SrvTarget> first, rest;
  if (need == Need::Primary)
    first = Srv("_ldap._tcp.pdc._msdcs." + dns);
  else if (!site.empty())
    first = SiteControllers(site, dns);
  Add(Srv("_ldap._tcp.dc._msdcs." + dns), &rest);
  Add(Srv("_ldap._tcp." + dns), &rest);
  std::vector<SrvTarget> all = first;
  Add(rest, &all);
  if (all.empty()) {
    // A short name still stands for its domain, which is contacted by name.
    if (dns != domain) {
      *out = Located();
      out->domain = dns;
      return true;
    }
    *why = "the domain " + dns + " has no controllers in its SRV records";
    return false;
  }
  // The site's controllers first, then the rest of the domain.
  std::vector<Round> rounds;
  if (!first.empty()) rounds.push_back(Ping(first, dns, need));
  if (rounds.empty() || rounds.back().chosen < 0) {
    std::vector<SrvTarget> others;
    for (const auto& t : all) {
      bool asked = false;
      for (const auto& f : first) asked = asked || EqualsNoCase(f.host, t.host);
      if (!asked) others.push_back(t);
    }
    if (!others.empty()) rounds.push_back(Ping(others, dns, need));
  }
  // Told its site by the controller that answered, the client asks that
  // site's controllers when the one that answered is not of it.
  const PingAnswer* got = nullptr;
  if (rounds.back().chosen >= 0) got = &rounds.back().results[rounds.back().chosen].answer;
  if (got != nullptr && need != Need::Primary && site.empty() && !got->clientSite.empty() &&
      !EqualsNoCase(got->clientSite, got->dcSite)) {
    std::vector<SrvTarget> local;
    for (const auto& t : SiteControllers(got->clientSite, dns)) {
      bool silent = false;
      for (const auto& r : rounds)
        for (const auto& p : r.results)
          silent = silent || (EqualsNoCase(p.host, t.host) && p.silent);
      if (!silent) local.push_back(t);
    }
    if (!local.empty()) {
      Round r = Ping(local, dns, need);
      bool better = r.chosen >= 0;
      rounds.insert(better ? rounds.begin() : rounds.end(), std::move(r));
    }
  }

  Located found;
  found.domain = dns;
  const PingResult* chosen = nullptr;
  for (const auto& r : rounds) {
    if (chosen == nullptr && r.chosen >= 0) {
      chosen = &r.results[r.chosen];
      found.controllers.push_back(r.asked[r.chosen]);
    }
  }
  if (chosen != nullptr) {
    found.pinged = true;
    found.dcSite = chosen->answer.dcSite;
    found.clientSite = site.empty() ? chosen->answer.clientSite : site;
  }
  // Each other host once, with what the last ping that heard from it (or
  // waited its bound) says.
  std::vector<std::pair<std::string, std::string>> skips;
  const Accept accepts = Accepts(need);
  for (const auto& r : rounds) {
    for (size_t i = 0; i < r.results.size(); ++i) {
      const PingResult& p = r.results[i];
      bool listed = false;
      for (const auto& c : found.controllers) listed = listed || EqualsNoCase(c.host, p.host);
      if (p.answered && !listed && (accepts == nullptr || accepts(p.answer)))
        found.controllers.push_back(r.asked[i]);
      if (chosen == nullptr || EqualsNoCase(p.host, chosen->host)) continue;
      std::string reason = p.why;
      if (p.answered && need == Need::Primary && !Primary(p.answer))
        reason = "answered, not the primary controller";
      else if (p.answered && need == Need::Writable && !Writable(p.answer))
        reason = "answered, not writable";
      else if (p.answered)
        reason = "answered, of site " + SiteText(p.answer.dcSite);
      auto it = skips.begin();
      while (it != skips.end() && !EqualsNoCase(it->first, p.host)) ++it;
      if (it == skips.end())
        skips.emplace_back(p.host, reason);
      else if (p.answered || p.silent)
        it->second = reason;
    }
  }
  std::string skipped;
  for (const auto& [host, reason] : skips)
    skipped += (skipped.empty() ? "" : "; ") + Shown(host) + " (" + reason + ")";
  if (chosen != nullptr) {
    Record("Domain controller of " + Shown(dns) + ": " + Shown(chosen->host) + ", site " +
           SiteText(found.dcSite) + "; the client's site: " + SiteText(found.clientSite) +
           (site.empty() ? "" : " (set)") + (skipped.empty() ? "" : "; skipped: " + skipped));
  } else {
    // None answered its ping: each is tried in the records' order, as a
    // controller without the ping service would still serve.
    found.controllers = all;
    std::string names;
    for (const auto& t : all) names += (names.empty() ? "" : ", ") + Shown(t.host);
    Record("No controller of " + Shown(dns) + " answered a ping within " +
           std::to_string(Number(Setting::LocateTimeout)) +
           " ms; trying in the records' order: " + names);
  }
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_located[key] = {found, KeptUntil()};
  }
  *out = std::move(found);
  return true;
}

void ControllerFailed(const std::string& host) {
  std::lock_guard<std::mutex> lock(g_mutex);
  for (auto it = g_located.begin(); it != g_located.end();) {
    const auto& c = it->second.located.controllers;
    if (!c.empty() && EqualsNoCase(c[0].host, host))
      it = g_located.erase(it);
    else
      ++it;
  }
}

void ForgetControllers() {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_located.clear();
  g_short.clear();
}

void SetLocatorSources(const LocatorSources* sources) {
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_sources = sources;
  }
  ForgetControllers();
}

}  // namespace vzplat::live
