// Controls of the stand-in platform for tests, the console and demos: which
// backend serves the process, the simulated network, planned faults and the
// accounting of every resource handed out. None of this is reachable through
// the library's exports.
#pragma once

#include <cstdint>
#include <string>

namespace vzplat {

// The backend is chosen once per process from VZ_PLATFORM_BACKEND ("live" or
// "sim"); the simulation loads VZ_PLATFORM_NETWORK when set, else the embedded
// example network. Nothing set is the platform's own services ("live"; "none"
// in a build without them); VZ_PLATFORM_NETWORK alone chooses the simulation.
// "none" when the choice could not be served.
const char* BackendName();

// Makes the choice a process makes from VZ_PLATFORM_BACKEND and
// VZ_PLATFORM_NETWORK again, with these values (empty: the default). A
// choice that cannot be served (an unknown backend, a description the
// simulation refuses) leaves the platform without the network's services and
// writes the reason to the event log, module "vzplatform": answers false
// with that reason. Resets planned faults and resource counters.
bool ChooseBackend(const std::string& which, const std::string& network, std::string* reason);

// Load a network description into the simulation and make it the backend.
// Resets planned faults and resource counters. False with a reason on error.
bool LoadNetworkFile(const std::string& path, std::string* error);
bool LoadNetworkJson(const std::string& json, std::string* error);
bool LoadDefaultNetwork(std::string* error);

// Resources handed out by the platform and not yet returned.
enum class Resource {
  EnumHandle,     // WNetOpenEnumW handles
  NetApiBuffer,   // buffers to give back with NetApiBufferFree
  ComReference,   // references on COM objects (interfaces, enumerators, elements)
  String,         // SysAllocString strings
  ComInit,        // CoInitialize depth, all threads
  SocketsInit,    // WSAStartup depth, all threads
  Impersonation,  // threads running as another identity
  Token,          // open log-on tokens
  LibraryHeap,    // the library's own allocations (nodes, buffers, strings)
  Count
};
const char* ResourceName(Resource r);
long Outstanding(Resource r);
// Empty when nothing is outstanding, else e.g. "EnumHandle=1 String=2".
// LibraryHeap is left out: lists handed to the caller are expected there.
std::string OutstandingSummary(bool includeLibraryHeap = false);

// Fault plans. The nth call (counted from 1 after the plan is made) of the
// named operation answers code instead of doing its work. Names are those of
// the platform's own functions ("WNetOpenEnumW", "ADsEnumerateNext"); a name
// the dispatcher takes no plans for throws std::invalid_argument listing
// those it takes. Methods of directory objects (IADs::get_Class, Get,
// IEnumVARIANT::Next, ...) take no plans: they fail as the network
// description's "fail" entry of each object says (docs/network/directory.md).
void PlanFault(const std::string& operation, int nth, int64_t code);
}  // namespace vzplat

#include <vector>

namespace vzplat {

// The names PlanFault takes, in the dispatcher's order: a sweep over them
// covers an operation added later by itself.
std::vector<std::string> FaultOperations();
// Planned faults and throws that have met their call, ever: a plan that never
// meets its call proves nothing.
long FaultsMet();

// What a planned throw throws: std::bad_alloc, or a std::runtime_error.
enum class Thrown { OutOfMemory, Other };
// The nth call (counted from 1 after the plan is made) of the named operation
// throws from where its backend would answer, as a backend that ran out of
// memory or failed would: the platform must still answer the call, with its
// failure. Names are those PlanFault takes and the methods of directory
// objects ("IADs::get_Class", "IEnumVARIANT::Next"); any other throws
// std::invalid_argument listing them.
void PlanThrow(const std::string& operation, int nth, Thrown what);
// The names PlanThrow takes, in the dispatcher's order.
std::vector<std::string> ThrowOperations();

// The nth library allocation from now on fails (0 clears the plan).
void PlanAllocationFailure(int nth);
// Library allocations asked for since the last plan or reset.
long AllocationsSincePlan();
// Calls of an operation since the last reset; an unknown name throws as
// PlanFault does (CoUninitialize, CloseHandle and WSACleanup are counted too).
long CallCount(const std::string& operation);
void ClearFaults();

// Marks the calling thread as living in a multithreaded apartment, so that
// CoInitialize answers RPC_E_CHANGED_MODE (false undoes it).
void SetForeignApartment(bool foreign);

}  // namespace vzplat

#include <vector>

namespace vzplat {

// Remote names of the connections the simulated network holds for this
// process, in the order they were made (empty over the live backend).
std::vector<std::string> OpenConnections();

}  // namespace vzplat
