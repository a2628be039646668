// The composition root: the one place that knows both backends. It makes the
// choice a process starts with, and the controls that choose again or load a
// network; core keeps the backend chosen and dispatches to it.
#include <cstdlib>
#include <memory>
#include <string>

#include "core/backend.h"
#include "sim/sim.h"
#include "vantrel.h"
#include "vzplatform/control.h"
#ifdef VZ_HAVE_LIVE
#include "live/live.h"
#endif

namespace vzplat {

extern const char* const kDefaultNetworkJson;

namespace {

// The platform's own records, under their own module.
constexpr const char* kRecordModule = "vzplatform";

// Nothing named: the platform's own services, never an invented network. A
// description named alone chooses the simulation over it.
std::string Named(const std::string& which, const std::string& network) {
  if (!which.empty()) return which;
  return network.empty() ? "live" : "sim";
}

// The backend named, over the description named (empty: the built-in one).
// Null, with the reason, when it cannot be served.
std::unique_ptr<Backend> Make(const std::string& named, const std::string& network,
                              std::string* reason) {
  const std::string which = Named(named, network);
#ifdef VZ_HAVE_LIVE
  if (which == "live") return live::MakeBackend();
#else
  if (which == "live") {
    *reason = "this build has no live backend (VZ_PLATFORM_BACKEND=sim chooses the simulation)";
    return nullptr;
  }
#endif
  if (which != "sim") {
    *reason = "unknown backend \"" + which + "\"";
    return nullptr;
  }
  auto backend = network.empty() ? sim::MakeBackendFromText(kDefaultNetworkJson, reason)
                                 : sim::MakeBackendFromPath(network, reason);
  if (backend == nullptr) *reason = "network description refused: " + *reason;
  return backend;
}

// A choice that cannot be served leaves the machine without the services,
// never with another network, and says why in the event log.
std::unique_ptr<Backend> Choose(const std::string& which, const std::string& network,
                                std::string* reason) {
  auto backend = Make(which, network, reason);
  if (backend != nullptr) return backend;
  LogEventA(VANTREL_LEVEL_ERROR, kRecordModule, "Platform", __FILE__, __LINE__, reason->c_str());
  return Unserved();
}

std::string Setting(const char* name) {
  const char* v = std::getenv(name);
  return v != nullptr ? v : "";
}

}  // namespace

std::unique_ptr<Backend> FirstBackend() {
  std::string ignored;
  return Choose(Setting("VZ_PLATFORM_BACKEND"), Setting("VZ_PLATFORM_NETWORK"), &ignored);
}

const char* BackendName() { return Current()->name; }

bool ChooseBackend(const std::string& which, const std::string& network, std::string* reason) {
  std::string why;
  auto backend = Choose(which, network, &why);
  if (reason != nullptr) *reason = why;
  Serve(std::move(backend));
  return why.empty();
}

bool LoadNetworkJson(const std::string& json, std::string* error) {
  std::string why;
  auto backend = sim::MakeBackendFromText(json, &why);
  if (backend == nullptr) {
    if (error != nullptr) *error = why;
    return false;
  }
  Serve(std::move(backend));
  return true;
}

bool LoadNetworkFile(const std::string& path, std::string* error) {
  std::string why;
  auto backend = sim::MakeBackendFromPath(path, &why);
  if (backend == nullptr) {
    if (error != nullptr) *error = why;
    return false;
  }
  Serve(std::move(backend));
  return true;
}

bool LoadDefaultNetwork(std::string* error) { return LoadNetworkJson(kDefaultNetworkJson, error); }

}  // namespace vzplat
