// The share refusal's cause comes only from the line the Samba client
// library writes for a refused session setup: names and passwords that hold
// the library's own words, anywhere in any other line, change nothing.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "live/samba/client.h"

namespace {

using vzplat::live::ReadLibraryLine;
using vzplat::live::SmbFailure;
using vzplat::live::ToWin32;

// Samba's texts for NT_STATUS_LOGON_FAILURE and NT_STATUS_ACCOUNT_DISABLED.
const char kBadPassword[] =
    "The attempted logon is invalid. This is either due to a bad username or authentication "
    "information.";
const char kDisabled[] = "The referenced account is currently disabled and cannot be logged on to.";

TEST(SambaLines, OnlyTheLibrarysRefusalLineNamesTheCause) {
  struct Case {
    const char* what;
    std::vector<std::string> lines;
    int error;  // errno after the call
    DWORD code;
    bool connected;
  } cases[] = {
      // The library's own lines.
      {"a refusal", {std::string("SPNEGO login failed: ") + kDisabled}, EACCES, 1331, false},
      {"a refusal, bad password",
       {std::string("SPNEGO login failed: ") + kBadPassword},
       EPERM,
       1326,
       false},
      {"a refusal whose status is not known",
       {"SPNEGO login failed: Something else entirely"},
       EACCES,
       1326,
       false},
      {"a refusal with no status at all", {"SPNEGO login failed: "}, EACCES, 1326, false},
      {"connected, then the share refused",
       {"Server connect ok: //dc1/vault: 0x55d52e4ee240"},
       EACCES,
       5,
       true},
      // Names and passwords holding the library's words and texts.
      {"a share named as a refusal",
       {"Server connect ok: //dc1/[SPNEGO login failed: x]: 0x55d52e4ee240",
        "smbc_opendir: no such dir [SPNEGO login failed: x]"},
       EACCES,
       5,
       true},
      {"a share named as a refusal with a known status",
       {std::string("Server connect ok: //dc1/[SPNEGO login failed: ") + kDisabled + "]: 0x1"},
       EACCES,
       5,
       true},
      {"a server named as a refusal",
       {std::string("Connection to SPNEGO login failed: ") + kDisabled + " failed"},
       ECONNREFUSED,
       ERROR_BAD_NETPATH,
       false},
      {"a password holding a status text",
       {std::string("  password=") + kBadPassword,
        " SPNEGO login failed: " + std::string(kDisabled)},
       EACCES,
       5,
       false},
      {"a connected mark inside another line",
       {"tree connect to Server connect ok: //x/y failed"},
       ENOENT,
       ERROR_BAD_NET_NAME,
       false},
      {"a refusal after a name holding one",
       {"Server connect ok: //dc1/[SPNEGO login failed: x]: 0x1",
        std::string("SPNEGO login failed: ") + kDisabled},
       EACCES,
       1331,
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    SmbFailure f;
    for (const auto& line : c.lines) ReadLibraryLine(line, &f);
    f.error = c.error;
    EXPECT_EQ(ToWin32(f), c.code);
    EXPECT_EQ(f.connected, c.connected);
  }
}

}  // namespace
