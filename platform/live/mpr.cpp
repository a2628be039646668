// The multiple-provider router's LanMan network: its top level lists the
// domains and workgroups the browse service shows, or, where no browser
// answers, the domains the directory of the computer's domain knows; a
// domain lists its servers.
#include <memory>

#include "core/backend.h"
#include "core/handles.h"
#include "core/resources.h"
#include "live/forest.h"
#include "live/neighbourhood.h"
#include "vantrel.h"

namespace vzplat::live {
namespace {

// Only the upper 16 bits of a net type are compared with this; the lower ones may hold anything.
constexpr DWORD kNetLanman = 0x00020000;
// Used as the answer of GetProviderName, as the provider of each entry, and as the name by which
// Entries recognises the network container.
const char* const kProvider = "Microsoft Windows Network";

// OpenEnum gathers the entries in full. The position in next lasts from one EnumResource call to
// the following one.
struct Enumeration {
  std::vector<ResourceEntry> entries;
  size_t next = 0;
};

ResourceEntry Container(const WString& name, DWORD displayType, const std::string& comment) {
  ResourceEntry e;
  e.name = name;
  // An empty comment leaves the field unset.
  if (!comment.empty()) e.comment = ToW(comment);
  e.provider = ToW(kProvider);
  e.displayType = displayType;
  e.usage = RESOURCEUSAGE_CONTAINER;
  return e;
}

// Answers a failure through the provider's extended error.
DWORD Extended(DWORD code, const std::string& text) {
  // The caller sees ERROR_EXTENDED_ERROR, the sign in the WNet functions to fetch the real code
  // and text with WNetGetLastError.
  SetWNetLastError(code, text, kProvider);
  return ERROR_EXTENDED_ERROR;
}

// What a caller's error buffer of MAX_PATH bytes holds of the provider's text.
constexpr size_t kErrorTextMost = 259;

DWORD Domains(std::vector<ResourceEntry>* out) {
  std::vector<std::u16string> browsed;
  Browsed how = Browsed::NoAnswer;
  bool browsing = BrowsingOn();
  if (browsing && BrowseDomains(browsed, &how)) {
    for (const auto& n : browsed) out->push_back(Container(n, RESOURCEDISPLAYTYPE_DOMAIN, ""));
    return NO_ERROR;
  }
  std::vector<DirectoryDomain> known;
  std::string text;
  DWORD e = DirectoryDomains(&known, &text);
  // After the directory's own cause, so that a failure of both is explained
  // by the directory's and the browse service's is a note.
  if (browsing) StateBrowsed(how, "the network's domains and workgroups");
  if (e != ERROR_SUCCESS) {
    std::string whole = DomainsFailureText(how, text, std::string::npos);
    std::string fits = DomainsFailureText(how, text, kErrorTextMost);
    if (fits != whole)
      LogEventA(VANTREL_LEVEL_INFO, "vzplatform", "Domains", "mpr.cpp", __LINE__, whole.c_str());
    return Extended(e, fits);
  }
  for (const auto& d : known)
    out->push_back(Container(ToW(d.netbios), RESOURCEDISPLAYTYPE_DOMAIN, d.dns));
  return NO_ERROR;
}

// Server names get two leading backslashes, the form in which Entries tells a server from a
// domain.
DWORD Servers(const WString& domain, std::vector<ResourceEntry>* out) {
  std::vector<ServerInfo> servers;
  std::string text;
  if (DWORD e = NeighbourhoodServers(ToUtf8(domain), &servers, &text); e != ERROR_SUCCESS)
    return Extended(e, "The servers of " + ToUtf8(domain) + " could not be listed: " + text);
  for (const auto& s : servers)
    out->push_back(Container(ToW("\\\\") + s.name, RESOURCEDISPLAYTYPE_SERVER, ToUtf8(s.comment)));
  return NO_ERROR;
}

bool SameName(const WString& a, const std::string& b) { return EqualsNoCase(ToUtf8(a), b); }

class LiveMpr final : public MprEnumArea {
 public:
  DWORD GetProviderName(DWORD netType, LPWSTR name, LPDWORD size) override {
    // A null name is accepted only with a size of 0, which asks for the length needed.
    if (size == nullptr || (name == nullptr && *size != 0)) return ERROR_INVALID_PARAMETER;
    if ((netType & 0xFFFF0000u) != kNetLanman) return ERROR_NO_NETWORK;
    WString w = ToW(kProvider);
    // Counted in characters with the closing null: the 25 of the provider's name need 26. A size
    // of 25 is set to 26 and refused. As need is at least 1, a null name never reaches the copy.
    DWORD need = static_cast<DWORD>(w.size() + 1);
    if (*size < need) {
      *size = need;
      return ERROR_MORE_DATA;
    }
    std::copy(w.c_str(), w.c_str() + need, name);
    return NO_ERROR;
  }

  DWORD OpenEnum(DWORD scope, DWORD, DWORD, const NETRESOURCEW* container,
                 LPHANDLE handle) override {
    if (handle == nullptr) return ERROR_INVALID_PARAMETER;
    *handle = nullptr;
    auto e = std::make_unique<Enumeration>();
    if (scope == RESOURCE_GLOBALNET) {
      if (DWORD r = Entries(container, &e->entries); r != NO_ERROR) return r;
    } else if (scope != RESOURCE_CONNECTED && scope != RESOURCE_REMEMBERED) {
      return ERROR_INVALID_PARAMETER;
    }
    *handle = open_.Add(std::move(e));
    return NO_ERROR;
  }

  DWORD EnumResource(HANDLE handle, LPDWORD count, LPVOID buffer, LPDWORD bufferSize) override {
    return open_.With(handle, [&](Enumeration& e) {
      if (DWORD r = CheckEnumArguments(count, buffer, bufferSize); r != NO_ERROR) return r;
      return FillResources(e.entries, &e.next, count, buffer, bufferSize);
    });
  }

  DWORD CloseEnum(HANDLE handle) override {
    return open_.Take(handle) != nullptr ? static_cast<DWORD>(NO_ERROR) : ERROR_INVALID_HANDLE;
  }

 private:
  // The top of the network holds the provider's network; the network its
  // domains; a domain its servers.
  static DWORD Entries(const NETRESOURCEW* c, std::vector<ResourceEntry>* out) {
    // A null container counts as one with both names empty, which means the top of the network.
    WString remote = c != nullptr ? FromWide(c->lpRemoteName) : WString();
    WString provider = c != nullptr ? FromWide(c->lpProvider) : WString();
    // Checked first, so another provider's container is refused whatever its remote name.
    if (!provider.empty() && !SameName(provider, kProvider)) return ERROR_BAD_PROVIDER;
    if (remote.empty() && provider.empty()) {
      out->push_back(Container(ToW(kProvider), RESOURCEDISPLAYTYPE_NETWORK, ""));
      return NO_ERROR;
    }
    // A container naming just the provider lists the domains, as does one whose remote name is the
    // provider's. Any other remote name is taken for a domain, unless it begins like a server's.
    if (remote.empty() || SameName(remote, kProvider)) return Domains(out);
    if (remote.size() > 2 && remote[0] == '\\' && remote[1] == '\\') return ERROR_BAD_NET_NAME;
    return Servers(remote, out);
  }

  HandleTable<Enumeration> open_;
};

}  // namespace

std::unique_ptr<MprEnumArea> MakeMpr() { return std::make_unique<LiveMpr>(); }

}  // namespace vzplat::live
