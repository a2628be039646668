// One answer of DsEnumerateDomainTrustsW: the domains that carry any of the
// asked bits, packed as the platform answers them (one buffer of records,
// their SIDs and their strings, given back with NetApiBufferFree).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/state.h"

namespace vzplat {

// The six DS_DOMAIN_* bits a call may ask for.
constexpr ULONG kTrustSelectableFlags = 0x3F;
constexpr ULONG kTrustTypeDownlevel = 1;
constexpr ULONG kTrustTypeUplevel = 2;
constexpr ULONG kTrustAttributeForestTransitive = 0x08;
constexpr ULONG kTrustAttributeWithinForest = 0x20;

struct TrustDomain {
  std::optional<WString> netbios;
  std::optional<WString> dns;
  ULONG flags = 0;
  // The parent by its position in the list (-1: none), answered as its
  // position in the answer; or a raw ParentIndex answered as it is.
  long parent = -1;
  std::optional<ULONG> rawParentIndex;
  ULONG trustType = 0;
  ULONG trustAttributes = 0;
  std::string sid;  // the SID's bytes; empty: no SID
  GUID guid{};
};

// What the library's list leaves out of each answered trust, stated for the
// console: one record of module "vzplatform", label "TrustKind", level info,
// whose message is "trustType=T trustAttributes=A dns=DNS netbios=NAME"
// (decimal numbers; DNS empty when none; the NetBIOS name last, as it is).
inline constexpr const char* kTrustKindLabel = "TrustKind";
std::string TrustKindMessage(const TrustDomain& d);

// Checks the arguments and flags, then answers the selected domains in list
// order, stating each one's kind: ERROR_INVALID_PARAMETER, ERROR_INVALID_FLAGS (1004),
// ERROR_NOT_ENOUGH_MEMORY or ERROR_SUCCESS.
DWORD AnswerTrusts(const std::vector<TrustDomain>& all, ULONG flags, PDS_DOMAIN_TRUSTSW* domains,
                   PULONG count);

// Answers 0 with the output cleared when the pointers and flags may be
// served, else the error AnswerTrusts would give.
DWORD CheckTrustRequest(ULONG flags, PDS_DOMAIN_TRUSTSW* domains, PULONG count);

}  // namespace vzplat
