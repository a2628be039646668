// The network's browse service through libsmbclient: the workgroups and
// domains its master browser lists, and the servers of one of them, each with
// the type bits its own server service gives. Old browsing needs NetBIOS and
// SMB1; only these calls ask for them.
#include <libsmbclient.h>

#include "core/state.h"
#include "live/neighbourhood.h"
#include "live/samba/client.h"
#include "live/samba/server_info.h"

namespace vzplat::live {
namespace {

std::u16string U16(const std::string& s) { return ToW(s); }

// The browse service's listing of url; false when no browser answers.
bool Listing(const std::string& url, std::vector<SmbEntry>* entries) {
  SmbFailure failure;
  auto smb = SmbContext::Make(nullptr, SmbContext::Dialect::Browse, SmbTimeout(), &failure);
  return smb != nullptr && smb->List(url, entries, &failure);
}

void Describe(const SmbEntry& e, ServerEntry* out) {
  out->name = U16(e.name);
  out->comment = U16(e.comment);
  ServiceInfo info;
  if (!QueryServerInfo(e.name, BrowseTimeout(), &info)) return;
  out->typeKnown = true;
  out->type = info.type;
  out->platformId = info.platformId;
  out->versionMajor = info.versionMajor;
  out->versionMinor = info.versionMinor;
  if (!info.comment.empty()) out->comment = U16(info.comment);
}

}  // namespace

bool BrowseDomains(std::vector<std::u16string>& names) {
  std::lock_guard<std::mutex> lock(SambaLock());
  std::vector<SmbEntry> entries;
  if (!Listing("smb://", &entries)) return false;
  size_t before = names.size();
  for (const SmbEntry& e : entries)
    if (e.type == SMBC_WORKGROUP) names.push_back(U16(e.name));
  // A master browser lists at least its own workgroup.
  return names.size() > before;
}

bool BrowseServers(const std::u16string& domain, std::vector<ServerEntry>& servers) {
  std::lock_guard<std::mutex> lock(SambaLock());
  std::vector<SmbEntry> entries;
  if (domain.empty() || !Listing(SmbUrl(ToUtf8(WString(domain.begin(), domain.end()))), &entries))
    return false;
  bool any = false;
  for (const SmbEntry& e : entries) {
    if (e.type != SMBC_SERVER) continue;
    ServerEntry s;
    Describe(e, &s);
    servers.push_back(std::move(s));
    any = true;
  }
  return any;
}

}  // namespace vzplat::live
