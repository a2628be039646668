// Network neighbourhood: domains and workgroups, servers, the share check.
#include "eventlog.h"
#include "heap.h"
#include "text.h"
#include "winapi.h"

using namespace vz;

// ---- domain enumeration ----


// ---- server enumeration ----


// ---- share connection check ----

