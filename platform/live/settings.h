// Every VZ_PLATFORM_* setting the live backend reads, in one table, read
// through one parser. Each is read from the environment at every use, so a
// test may change it between calls.
#pragma once

#include <string>
#include <vector>

namespace vzplat::live {

enum class Setting {
  LdapTimeout,
  ConnectTimeout,
  LdapKeep,
  LdapMostEntries,
  LdapListingTimeout,
  LdapPrefetch,
  LdapMechanisms,
  SmbTimeout,
  BrowseTimeout,
  ServerTimeout,
  Browse,
  Domain,
  Site,
  LocateTimeout,
  LocateKeep,
  DenyInteractive,
  Lookahead,
  KdcTimeout,
};

// What a setting holds: a whole number within [least, most] (any other value,
// or none, gives the default), a switch ("0" turns it off), or text (a
// comma-separated list, or a name).
enum class Kind { Number, Switch, List, Text };

struct SettingInfo {
  Setting id;
  const char* name;
  Kind kind;
  const char* unit;    // as docs/live.md writes it: "s", "ms", "entries", "switch", "list", "name"
  long long fallback;  // a number's default; a switch's (1 on); unused for text
  long long least;
  long long most;
  const char* meaning;
};

const std::vector<SettingInfo>& Settings();
const SettingInfo& InfoOf(Setting s);

// A number setting's value (its default when unset or not a whole number in
// its range).
long long Number(Setting s);
// A switch setting: false only when set to "0".
bool On(Setting s);
// A text setting as set; empty when unset.
std::string Text(Setting s);
// A list setting's items, split at commas (empty items kept as they are).
std::vector<std::string> Items(Setting s);

// The parser behind Number, for the one text given.
long long ParseNumber(const char* text, long long fallback, long long least, long long most);

}  // namespace vzplat::live
