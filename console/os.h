// What the console needs from the operating system: where it lives, whether
// its streams are terminals, the environment, raw reads for secrets.
#pragma once

#include <cstddef>
#include <string>

namespace vzc {

// Folder of the running executable (UTF-8), without a trailing separator.
std::string ExecutableDir();
std::string DirName(const std::string& path);
std::string BaseName(const std::string& path);
std::string JoinPath(const std::string& dir, const std::string& name);
bool PathExists(const std::string& path);
bool IsDirectory(const std::string& path);
std::string AbsolutePath(const std::string& path);

enum class Stream { In, Out, Err };
bool IsTerminal(Stream s);

// Environment of this process; the library and its platform read it when they
// are loaded, so set it before loading.
bool HasEnv(const char* name);
void SetEnv(const char* name, const std::string& value);

// UTF-8 output on a console window (Windows); nothing elsewhere.
void PrepareConsoleOutput();

// Overwrites memory in a way the compiler keeps.
void Wipe(void* p, size_t n);

// What reading a secret's file found.
struct FileHead {
  long count = -1;             // bytes read; -1 when nothing could be read
  bool notRegular = false;     // a pipe, directory, device or socket: refused unread
  bool othersMayRead = false;  // its group or everyone may read it (not on Windows)
};

// Reads up to cap bytes from the start of a regular file with unbuffered
// reads, so no copy stays behind in a stdio buffer. Anything else is refused
// before a byte is read, and opening never waits (a named pipe without a
// writer would hold the read for ever).
FileHead ReadFileHead(const std::string& path, char* buf, size_t cap);

// Reads one line from standard input with unbuffered reads, at most cap bytes
// kept. Answers the count kept (the newline dropped), or -1 at end of input
// with nothing read.
long ReadStdinLine(char* buf, size_t cap);

// Reads one line from the terminal on standard input without echo, after
// writing the prompt to standard error; the echo is restored also when the
// read is interrupted. Answers as ReadStdinLine.
long ReadTerminalNoEcho(const std::string& prompt, char* buf, size_t cap);

}  // namespace vzc
