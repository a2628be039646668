// The sinks a program registers and the calls to each under way. A sink is
// called with no lock held, so it may write records and add or remove sinks
// from inside itself; removing one waits for its calls under way elsewhere.
#pragma once

#include "vantrel.h"

namespace vantrel {

// An id for RemoveSink, or 0 when the sink could not be added.
int AddSink(VantrelSink sink, void* context);
// Returns once the sink gets no more records and, unless the caller is
// itself inside a sink's call, none of its calls is under way on any thread.
void RemoveSink(int id);
bool AnySinks();
// Calls every sink registered when it begins, except those removed since.
void DeliverToSinks(const VantrelRecord& rec);

}  // namespace vantrel
