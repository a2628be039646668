// DsEnumerateDomainTrustsW from the directory of the computer's domain (or
// of the server named): the forest's cross-references and the domain's
// trusted-domain objects.
#include "core/trusts.h"

#include "core/backend.h"
#include "live/forest.h"

namespace vzplat::live {
namespace {

class LiveTrusts final : public TrustArea {
 public:
  DWORD EnumerateDomainTrusts(LPWSTR server, ULONG flags, PDS_DOMAIN_TRUSTSW* domains,
                              PULONG count) override {
    if (DWORD r = CheckTrustRequest(flags, domains, count); r != ERROR_SUCCESS) return r;
    std::string where = ToUtf8(server);
    while (!where.empty() && where[0] == '\\') where.erase(0, 1);
    if (where.empty()) where = ComputerDomain();
    // A computer in no domain has no trusts to tell.
    if (where.empty()) return ERROR_NO_LOGON_SERVERS;
    std::vector<TrustDomain> all;
    std::string text;
    if (DWORD r = ReadTrusts(where, &all, &text); r != ERROR_SUCCESS) return r;
    return AnswerTrusts(all, flags, domains, count);
  }
};

}  // namespace

std::unique_ptr<TrustArea> MakeTrusts() { return std::make_unique<LiveTrusts>(); }

}  // namespace vzplat::live
