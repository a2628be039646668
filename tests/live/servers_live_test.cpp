// Server types as the process's identity and anonymously, against the lab:
// the workgroup's host (outside the domain), its alias that the domain also
// knows as a computer without keys, and the controller, whose file service
// refuses anonymous sessions. Each with the process's ticket and without one.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "lab_net.h"
#include "lab_seed.h"
#include "live/neighbourhood.h"
#include "live/samba/client.h"
#include "live/samba/server_info.h"
#include "support/sim.h"
#include "vzplatform/control.h"

namespace {

std::string U8(const std::u16string& s) { return std::string(s.begin(), s.end()); }
std::u16string U16(const std::string& s) { return std::u16string(s.begin(), s.end()); }

// The process's ticket cache, or one that holds nothing, for the scope.
class Ticket {
 public:
  explicit Ticket(bool held) {
    const char* now = std::getenv("KRB5CCNAME");
    if (now != nullptr) saved_ = now, had_ = true;
    if (!held) setenv("KRB5CCNAME", "MEMORY:vz-no-ticket", 1);
  }
  ~Ticket() {
    if (had_)
      setenv("KRB5CCNAME", saved_.c_str(), 1);
    else
      unsetenv("KRB5CCNAME");
  }

 private:
  std::string saved_;
  bool had_ = false;
};

// What the process writes to its standard output and error while it lives:
// both descriptors go to a file of the test's own.
class Written {
 public:
  Written() : file_(std::tmpfile()) {
    std::fflush(nullptr);
    for (int fd : {1, 2}) {
      saved_[fd] = dup(fd);
      dup2(fileno(file_), fd);
    }
  }
  std::string Text() {
    std::fflush(nullptr);
    for (int fd : {1, 2}) {
      dup2(saved_[fd], fd);
      close(saved_[fd]);
    }
    std::string out;
    std::rewind(file_);
    for (int c; (c = std::fgetc(file_)) != EOF;) out += static_cast<char>(c);
    std::fclose(file_);
    return out;
  }

 private:
  FILE* file_;
  int saved_[3] = {-1, -1, -1};
};

class LiveServerTypes : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    if (!lab::Seed().ok || !lab::Seed().doc.contains("workgroup"))
      GTEST_SKIP() << "no lab seed (run through lab/check)";
    if (std::string(vzplat::BackendName()) != "live")
      GTEST_SKIP() << "the simulation serves by now";
    if (std::getenv("KRB5CCNAME") == nullptr) GTEST_SKIP() << "no ticket cache named";
  }
  void TearDown() override {
    EXPECT_EQ(lab::EstablishedTo445(), 0) << "an SMB connection was left open";
    EXPECT_EQ(vzplat::OutstandingSummary(), "");
  }
};

// The workgroup's host and its alias: the ticket is of no use to either (the
// host is in no domain; the alias's computer account has no keys, so the KDC
// refuses its ticket), and each is typed anonymously all the same, with
// nothing written to the process's output.
TEST_P(LiveServerTypes, WorkgroupServersAreTypedWhateverTheTicketGives) {
  Ticket ticket(GetParam());
  const auto& w = lab::Seed().doc["workgroup"];
  std::vector<std::string> answering{w["master"]};
  for (const auto& a : w["aliases"]) answering.push_back(a);
  std::vector<vzplat::live::ServerEntry> servers;
  Written written;
  bool ok = vzplat::live::BrowseServers(U16(w["name"]), servers);
  std::string out = written.Text();
  ASSERT_TRUE(ok);
  EXPECT_EQ(out, "") << "a client library wrote to standard output or error";
  std::map<std::string, vzplat::live::ServerEntry> byName;
  for (const auto& s : servers) byName[U8(s.name)] = s;
  for (const auto& name : answering) {
    SCOPED_TRACE(name);
    ASSERT_TRUE(byName.count(name));
    EXPECT_TRUE(byName[name].typeKnown);
    EXPECT_EQ(byName[name].type & SV_TYPE_SERVER, SV_TYPE_SERVER) << std::hex << byName[name].type;
  }
}

// The controller refuses anonymous sessions: only the ticket learns its type.
TEST_P(LiveServerTypes, ControllerThatRefusesAnonymousAnswersTheTicketOnly) {
  Ticket ticket(GetParam());
  vzplat::live::ServiceInfo info;
  bool ok;
  {
    std::lock_guard<std::mutex> lock(vzplat::live::SambaLock());
    ok = vzplat::live::QueryServerInfo(lab::Seed().dcFqdn, 3, &info);
  }
  EXPECT_EQ(ok, GetParam());
  if (GetParam()) {
    // Samba's controller describes its file service as a plain server's.
    const uint32_t must = SV_TYPE_WORKSTATION | SV_TYPE_SERVER | SV_TYPE_NT;
    EXPECT_EQ(info.type & must, must) << std::hex << info.type;
    EXPECT_EQ(info.platformId, PLATFORM_ID_NT);
  }
}

INSTANTIATE_TEST_SUITE_P(Ticket, LiveServerTypes, ::testing::Values(true, false),
                         [](const auto& p) { return p.param ? "Held" : "None"; });

}  // namespace
