// The network's browse service through libsmbclient: the workgroups and
// domains its master browser lists, and the servers of one of them, each with
// the type bits its own server service gives. Old browsing needs NetBIOS and
// SMB1; only these calls ask for them.
#include <libsmbclient.h>

#include <cerrno>

#include "core/cause.h"
#include "core/state.h"
#include "live/neighbourhood.h"
#include "live/samba/client.h"
#include "live/samba/server_info.h"

namespace vzplat::live {
namespace {

std::u16string U16(const std::string& s) { return ToW(s); }

// The browse service's listing of url; false when no browser answers, with
// how it ended in *how.
bool Listing(const std::string& url, std::vector<SmbEntry>* entries, Browsed* how) {
  SmbFailure failure;
  auto smb = SmbContext::Make(nullptr, SmbContext::Dialect::Browse, SmbTimeout(), &failure);
  if (smb != nullptr && smb->List(url, entries, &failure)) return true;
  if (how != nullptr) *how = BrowsedOf(smb != nullptr ? failure.error : 0);
  return false;
}

void Describe(const SmbEntry& e, ServerEntry* out) {
  out->name = U16(e.name);
  out->comment = U16(e.comment);
  ServiceInfo info;
  std::string why;
  bool refused = false;
  if (!QueryServerInfo(e.name, BrowseTimeout(), &info, &why, &refused)) {
    // Its type stays unknown; say why where the server itself refused.
    if (refused)
      RecordCause(cause::kAnonymousRefused, "smb",
                  "the server service of " + e.name +
                      " refused the anonymous question for its type (" + why + ")");
    return;
  }
  out->typeKnown = true;
  out->type = info.type;
  out->platformId = info.platformId;
  out->versionMajor = info.versionMajor;
  out->versionMinor = info.versionMinor;
  if (!info.comment.empty()) out->comment = U16(info.comment);
}

}  // namespace

Browsed BrowsedOf(int error) {
  // The master took the connection and refused the session or the tree.
  return error == EACCES || error == EPERM ? Browsed::Refused : Browsed::NoAnswer;
}

void StateBrowsed(Browsed how, const std::string& asked, const std::string& more) {
  std::string tail = more.empty() ? std::string() : "; " + more;
  if (how == Browsed::Refused)
    RecordCause(cause::kBrowseRefused, "browse",
                "the master browser answered, but refused the anonymous session the platform "
                "lists " +
                    asked + " in" + tail);
  else
    RecordCause(
        cause::kNoBrowseAnswer, "browse",
        "no master browser answered (NetBIOS over UDP 137 and 138, then SMB1) for " + asked + tail);
}

bool BrowseDomains(std::vector<std::u16string>& names, Browsed* how) {
  std::lock_guard<std::mutex> lock(SambaLock());
  std::vector<SmbEntry> entries;
  if (how != nullptr) *how = Browsed::NoAnswer;
  if (!Listing("smb://", &entries, how)) return false;
  size_t before = names.size();
  for (const SmbEntry& e : entries)
    if (e.type == SMBC_WORKGROUP) names.push_back(U16(e.name));
  // A master browser lists at least its own workgroup: one was found, but
  // refused the anonymous session the list is read in (the library answers
  // that with an empty list).
  if (names.size() > before) return true;
  if (how != nullptr) *how = Browsed::Refused;
  return false;
}

bool BrowseServers(const std::u16string& domain, std::vector<ServerEntry>& servers, Browsed* how) {
  std::lock_guard<std::mutex> lock(SambaLock());
  std::vector<SmbEntry> entries;
  if (how != nullptr) *how = Browsed::NoAnswer;
  if (domain.empty() ||
      !Listing(SmbUrl(ToUtf8(WString(domain.begin(), domain.end()))), &entries, how))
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
