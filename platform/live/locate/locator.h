// The domain controller locator: which controller of a domain an operation
// speaks to. Controllers come from the domain's SRV records, those of the
// client's site first; each is pinged (ping.h), the first to answer is
// chosen and remembered for the process.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "live/lookup.h"

namespace vzplat::live {

// What the caller needs of the controller: any, the primary role's holder,
// or a writable one (a bind that changes the directory; a read-only
// controller would refer it elsewhere).
enum class Need { Any, Primary, Writable };

// What the locator found: the controllers to try, best first (the chosen
// one, then the others that answered and meet the need; unpinged, the SRV
// order), and the names the answer gave.
struct Located {
  std::string domain;  // the domain's DNS name
  std::vector<SrvTarget> controllers;
  bool pinged = false;  // a controller answered its ping
  std::string dcSite, clientSite;
};

// The controllers of the domain named by its DNS or short name; false, with
// the reason, when the name names no domain whose controllers are known. A
// short name's domain without SRV records answers no controllers: it is
// contacted by its DNS name. A short name left unknown because the trust
// records could not be read without a ticket sets *unreadWithoutTicket.
bool LocateController(const std::string& domain, Need need, Located* out, std::string* why,
                      bool* unreadWithoutTicket = nullptr);

// Forgets a remembered controller that failed (host as located).
void ControllerFailed(const std::string& host);

// Forgets every remembered controller and short name.
void ForgetControllers();

// The DNS name a short domain name stands for: the resolver's search
// domains it is the first label of, else the trusted and forest domains of
// the computer's domain; empty when none (*unreadWithoutTicket set when those
// records could not be read for want of a ticket).
std::string DnsDomainOfShortName(const std::string& name, bool* unreadWithoutTicket = nullptr);

// Where the locator looks, for tests: the SRV lookup and the ping port.
struct LocatorSources {
  std::function<std::vector<SrvTarget>(const std::string&)> srv;
  uint16_t pingPort = 389;
};
void SetLocatorSources(const LocatorSources* sources);  // null: the resolver and port 389

}  // namespace vzplat::live
