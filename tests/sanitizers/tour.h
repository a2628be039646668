// The exports called over the simulated network, each answer told as text
// and every list handed back to its release export: what the fuzz targets
// and the thread stress run, and compare.
#pragma once

#include <string>
#include <vector>

#include "vereroz.h"

namespace vzcheck {

using Text = std::basic_string<VZ_WCHAR>;

// An argument: a string, or null when absent.
struct Arg {
  bool given = false;
  Text text;
  const VZ_WCHAR* get() const { return given ? text.c_str() : nullptr; }
};
Arg Given(const std::string& ascii);

std::string Domains();
std::string DomainsFromTheTop();
std::string Servers(const Arg& domain);
std::string Forest();
std::string Share(const Arg& connection, const Arg& user, const Arg& password, const Arg& remote);
std::string Validate(const Arg& domain, const Arg& user, const Arg& password);
// units: the size of the path buffer the caller offers, in UTF-16 units.
std::string Path(const Arg& domain, const Arg& user, const Arg& password, uint32_t units);
std::string Computers(const Arg& domain);
std::string Containers(const Arg& domain, const Arg& user, const Arg& password);

// One export of the tour, with its arguments.
struct Stop {
  const char* name;
  std::string (*run)();
};
// The tour's exports, in its order.
const std::vector<Stop>& TourStops();

// Every export once over names the built-in network knows.
std::string Tour();

// Aborts, saying what, unless every platform resource and every library
// allocation is back and no connection is left open.
void DemandBalanced(const char* after);

}  // namespace vzcheck
