// Samba's client libraries are mapped by the operations that need them alone:
// a directory question leaves them out of the process, a share check loads
// the module (and through it the libraries), and where the module is missing
// a share check fails with a record naming it and the stated cause. Each case
// runs in a child of its own, so that what one maps does not show in another.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>

#include "live/samba/module.h"
#include "live/samba/status.h"
#include "support/records.h"
#include "support/sim.h"
#include "vereroz.h"
#include "winapi.h"

using vztest::W;

namespace {

// What the process maps that names one of Samba's client libraries or the
// module, one per line.
std::string SambaMapped() {
  std::ifstream maps("/proc/self/maps");
  std::string line, found;
  while (std::getline(maps, line))
    for (const char* name : {"libsmbclient", "libsmbconf", "libsamba-errors", "vereroz-modules/"})
      if (line.find(name) != std::string::npos && found.find(name) == std::string::npos)
        found += std::string(name) + "\n";
  return found;
}

// Runs body in a child; its failures are the child's exit status.
void InChild(const std::function<void()>& body) {
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    body();
    std::_Exit(::testing::Test::HasFailure() ? 1 : 0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

// A share check of a server where nothing listens on loopback.
DWORD ShareCheck() {
  auto remote = W("\\\\127.0.0.1\\nothing");
  NETRESOURCEW nr{};
  nr.dwScope = RESOURCE_GLOBALNET;
  nr.dwUsage = RESOURCEUSAGE_CONNECTABLE;
  nr.lpRemoteName = const_cast<LPWSTR>(remote.c_str());
  return WNetAddConnection2W(&nr, nullptr, nullptr, 0);
}

TEST(SambaModule, DirectoryQuestionsMapNoSambaLibraryAndShareChecksLoadIt) {
  InChild([] {
    // A directory that refuses on loopback, and a log-on refusal's code: the
    // directory path's own table, no Samba text needed.
    COMPUTERINFO_LIST* list = nullptr;
    VEREROZ_STATUS status = 0;
    auto path = W("LDAP://127.0.0.1:1/DC=fake,DC=test");
    EXPECT_FALSE(GetAllComputersForObject(path.c_str(), &list, &status));
    EXPECT_NE(status, VEREROZ_SUCCESS);
    EXPECT_EQ(vzplat::live::StatusToWin32(0xC000006D), 1326u);  // logon failure
    EXPECT_EQ(SambaMapped(), "");

    EXPECT_EQ(ShareCheck(), static_cast<DWORD>(ERROR_BAD_NETPATH));
    std::string mapped = SambaMapped();
    EXPECT_NE(mapped.find("vereroz-modules/"), std::string::npos) << mapped;
    EXPECT_NE(mapped.find("libsmbclient"), std::string::npos) << mapped;
  });
}

TEST(SambaModule, ModuleThatCannotBeLoadedIsNamedWithTheLoadersError) {
  struct Case {
    std::string path;
    std::string said;  // part of the reason given
  };
  const Case cases[] = {
      {"/nonexistent/vereroz-modules/samba.so", "No such file"},
      {"vereroz-modules/samba.so", "no absolute path"},
      // A shared object that is not the module.
      {"/proc/self/exe", "/proc/self/exe"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    std::string why;
    EXPECT_EQ(vzplat::live::OpenSambaModule(c.path, &why), nullptr);
    EXPECT_NE(why.find(c.said), std::string::npos) << why;
  }
  std::string why;
  EXPECT_NE(vzplat::live::OpenSambaModule(vzplat::live::SambaModulePath(), &why), nullptr) << why;
}

// Where this program was started from a copy without the module beside it.
const char* const kCopyMark = "VZ_TEST_SAMBA_MODULE_MISSING";

TEST(SambaModule, ShareCheckWithoutTheModuleFailsWithTheStatedCause) {
  if (std::getenv(kCopyMark) != nullptr) {
    vztest::RecordCapture records;
    DWORD rc = ShareCheck();
    EXPECT_NE(rc, static_cast<DWORD>(NO_ERROR));
    bool stated = false, named = false;
    for (const vztest::FullRec& r : records.Full()) {
      if (r.module != "vzplatform") continue;
      if (r.rec.label == "Cause" && r.rec.message.rfind("module-missing (smb): ", 0) == 0)
        stated = true;
      if (r.rec.message.find(vzplat::live::SambaModulePath()) != std::string::npos &&
          r.rec.message.find("No such file") != std::string::npos)
        named = true;
    }
    EXPECT_TRUE(stated);
    EXPECT_TRUE(named);
    EXPECT_EQ(SambaMapped(), "");
    return;
  }
  namespace fs = std::filesystem;
  fs::path dir = fs::temp_directory_path() / ("vz-no-module-" + std::to_string(getpid()));
  fs::create_directories(dir);
  fs::path copy = dir / "samba_module_tests";
  fs::copy_file("/proc/self/exe", copy, fs::copy_options::overwrite_existing);
  std::string command = std::string(kCopyMark) + "=1 " + copy.string() +
                        " --gtest_filter=SambaModule.ShareCheckWithoutTheModule* >/dev/null";
  int rc = std::system(command.c_str());
  fs::remove_all(dir);
  EXPECT_EQ(rc, 0) << "the copy's own case failed; run it by hand with " << kCopyMark << "=1";
}

}  // namespace

int main(int argc, char** argv) {
  setenv("VZ_PLATFORM_BACKEND", "live", 1);
  setenv("VZ_PLATFORM_CONNECT_TIMEOUT", "2", 1);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
