#include "programs.h"

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>

#if defined(_WIN32)
#include <windows.h>

#include <process.h>
#else
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
extern char** environ;
#endif

#include "text.h"

namespace vzc {

namespace fs = std::filesystem;

namespace {

#if defined(_WIN32)
const char kPathSeparator = ';';
const char* const kExeSuffix = ".exe";
fs::path U8Path(const std::string& s) { return fs::path(Utf8ToWide(s)); }
std::string PathU8(const fs::path& p) { return WideToUtf8(p.wstring()); }
#else
const char kPathSeparator = ':';
const char* const kExeSuffix = "";
fs::path U8Path(const std::string& s) { return fs::path(s); }
std::string PathU8(const fs::path& p) { return p.string(); }
#endif

// The regular-file test also rules out folders, which on POSIX commonly carry the execute bit and
// would pass the access check.
bool IsProgram(const fs::path& p) {
  std::error_code ec;
  if (!fs::is_regular_file(p, ec)) return false;
#if defined(_WIN32)
  return true;
#else
  return access(p.c_str(), X_OK) == 0;
#endif
}

long ProcessId() {
#if defined(_WIN32)
  return static_cast<long>(GetCurrentProcessId());
#else
  return static_cast<long>(getpid());
#endif
}

}  // namespace

std::string FindOnPath(const std::string& name) {
  const char* path = std::getenv("PATH");
  if (path == nullptr) return "";
  std::stringstream dirs(path);
  std::string dir;
  while (std::getline(dirs, dir, kPathSeparator)) {
    if (dir.empty()) continue;  // the current folder is not searched
    // Folders are tried in PATH order and the first match wins: with "/a:/b" and "dot", "/a/dot"
    // goes before "/b/dot". On Windows the name tried is "dot.exe".
    fs::path candidate = U8Path(dir) / U8Path(name + kExeSuffix);
    if (IsProgram(candidate)) return PathU8(candidate);
  }
  return "";
}

#if defined(_WIN32)
int RunProgram(const std::string& path, const std::vector<std::string>& args) {
  // _wspawnv joins the arguments with spaces: each is quoted (none of ours
  // holds a quote).
  std::vector<std::wstring> quoted;
  quoted.push_back(L"\"" + Utf8ToWide(path) + L"\"");
  for (const std::string& a : args) quoted.push_back(L"\"" + Utf8ToWide(a) + L"\"");
  // Filled only once the quoted list is complete, since these pointers reach into its strings and
  // growing that list could move them.
  std::vector<const wchar_t*> argv;
  for (const std::wstring& q : quoted) argv.push_back(q.c_str());
  argv.push_back(nullptr);
  intptr_t rc = _wspawnv(_P_WAIT, Utf8ToWide(path).c_str(), argv.data());
  return rc < 0 ? -1 : static_cast<int>(rc);
}
#else
int RunProgram(const std::string& path, const std::vector<std::string>& args) {
  std::vector<char*> argv;
  // The cast only satisfies the signature; posix_spawn does not change the strings. They belong to
  // the caller and outlive the call.
  argv.push_back(const_cast<char*>(path.c_str()));
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawn(&pid, path.c_str(), nullptr, nullptr, argv.data(), environ) != 0) return -1;
  int status = 0;
  // A signal handled by this process can interrupt the wait, so it is repeated; giving up would
  // leave the child uncollected.
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  // A program ended by a signal has no exit code and also answers -1.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}
#endif

int HoldsTicket() {
#if defined(_WIN32)
  return -1;
#else
  std::string klist = FindOnPath("klist");
  if (klist.empty()) return -1;
  int rc = RunProgram(klist, {"-s"});
  return rc == 0 ? 1 : rc == 1 ? 0 : -1;
#endif
}

TempFile::TempFile(const std::string& suffix) {
  static std::atomic<unsigned> counter{0};
  std::error_code ec;
  fs::path dir = fs::temp_directory_path(ec);
  if (ec) return;
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string name =
        "vereroz-" + std::to_string(ProcessId()) + "-" + std::to_string(counter++) + suffix;
    fs::path p = dir / U8Path(name);
#if defined(_WIN32)
    HANDLE h = CreateFileW(p.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL,
                           nullptr);
    if (h == INVALID_HANDLE_VALUE) continue;
    CloseHandle(h);
#else
    int fd = open(p.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) continue;
    close(fd);
#endif
    path_ = PathU8(p);
    return;
  }
}

TempFile::~TempFile() {
  if (path_.empty()) return;
  std::error_code ec;
  // The error code keeps the destructor from throwing; a file already gone is no error.
  fs::remove(U8Path(path_), ec);
}

bool WriteWholeFile(const std::string& path, const std::string& data) {
  std::ofstream out(U8Path(path), std::ios::binary | std::ios::trunc);
  out.write(data.data(), static_cast<std::streamsize>(data.size()));
  // A failed open leaves the stream in a failed state and turns the write into nothing, so this
  // one test covers both.
  return static_cast<bool>(out);
}

bool ReadWholeFile(const std::string& path, std::string* data) {
  std::ifstream in(U8Path(path), std::ios::binary);
  if (!in) return false;
  std::ostringstream s;
  // An empty file marks the output stream as failed, not the input, so it still answers true with
  // empty data.
  s << in.rdbuf();
  *data = s.str();
  return static_cast<bool>(in) || in.eof();
}

}  // namespace vzc
