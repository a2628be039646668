// Trust forest and directory queries.
#include "eventlog.h"
#include "heap.h"
#include "text.h"
#include "winapi.h"

using namespace vz;

// ---- domain trust list ----


// ---- forest discovery ----


// ---- directory binding conventions ----


// ---- domain user validation ----


// ---- object path lookup ----


// ---- computer enumeration ----


// ---- container enumeration ----

