#include "os.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#if defined(_WIN32)
#include <windows.h>

#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <csignal>
#endif

#include "text.h"

namespace vzc {

namespace fs = std::filesystem;

#if defined(_WIN32)
// Converted explicitly: on Windows a path built from a narrow string is read in the system's code
// page, which would garble UTF-8 names.
static fs::path U8Path(const std::string& s) { return fs::path(Utf8ToWide(s)); }
static std::string PathU8(const fs::path& p) { return WideToUtf8(p.wstring()); }
#else
static fs::path U8Path(const std::string& s) { return fs::path(s); }
static std::string PathU8(const fs::path& p) { return p.string(); }
#endif

std::string ExecutableDir() {
#if defined(_WIN32)
  wchar_t buf[32768];
  DWORD n = GetModuleFileNameW(nullptr, buf, 32768);
  // A result equal to the buffer size means the path was cut off, so it is treated like a failure.
  if (n == 0 || n >= 32768) return ".";
  return DirName(WideToUtf8(std::wstring(buf, n)));
#else
  std::error_code ec;
  fs::path p = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return ".";
  return p.parent_path().string();
#endif
}

std::string DirName(const std::string& path) {
  fs::path p = U8Path(path).parent_path();
  // "a/b" gives "a"; a bare "b" has no parent and gives ".", which can still be joined or opened.
  return p.empty() ? std::string(".") : PathU8(p);
}

std::string BaseName(const std::string& path) {
  // Both separators count on each platform: "src\a.cpp" and "src/a.cpp" give "a.cpp". A path
  // ending in a separator gives an empty name.
  size_t cut = path.find_last_of("/\\");
  return cut == std::string::npos ? path : path.substr(cut + 1);
}

std::string JoinPath(const std::string& dir, const std::string& name) {
  // An absolute name replaces the folder instead of being appended to it.
  return PathU8(U8Path(dir) / U8Path(name));
}

bool PathExists(const std::string& path) {
  std::error_code ec;
  return fs::exists(U8Path(path), ec);
}

bool IsDirectory(const std::string& path) {
  std::error_code ec;
  return fs::is_directory(U8Path(path), ec);
}

std::string AbsolutePath(const std::string& path) {
  std::error_code ec;
  fs::path p = fs::absolute(U8Path(path), ec);
  // Normalizing works on the text alone: "x/../y" becomes "y" without looking at symbolic links.
  return ec ? path : PathU8(p.lexically_normal());
}

bool IsTerminal(Stream s) {
#if defined(_WIN32)
  DWORD id = s == Stream::In    ? STD_INPUT_HANDLE
             : s == Stream::Out ? STD_OUTPUT_HANDLE
                                : STD_ERROR_HANDLE;
  DWORD mode = 0;
  return GetConsoleMode(GetStdHandle(id), &mode) != 0;
#else
  return isatty(s == Stream::In ? 0 : s == Stream::Out ? 1 : 2) == 1;
#endif
}

bool HasEnv(const char* name) {
  const char* v = std::getenv(name);
  // A variable that is set but empty counts as not set.
  return v != nullptr && *v != 0;
}

void SetEnv(const char* name, const std::string& value) {
#if defined(_WIN32)
  // Both the process block and the C runtime's copy, which the library reads.
  std::wstring wname = Utf8ToWide(name);
  std::wstring wvalue = Utf8ToWide(value);
  SetEnvironmentVariableW(wname.c_str(), wvalue.c_str());
  _wputenv_s(wname.c_str(), wvalue.c_str());
#else
  setenv(name, value.c_str(), 1);
#endif
}

void PrepareConsoleOutput() {
#if defined(_WIN32)
  // The code page belongs to the console, so it is left alone when both streams are redirected.
  // Binary mode applies either way and keeps "\n" from becoming "\r\n".
  if (IsTerminal(Stream::Out) || IsTerminal(Stream::Err)) SetConsoleOutputCP(CP_UTF8);
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
#endif
}

void Wipe(void* p, size_t n) {
  // Through a volatile pointer each store must be carried out, even when the buffer is not read
  // again.
  volatile unsigned char* b = static_cast<volatile unsigned char*>(p);
  while (n-- > 0) *b++ = 0;
}

FileHead ReadFileHead(const std::string& path, char* buf, size_t cap) {
  FileHead head;
#if defined(_WIN32)
  int fd = _wopen(Utf8ToWide(path).c_str(), _O_RDONLY | _O_BINARY);
  if (fd < 0) return head;
  struct _stat64 st;
  bool regular = _fstat64(fd, &st) == 0 && (st.st_mode & _S_IFMT) == _S_IFREG;
#else
  // Without O_NONBLOCK, opening a named pipe waits for a writer.
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return head;
  struct stat st;
  bool regular = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  if (regular) {
    head.othersMayRead = (st.st_mode & (S_IRGRP | S_IROTH)) != 0;
    int flags = fcntl(fd, F_GETFL);
    if (flags >= 0) fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  }
#endif
  if (!regular) {
    head.notRegular = true;
#if defined(_WIN32)
    _close(fd);
#else
    close(fd);
#endif
    return head;
  }
  size_t got = 0;
  while (got < cap) {
#if defined(_WIN32)
    int n = _read(fd, buf + got, static_cast<unsigned>(cap - got));
#else
    ssize_t n = read(fd, buf + got, cap - got);
#endif
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
#if defined(_WIN32)
  _close(fd);
#else
  close(fd);
#endif
  head.count = static_cast<long>(got);
  return head;
}

// Reads byte by byte, so input after the newline stays for the next reader. Bytes beyond cap are
// consumed but dropped, which makes a count equal to cap the caller's sign that the line may have
// been cut.
long ReadStdinLine(char* buf, size_t cap) {
  size_t kept = 0;
  // Tells an empty line, which answers 0, from end of input, which answers -1.
  bool any = false;
  for (;;) {
    char c;
#if defined(_WIN32)
    int n = _read(0, &c, 1);
#else
    ssize_t n = read(0, &c, 1);
#endif
    if (n <= 0) break;
    any = true;
    if (c == '\n') break;
    if (kept < cap) buf[kept++] = c;
    Wipe(&c, 1);
  }
  if (!any) return -1;
  if (kept > 0 && buf[kept - 1] == '\r') buf[--kept] = 0;
  return static_cast<long>(kept);
}

#if defined(_WIN32)
namespace {
HANDLE g_input = nullptr;
DWORD g_savedMode = 0;
volatile LONG g_echoOff = 0;

// Ctrl+C during the prompt: the console gets its echo back before the
// program ends.
BOOL WINAPI RestoreEcho(DWORD) {
  // Windows runs this on a thread of its own. The exchange lets just one side, this handler or the
  // prompt, restore the mode; FALSE then passes the event on to the next handler.
  if (InterlockedCompareExchange(&g_echoOff, 0, 1) == 1) SetConsoleMode(g_input, g_savedMode);
  return FALSE;
}
}  // namespace
#else
namespace {
struct termios g_saved;
volatile sig_atomic_t g_echoOff = 0;

void RestoreEcho(int sig) {
  if (g_echoOff) tcsetattr(0, TCSAFLUSH, &g_saved);
  // With the default action back in place, raising the signal again ends the process by that
  // signal, which is what its parent then sees.
  signal(sig, SIG_DFL);
  raise(sig);
}
}  // namespace
#endif

// The prompt comes once echo is off: turning it off discards what was typed
// before, so a prompt shown earlier could lose an answer typed at once.
static void ShowPrompt(const std::string& prompt) {
  std::fputs(prompt.c_str(), stderr);
  std::fflush(stderr);
}

long ReadTerminalNoEcho(const std::string& prompt, char* buf, size_t cap) {
#if defined(_WIN32)
  HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
  DWORD mode = 0;
  GetConsoleMode(in, &mode);
  g_input = in;
  g_savedMode = mode;
  // The saved mode and the flag are set before the handler is registered, and the handler before
  // echo goes off, so an interrupt at any point finds values it can restore.
  InterlockedExchange(&g_echoOff, 1);
  SetConsoleCtrlHandler(RestoreEcho, TRUE);
  SetConsoleMode(in, (mode & ~static_cast<DWORD>(ENABLE_ECHO_INPUT)) | ENABLE_LINE_INPUT |
                         ENABLE_PROCESSED_INPUT);
  ShowPrompt(prompt);
  wchar_t wide[512];
  DWORD read = 0;
  BOOL ok = ReadConsoleW(in, wide, 511, &read, nullptr);
  if (InterlockedCompareExchange(&g_echoOff, 0, 1) == 1) SetConsoleMode(in, mode);
  SetConsoleCtrlHandler(RestoreEcho, FALSE);
  std::fputs("\n", stderr);
  if (!ok || read == 0) {
    Wipe(wide, sizeof wide);
    return -1;
  }
  while (read > 0 && (wide[read - 1] == L'\n' || wide[read - 1] == L'\r')) --read;
  long kept = static_cast<long>(WideToUtf8Into(wide, read, buf, cap));
  Wipe(wide, sizeof wide);
  return kept;
#else
  struct termios off;
  bool changed = false;
  if (tcgetattr(0, &g_saved) == 0) {
    off = g_saved;
    off.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    // ECHONL still echoes the final newline, so later output starts on a fresh line; the Windows
    // branch writes that newline itself.
    off.c_lflag |= ECHONL;
    signal(SIGINT, RestoreEcho);
    signal(SIGTERM, RestoreEcho);
    signal(SIGHUP, RestoreEcho);
    // Set before the mode changes: a signal in between merely restores the mode already in force.
    g_echoOff = 1;
    changed = tcsetattr(0, TCSAFLUSH, &off) == 0;
  }
  ShowPrompt(prompt);
  long kept = ReadStdinLine(buf, cap);
  // The flag is cleared only after this, so a signal arriving between the two restores the same
  // mode twice, without harm.
  if (changed) tcsetattr(0, TCSAFLUSH, &g_saved);
  g_echoOff = 0;
  signal(SIGINT, SIG_DFL);
  signal(SIGTERM, SIG_DFL);
  signal(SIGHUP, SIG_DFL);
  return kept;
#endif
}

}  // namespace vzc
