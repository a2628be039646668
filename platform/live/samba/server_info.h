// A server's own description from its server service (srvsvc
// NetrServerGetInfo, level 101), asked over the server's srvsvc pipe through
// libsmbclient: bounded in time like every other SMB call, and nothing of
// the client libraries reaches the process's standard output or error.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vzplat::live {

struct ServiceInfo {
  uint32_t platformId = 0;
  uint32_t versionMajor = 0;
  uint32_t versionMinor = 0;
  uint32_t type = 0;
  std::string comment;
};

// How the server is asked: as the process (its Kerberos ticket), or anonymously.
enum class Asking { ProcessIdentity, Anonymous };

// The ways a server is asked, in order: as the process where it holds a
// ticket, then anonymously; anonymously alone without a ticket.
std::vector<Asking> AskingWays(bool ticketHeld);

// Asks the server each way in turn until one answers; false when none does.
// Each way is bounded by timeout seconds; a server that cannot be reached is
// not asked again. Callers hold SambaLock().
bool QueryServerInfo(const std::string& server, int timeout, ServiceInfo* info);

// ---- the call's messages (connection-oriented DCE/RPC over the pipe) ----

// The bind to srvsvc 3.0 with the NDR transfer syntax.
std::string SrvsvcBind(uint32_t callId);
// Whether a bind's answer accepts the first presentation context.
bool BindAccepted(const std::string& reply);
// NetrServerGetInfo(server, 101).
std::string ServerGetInfoRequest(uint32_t callId, const std::string& server);
// The answer's description; false for a fault, a refusal (its WERROR not 0)
// or an answer that does not parse. The reply is the stub of every fragment.
bool ReadServerInfo101(const std::string& stub, ServiceInfo* info);
// One response fragment: appends its stub; *last when it ends the answer.
// False for anything but a response fragment of callId.
bool TakeResponseFragment(const std::string& pdu, uint32_t callId, std::string* stub, bool* last);

}  // namespace vzplat::live
