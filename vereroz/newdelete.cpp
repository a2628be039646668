// The DLL's own nothrow allocation function.
//
// The static C++ runtime of the Windows target takes a thread-local (TLS)
// slot and memory for its thread support each time a DLL that links it is
// mapped, and gives neither back when the DLL is unloaded: a process that
// loads and unloads the library about a thousand times runs out of slots and
// aborts (vz_caller load checks it). Exception handling is what links that
// support, so the library is built without exception tables
// (vereroz/CMakeLists.txt), and this function replaces the runtime's, which
// wraps the throwing one in a handler. The library never throws and always
// asks for nothrow allocation. The event log, which does use exceptions,
// pins itself instead (vantrel.cpp).
#include <cstdlib>
#include <new>

#if defined(_WIN32)
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  return std::malloc(size != 0 ? size : 1);
}
#endif
