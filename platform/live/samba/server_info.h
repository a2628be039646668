// A server's own description from its server service (srvsvc
// NetrServerGetInfo, level 101), asked over the server's srvsvc pipe through
// libsmbclient: bounded in time like every other SMB call, and nothing of
// the client libraries reaches the process's standard output or error.
#pragma once

#include <chrono>
#include <cstddef>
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

// Asks the server each way in turn until one answers; false when none does,
// with each way's reason in *why (when given) and in a record, and in
// *refused (when given) whether the server refused its pipe to the anonymous
// way (access denied). Each way has timeout seconds from its start, its
// connection included (a read already waiting then ends at its own limit, as
// long again); a server that cannot be reached is not asked again. Callers
// hold SambaLock().
bool QueryServerInfo(const std::string& server, int timeout, ServiceInfo* info,
                     std::string* why = nullptr, bool* refused = nullptr);

// ---- the call's messages (connection-oriented DCE/RPC over the pipe) ----

// The pipe a call is made over: a message written whole, an answer read in
// pieces of at most `most` bytes. False on failure, with the reason in *why.
class RpcPipe {
 public:
  virtual ~RpcPipe() = default;
  virtual bool Write(const std::string& message, std::string* why) = 0;
  virtual bool Read(size_t most, std::string* piece, std::string* why) = 0;
};

using Deadline = std::chrono::steady_clock::time_point;

// The answer's fragments at most: a 64 KiB answer in fragments of the
// smallest size a peer may negotiate (1432 bytes) takes 47.
constexpr size_t kMostFragments = 64;

// The bind, NetrServerGetInfo(server, 101) and its answer over pipe. Nothing
// is written or read once deadline has passed, nor more than kMostFragments
// fragments read. False with the reason in *why; *info is left as it was.
bool ExchangeServerInfo(RpcPipe& pipe, const std::string& server, Deadline deadline,
                        ServiceInfo* info, std::string* why);

// The bind to srvsvc 3.0 with the NDR transfer syntax.
std::string SrvsvcBind(uint32_t callId);
// Whether a bind's answer, to call callId, accepts the first presentation
// context; the reason in *why when not.
bool BindAccepted(const std::string& reply, uint32_t callId, std::string* why);
// NetrServerGetInfo(server, 101).
std::string ServerGetInfoRequest(uint32_t callId, const std::string& server);
// The answer's description; false for a fault, a refusal (its WERROR not 0)
// or an answer that does not parse, with the reason in *why. The stub is
// that of every fragment.
bool ReadServerInfo101(const std::string& stub, ServiceInfo* info, std::string* why);
// One response fragment: appends its stub; *last when it ends the answer.
// False for anything but a response fragment of callId, with the reason in
// *why.
bool TakeResponseFragment(const std::string& pdu, uint32_t callId, std::string* stub, bool* last,
                          std::string* why);

}  // namespace vzplat::live
