// The DLL's own nothrow allocation function. The C++ runtime's version wraps
// the throwing one in a handler, which links the runtime's exception support
// and with it the static thread library; that takes a TLS slot and memory each
// time the DLL is mapped and gives neither back when it is unloaded, so a
// process that loads and unloads the library about a thousand times would
// abort. The library never throws and always asks for nothrow allocation.
#include <cstdlib>
#include <new>

#if defined(_WIN32)
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  return std::malloc(size != 0 ? size : 1);
}
#endif
