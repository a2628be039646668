#include "core/trusts.h"

#include <cstring>

#include "vantrel.h"

namespace vzplat {
namespace {

constexpr DWORD kErrorInvalidFlags = 1004;  // ERROR_INVALID_FLAGS

size_t TextBytes(const std::optional<WString>& s) {
  return s ? (s->size() + 1) * sizeof(WCHAR) : 0;
}

}  // namespace

std::string TrustKindMessage(const TrustDomain& d) {
  return "trustType=" + std::to_string(d.trustType) +
         " trustAttributes=" + std::to_string(d.trustAttributes) +
         " dns=" + (d.dns ? ToUtf8(*d.dns) : std::string()) +
         " netbios=" + (d.netbios ? ToUtf8(*d.netbios) : std::string());
}

DWORD CheckTrustRequest(ULONG flags, PDS_DOMAIN_TRUSTSW* domains, PULONG count) {
  if (domains == nullptr || count == nullptr) return ERROR_INVALID_PARAMETER;
  *domains = nullptr;
  *count = 0;
  if ((flags & kTrustSelectableFlags) == 0 || (flags & ~kTrustSelectableFlags) != 0)
    return kErrorInvalidFlags;
  return ERROR_SUCCESS;
}

DWORD AnswerTrusts(const std::vector<TrustDomain>& all, ULONG flags, PDS_DOMAIN_TRUSTSW* domains,
                   PULONG count) {
  if (DWORD r = CheckTrustRequest(flags, domains, count); r != ERROR_SUCCESS) return r;

  // Positions (and so parent indexes) are those of the answer.
  std::vector<size_t> picked;
  std::vector<long> position(all.size(), -1);
  size_t sidBytes = 0, textBytes = 0;
  for (size_t i = 0; i < all.size(); ++i) {
    const TrustDomain& d = all[i];
    if ((d.flags & flags) == 0) continue;
    position[i] = static_cast<long>(picked.size());
    picked.push_back(i);
    sidBytes += d.sid.size();
    textBytes += TextBytes(d.netbios) + TextBytes(d.dns);
  }

  // SIDs are multiples of four bytes long, so the strings after them stay aligned.
  size_t recordBytes = picked.size() * sizeof(DS_DOMAIN_TRUSTSW);
  auto* base = static_cast<BYTE*>(NetApiAllocate(recordBytes + sidBytes + textBytes));
  if (base == nullptr) return ERROR_NOT_ENOUGH_MEMORY;
  auto* records = reinterpret_cast<DS_DOMAIN_TRUSTSW*>(base);
  BYTE* sids = base + recordBytes;
  auto* text = reinterpret_cast<WCHAR*>(sids + sidBytes);
  auto put = [&text](const std::optional<WString>& s) -> WCHAR* {
    if (!s) return nullptr;
    WCHAR* at = text;
    std::memcpy(at, s->c_str(), (s->size() + 1) * sizeof(WCHAR));
    text += s->size() + 1;
    return at;
  };
  for (size_t n = 0; n < picked.size(); ++n) {
    const TrustDomain& d = all[picked[n]];
    DS_DOMAIN_TRUSTSW& r = records[n];
    r.NetbiosDomainName = put(d.netbios);
    r.DnsDomainName = put(d.dns);
    r.Flags = d.flags;
    if (d.rawParentIndex)
      r.ParentIndex = *d.rawParentIndex;
    else if (d.parent >= 0 && static_cast<size_t>(d.parent) < all.size() &&
             position[static_cast<size_t>(d.parent)] >= 0)
      r.ParentIndex = static_cast<ULONG>(position[static_cast<size_t>(d.parent)]);
    else
      r.ParentIndex = 0;
    r.TrustType = d.trustType;
    r.TrustAttributes = d.trustAttributes;
    r.DomainSid = nullptr;
    if (!d.sid.empty()) {
      std::memcpy(sids, d.sid.data(), d.sid.size());
      r.DomainSid = sids;
      sids += d.sid.size();
    }
    r.DomainGuid = d.guid;
  }
  // Only once the answer is whole: a failed one states nothing.
  try {
    for (size_t i : picked)
      LogEventA(VANTREL_LEVEL_INFO, "vzplatform", kTrustKindLabel, "trusts.cpp", __LINE__,
                TrustKindMessage(all[i]).c_str());
  } catch (...) {
    // Out of memory: the answer stands without its kinds.
  }
  *domains = records;
  *count = static_cast<ULONG>(picked.size());
  return ERROR_SUCCESS;
}

}  // namespace vzplat
