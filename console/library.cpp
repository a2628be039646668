#include "library.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

#include "os.h"
#include "text.h"
#include "vzversion.h"

namespace vzc {

namespace {

#if defined(_WIN32)
const char* const kLibraryFile = "vereroz.dll";
const char* const kEventLogFile = "vantrel.dll";

std::string LastErrorText() {
  DWORD code = GetLastError();
  wchar_t* text = nullptr;
  DWORD n = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::string out = "error " + std::to_string(code);
  if (n > 0 && text != nullptr) {
    std::wstring w(text, n);
    while (!w.empty() && (w.back() == L'\n' || w.back() == L'\r' || w.back() == L' ')) w.pop_back();
    out += ": " + WideToUtf8(w);
  }
  if (text != nullptr) LocalFree(text);
  return out;
}
#else
// The runtime names (sonames): the unversioned links are for linking only.
const char* const kLibraryFile = "libvereroz.so." VZ_VERSION_MAJOR_TEXT;
const char* const kEventLogFile = "libvantrel.so." VZ_VERSION_MAJOR_TEXT;
#endif

}  // namespace

const char* ExportName(int ordinal) {
  switch (ordinal) {
#define VZC_NAME(ordinal, name, argbytes, file) \
  case ordinal: return #name;
    VEREROZ_EXPORTS(VZC_NAME)
#undef VZC_NAME
    default: return nullptr;
  }
}

const char* VantrelExportName(int ordinal) {
  switch (ordinal) {
    case kVantrelAddSink: return "VantrelAddSink";
    case kVantrelRemoveSink: return "VantrelRemoveSink";
    default: return nullptr;
  }
}

// Next to the program (a build tree, the Windows bundle), else where the
// install puts libraries relative to programs.
std::string DefaultLibraryPath() {
  std::string beside = JoinPath(ExecutableDir(), kLibraryFile);
  if (PathExists(beside)) return beside;
  return JoinPath(JoinPath(ExecutableDir(), VZ_CONSOLE_LIBDIR), kLibraryFile);
}

// Modules stay loaded to the end of the process: the event log keeps records
// coming from late destructors, and lists may still be held.
Module::~Module() = default;

bool Module::Load(const std::string& path, std::string* error) {
  path_ = path;
#if defined(_WIN32)
  // The library's own folder first, so that the event log next to it is the
  // one it imports.
  handle_ = LoadLibraryExW(Utf8ToWide(path).c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  if (handle_ == nullptr) *error = "cannot load " + path + " (" + LastErrorText() + ")";
#else
  handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle_ == nullptr) {
    const char* why = dlerror();
    *error = "cannot load " + path + " (" + (why != nullptr ? why : "unknown reason") + ")";
  }
#endif
  return handle_ != nullptr;
}

bool Module::Attach(const std::string& loadedName, const std::string& path, std::string* error) {
#if defined(_WIN32)
  HMODULE held = GetModuleHandleW(Utf8ToWide(loadedName).c_str());
  if (held != nullptr) {
    wchar_t buf[32768];
    DWORD n = GetModuleFileNameW(held, buf, 32768);
    handle_ = held;
    path_ = n > 0 && n < 32768 ? WideToUtf8(std::wstring(buf, n)) : loadedName;
    return true;
  }
#else
  void* held = dlopen(loadedName.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NOLOAD);
  if (held != nullptr) {
    handle_ = held;
    path_ = loadedName;
    return true;
  }
#endif
  return Load(path, error);
}

void* Module::Find(int ordinal, const char* name) const {
  if (handle_ == nullptr) return nullptr;
#if defined(_WIN32)
  HMODULE h = static_cast<HMODULE>(handle_);
  FARPROC byOrdinal = GetProcAddress(h, reinterpret_cast<LPCSTR>(static_cast<ULONG_PTR>(ordinal)));
  // The export is called through its exact type: an ordinal that names
  // another function (a library with another export table) would be called
  // with the wrong arguments, so the name must agree.
  FARPROC byName = name != nullptr ? GetProcAddress(h, name) : nullptr;
  if (byOrdinal == nullptr || byOrdinal != byName) return nullptr;
  return reinterpret_cast<void*>(byOrdinal);
#else
  (void)ordinal;
  return name != nullptr ? dlsym(handle_, name) : nullptr;
#endif
}

std::string Library::Missing(const Module& m, int ordinal, const char* name) {
  std::string n = name != nullptr ? name : "?";
#if defined(_WIN32)
  return m.Path() + " has no export " + n + " at ordinal " + std::to_string(ordinal) +
         ": not a vereroz library, or a build without this export";
#else
  return m.Path() + " has no export " + n + " (ordinal " + std::to_string(ordinal) +
         "): not a vereroz library, or a build without this export";
#endif
}

bool Library::Load(const std::string& given, std::string* error) {
  // A bare file name would send the loader down its search path instead.
  std::string path = AbsolutePath(given);
  if (!PathExists(path)) {
    *error = "no library at " + path;
    return false;
  }
  std::string eventLog = JoinPath(DirName(path), kEventLogFile);
#if !defined(_WIN32)
  // Loaded first from the library's own folder, so that the library's import
  // binds to this copy (the loader matches it by its soname).
  if (PathExists(eventLog)) {
    std::string ignored;
    vantrel_.Load(eventLog, &ignored);
  }
#endif
  if (!vereroz_.Load(path, error)) return false;
  if (!vantrel_.Loaded()) {
    std::string ignored;
    vantrel_.Attach(kEventLogFile, eventLog, &ignored);
  }
  return true;
}

}  // namespace vzc
