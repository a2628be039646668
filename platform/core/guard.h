// The one guard of every platform operation: nothing its work throws (the
// backend's, or core's own) leaves the operation. std::bad_alloc becomes the
// operation's out-of-memory answer; any other exception its failure, with a
// record of module "vzplatform".
#pragma once

#include <exception>
#include <new>

#include "core/operations.h"
#include "standin/windows.h"

namespace vzplat {

// How an operation answers when its work threw (true: memory ran out). It
// must not throw itself.
template <class R>
using Failure = R (*)(bool outOfMemory);

// The record of an exception other than exhausted memory: what it said (null
// for one that is no std::exception).
void RecordThrown(Op op, const char* what) noexcept;

template <class R, class Work>
R Guarded(Op op, Failure<R> fail, Work&& work) noexcept {
  try {
    return work();
  } catch (const std::bad_alloc&) {
    return fail(true);
  } catch (const std::exception& e) {
    RecordThrown(op, e.what());
  } catch (...) {
    RecordThrown(op, nullptr);
  }
  return fail(false);
}

// The failures of the families, by where each leaves its code.

// The code is the answer (MPR, NETAPI, the trust enumeration): other is the
// code the operation answers when its service fails.
template <DWORD Other>
DWORD Status(bool outOfMemory) {
  return outOfMemory ? ERROR_NOT_ENOUGH_MEMORY : Other;
}

// Fails with the code as the thread's last error (security, kernel).
template <class R, DWORD Other>
R LastError(bool outOfMemory) {
  SetLastError(outOfMemory ? ERROR_NOT_ENOUGH_MEMORY : Other);
  return R{};
}

// COM's own answers.
HRESULT ComFailure(bool outOfMemory);
// The directory's: COM's, with the code left for ADsGetLastError.
HRESULT DirectoryFailure(bool outOfMemory);
// Nothing: a null string, a zero.
template <class R>
R Nothing(bool) {
  return R{};
}

}  // namespace vzplat
