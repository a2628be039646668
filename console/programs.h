// Other programs the console runs (Graphviz's dot): found on PATH, started
// without a shell.
#pragma once

#include <string>
#include <vector>

namespace vzc {

// The program's full path from PATH, empty when there is none.
std::string FindOnPath(const std::string& name);

// Runs the program with the arguments (no shell, so nothing in them is
// interpreted) and waits for it. Answers its exit code, or -1 when it could not
// be started.
int RunProgram(const std::string& path, const std::vector<std::string>& args);

// Whether this program's own identity holds a valid Kerberos ticket, as
// `klist -s` says: 1 it does, 0 none or only expired ones, -1 not known (no
// klist, or Windows, where the log-on session holds the identity).
int HoldsTicket();

// A new empty file in the temporary folder, removed with this object.
class TempFile {
 public:
  explicit TempFile(const std::string& suffix);
  ~TempFile();
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  bool Made() const { return !path_.empty(); }
  const std::string& Path() const { return path_; }

 private:
  std::string path_;
};

bool WriteWholeFile(const std::string& path, const std::string& data);
bool ReadWholeFile(const std::string& path, std::string* data);

}  // namespace vzc
