/*
 * Asks a server to describe itself with DCE/RPC messages built and parsed here byte by byte.
 * QueryServerInfo goes through the ways of asking; for each, AskOnce opens the srvsvc pipe and
 * hands it to ExchangeServerInfo, which binds, sends the request, joins the response fragments
 * into one stub and has it parsed. The builders and parsers work on plain strings and touch no
 * connection. Failures come back as false with a text in *why, and the deadline set when a way
 * starts is checked before each write and read.
 */
#include "live/samba/server_info.h"

#include <cerrno>
#include <memory>
#include <system_error>

#include "core/state.h"
#include "live/krb/tickets.h"
#include "live/samba/client.h"
#include "vantrel.h"

namespace vzplat::live {
namespace {

constexpr uint8_t kRequest = 0, kResponse = 2, kBind = 11, kBindAck = 12;
constexpr uint8_t kFirstFragment = 0x01, kLastFragment = 0x02;
constexpr uint8_t kLittleEndian = 0x10;
// Offered in the bind for both directions and then enforced by ReadFragment, so the two uses have
// to stay one value.
constexpr uint16_t kFragment = 4280;  // the largest fragment either side sends
constexpr uint16_t kOpServerGetInfo = 21;
// Sent in the request and required again at the head of the answer, because the level decides
// which structure follows.
constexpr uint32_t kLevel = 101;
constexpr size_t kHeader = 16;
constexpr size_t kMostAnswer = 64 * 1024;  // a description is a few hundred bytes
// The two calls have different ids, so a late or repeated answer to the bind cannot pass for the
// answer to the request.
constexpr uint32_t kBindCall = 1, kAskCall = 2;

// srvsvc 3.0, and NDR 2.0: the interface and transfer syntax, as sent.
const uint8_t kSrvsvc[20] = {0xc8, 0x4f, 0x32, 0x4b, 0x70, 0x16, 0xd3, 0x01, 0x12, 0x78,
                             0x5a, 0x47, 0xbf, 0x6e, 0xe1, 0x88, 0x03, 0x00, 0x00, 0x00};
const uint8_t kNdr[20] = {0x04, 0x5d, 0x88, 0x8a, 0xeb, 0x1c, 0xc9, 0x11, 0x9f, 0xe8,
                          0x08, 0x00, 0x2b, 0x10, 0x48, 0x60, 0x02, 0x00, 0x00, 0x00};

// Low byte first whatever the host's own order: 4280 is 0x10b8 and goes out as b8 10. This matches
// the little-endian mark that Header writes.
void Put16(std::string* s, uint16_t v) {
  s->push_back(static_cast<char>(v & 0xff));
  s->push_back(static_cast<char>(v >> 8));
}
void Put32(std::string* s, uint32_t v) {
  Put16(s, static_cast<uint16_t>(v & 0xffff));
  Put16(s, static_cast<uint16_t>(v >> 16));
}
void PutBytes(std::string* s, const uint8_t* p, size_t n) {
  s->append(reinterpret_cast<const char*>(p), n);
}

// The common header; the fragment's length is filled in by Finish.
std::string Header(uint8_t type, uint32_t callId) {
  std::string s;
  s.push_back(5);  // version 5.0
  s.push_back(0);
  s.push_back(static_cast<char>(type));
  // Both flags together say that the message is complete in one fragment; nothing here splits a
  // request.
  s.push_back(static_cast<char>(kFirstFragment | kLastFragment));
  PutBytes(&s, &kLittleEndian, 1);  // data representation: little-endian, ASCII, IEEE
  s.append(3, '\0');
  Put16(&s, 0);  // fragment length
  Put16(&s, 0);  // no authentication
  Put32(&s, callId);
  return s;
}
// Must come last, since the length at offsets 8 and 9 covers header and body together. The bind is
// 72 bytes long, so it gets 48 00 in hexadecimal.
std::string Finish(std::string s) {
  s[8] = static_cast<char>(s.size() & 0xff);
  s[9] = static_cast<char>(s.size() >> 8);
  return s;
}

// Little-endian reads over a received message; any read past its end fails.
class Reader {
 public:
  // Keeps a reference, so the string must outlive the reader. A failed read may already have moved
  // the position, as U16 does when one byte is left; callers give up at the first failure.
  explicit Reader(const std::string& s, size_t at = 0) : s_(s), at_(at) {}
  bool U8(uint8_t* v) {
    if (at_ + 1 > s_.size()) return false;
    *v = static_cast<uint8_t>(s_[at_++]);
    return true;
  }
  bool U16(uint16_t* v) {
    uint8_t lo, hi;
    if (!U8(&lo) || !U8(&hi)) return false;
    *v = static_cast<uint16_t>(lo | hi << 8);
    return true;
  }
  bool U32(uint32_t* v) {
    uint16_t lo, hi;
    if (!U16(&lo) || !U16(&hi)) return false;
    *v = static_cast<uint32_t>(lo) | static_cast<uint32_t>(hi) << 16;
    return true;
  }
  bool Skip(size_t n) {
    if (at_ + n > s_.size()) return false;
    at_ += n;
    return true;
  }
  // Counts from the start of the string being read, not from the last field. At 26 it skips 2; at
  // 24 the outer remainder turns 4 into 0, so nothing is skipped.
  bool Align4() { return Skip((4 - at_ % 4) % 4); }
  // A conformant varying UTF-16 string, its terminator dropped.
  bool String(std::string* out) {
    uint32_t most, offset, count;
    // The three counts are in UTF-16 units, not bytes. A string that does not start at offset 0,
    // or claims more units than its stated maximum, is refused.
    if (!U32(&most) || !U32(&offset) || !U32(&count) || offset != 0 || count > most) return false;
    WString w;
    // A huge count costs no memory up front: the string grows one unit at a time, and the loop
    // fails as soon as the message runs out.
    for (uint32_t i = 0; i < count; ++i) {
      uint16_t c;
      if (!U16(&c)) return false;
      w.push_back(static_cast<WCHAR>(c));
    }
    while (!w.empty() && w.back() == 0) w.pop_back();
    *out = ToUtf8(w);
    // The next field starts on a multiple of four. A string of 3 units that begins at 32 takes 12
    // bytes of counts and 6 of text, ends at 50 and is padded to 52.
    return Align4();
  }
  size_t At() const { return at_; }

 private:
  const std::string& s_;
  size_t at_;
};

// Sets the reason and returns false in one expression, so checks can end in a single return or
// follow an ||. The pointer is written unconditionally and must not be null.
bool Refuse(std::string* why, const std::string& text) {
  *why = text;
  return false;
}

bool InTime(Deadline deadline, std::string* why) {
  return std::chrono::steady_clock::now() < deadline ||
         Refuse(why, "the call's time ran out before its answer was whole");
}

// A fragment whole: its header, then as many bytes as the header says (a
// read of more than is there waits for the next message).
bool ReadFragment(RpcPipe& pipe, Deadline deadline, std::string* pdu, std::string* why) {
  pdu->clear();
  std::string piece;
  // The length starts as that of the header alone, so the first reads cannot run into the body.
  // Once exactly 16 bytes are in, the real length replaces it: for a fragment of 72 bytes the next
  // read asks for at most 56.
  for (size_t length = kHeader; pdu->size() < length;) {
    if (!InTime(deadline, why) || !pipe.Read(length - pdu->size(), &piece, why)) return false;
    pdu->append(piece);
    if (pdu->size() == kHeader)
      length = static_cast<uint8_t>((*pdu)[8]) | static_cast<uint8_t>((*pdu)[9]) << 8;
    // A length under 16 would end the loop with the header taken for a whole fragment, and one
    // over 4280 exceeds what the bind offered. A length of exactly 16 passes here and is left to
    // the parsers.
    if (length < kHeader || length > kFragment)
      return Refuse(why, "a fragment's header gives it " + std::to_string(length) + " bytes");
  }
  return true;
}

bool WriteMessage(RpcPipe& pipe, Deadline deadline, const std::string& message, std::string* why) {
  return InTime(deadline, why) && pipe.Write(message, why);
}

// The errno's text, with the refusal's text in brackets when there is one.
std::string ErrorText(const SmbFailure& f) {
  std::string text = std::generic_category().message(f.error);
  return f.refusal.empty() ? text : text + " (" + f.refusal + ")";
}

// The context's pipe, its failures given as text.
class SmbPipe final : public RpcPipe {
 public:
  // Borrows the context, which must stay alive while the pipe is in use.
  explicit SmbPipe(SmbContext& smb) : smb_(smb) {}
  bool Write(const std::string& message, std::string* why) override {
    SmbFailure failure;
    return smb_.WritePipe(message, &failure) ||
           Refuse(why, "the pipe's write failed: " + ErrorText(failure));
  }
  bool Read(size_t most, std::string* piece, std::string* why) override {
    SmbFailure failure;
    return smb_.ReadPipe(most, piece, &failure) ||
           Refuse(why, "the pipe's read failed: " + ErrorText(failure));
  }

 private:
  SmbContext& smb_;
};

// One way of asking; *unreachable when no connection to the server was made,
// *denied when the server refused the pipe.
bool AskOnce(const std::string& server, Asking way, int timeout, ServiceInfo* info,
             bool* unreachable, bool* denied, std::string* why) {
  // Taken before the context is made, so the time spent connecting counts against the exchange
  // that follows.
  Deadline deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeout);
  // Stays null for the anonymous way; SmbContext::Make is then given no credentials at all.
  std::unique_ptr<SmbCredentials> creds;
  if (way == Asking::ProcessIdentity) {
    creds = std::make_unique<SmbCredentials>();
    creds->processIdentity = true;
    creds->user = ProcessPrincipal();
    if (creds->user.empty()) return Refuse(why, "the process holds no ticket");
  }
  SmbFailure failure;
  auto smb = SmbContext::Make(std::move(creds), SmbContext::Dialect::Any, timeout, &failure);
  if (smb == nullptr) return Refuse(why, "no client context: " + ErrorText(failure));
  // The two flags are set only on this path, so the caller has to clear them first. Unreachable
  // needs all three signs: no connection, no refusal text and an error that maps to a bad network
  // path. A server that answered and refused is therefore still asked the next way.
  if (!smb->OpenPipe(SmbUrl(server, "IPC$") + "srvsvc", &failure)) {
    *unreachable =
        !failure.connected && failure.refusal.empty() && ToWin32(failure) == ERROR_BAD_NETPATH;
    *denied = failure.error == EACCES || failure.error == EPERM;
    return Refuse(why, "the srvsvc pipe did not open: " + ErrorText(failure));
  }
  SmbPipe pipe(*smb);
  return ExchangeServerInfo(pipe, server, deadline, info, why);
}

const char* WayName(Asking way) {
  return way == Asking::ProcessIdentity ? "as the process" : "anonymously";
}

}  // namespace

std::vector<Asking> AskingWays(bool ticketHeld) {
  if (ticketHeld) return {Asking::ProcessIdentity, Asking::Anonymous};
  return {Asking::Anonymous};
}

bool QueryServerInfo(const std::string& server, int timeout, ServiceInfo* info, std::string* why,
                     bool* refused) {
  std::string reasons;
  if (refused != nullptr) *refused = false;
  // A refusal of the process's identity alone never sets *refused, since the anonymous way may
  // still succeed. When all ways fail, the reasons are joined as "as the process: ...;
  // anonymously: ...".
  for (Asking way : AskingWays(!ProcessPrincipal().empty())) {
    bool unreachable = false, denied = false;
    std::string reason;
    if (AskOnce(server, way, timeout, info, &unreachable, &denied, &reason)) return true;
    if (denied && way == Asking::Anonymous && refused != nullptr) *refused = true;
    reasons += (reasons.empty() ? "" : "; ") + std::string(WayName(way)) + ": " + reason;
    // Another identity would not help where no connection was made, and would cost up to one more
    // timeout.
    if (unreachable) break;
  }
  std::string text = "The server service of " + server + " gave no description (" + reasons + ")";
  LogEventA(VANTREL_LEVEL_INFO, "vzplatform", "ServerInfo", "server_info.cpp", __LINE__,
            text.c_str());
  if (why != nullptr) *why = reasons;
  return false;
}

bool ExchangeServerInfo(RpcPipe& pipe, const std::string& server, Deadline deadline,
                        ServiceInfo* info, std::string* why) {
  std::string reply;
  // The order is the protocol's: the request may go out only after the bind is accepted, and the
  // || chain stops at the first step that fails.
  if (!WriteMessage(pipe, deadline, SrvsvcBind(kBindCall), why) ||
      !ReadFragment(pipe, deadline, &reply, why) || !BindAccepted(reply, kBindCall, why) ||
      !WriteMessage(pipe, deadline, ServerGetInfoRequest(kAskCall, server), why))
    return false;
  std::string stub;
  size_t fragments = 0;
  for (bool last = false; !last;) {
    // An empty fragment adds nothing to the answer's size: only the count ends a run of them.
    if (++fragments > kMostFragments)
      return Refuse(why, "more than " + std::to_string(kMostFragments) + " fragments");
    if (!ReadFragment(pipe, deadline, &reply, why) ||
        !TakeResponseFragment(reply, kAskCall, &stub, &last, why))
      return false;
    // Checked after the fragment is appended, so the stub can pass the limit by at most one
    // fragment's data before the call ends. Exactly 65536 bytes are still accepted.
    if (stub.size() > kMostAnswer)
      return Refuse(why, "an answer of more than " + std::to_string(kMostAnswer) + " bytes");
  }
  // Parsed only when complete, because a number or string may be split between two fragments.
  return ReadServerInfo101(stub, info, why);
}

std::string SrvsvcBind(uint32_t callId) {
  std::string s = Header(kBind, callId);
  Put16(&s, kFragment);  // largest fragment sent
  Put16(&s, kFragment);  // and received
  Put32(&s, 0);          // a new association
  s.push_back(1);        // one presentation context
  s.append(3, '\0');
  Put16(&s, 0);  // its id
  // One transfer syntax is offered for the single context, which is why BindAccepted looks at just
  // the first result.
  s.push_back(1);
  s.push_back(0);
  PutBytes(&s, kSrvsvc, sizeof kSrvsvc);
  PutBytes(&s, kNdr, sizeof kNdr);
  return Finish(std::move(s));
}

bool BindAccepted(const std::string& reply, uint32_t callId, std::string* why) {
  Reader r(reply);
  uint8_t version, minor, type, flags, drep;
  uint32_t call;
  if (!r.U8(&version) || !r.U8(&minor) || !r.U8(&type) || !r.U8(&flags) || !r.U8(&drep) ||
      !r.Skip(7) || !r.U32(&call))
    return Refuse(why, "the bind's answer is cut short");
  // The upper four bits of the data representation give the integer byte order, and Reader can
  // read only little-endian. The lower four, the character set, are ignored.
  if (version != 5 || (drep & 0xf0) != kLittleEndian)
    return Refuse(why, "the bind's answer is not little-endian DCE/RPC 5");
  if (type != kBindAck)
    return Refuse(why, "the bind was answered by a message of type " + std::to_string(type));
  if (call != callId)
    return Refuse(why, "the bind's answer is to call " + std::to_string(call) + ", not " +
                           std::to_string(callId));
  uint16_t secondaryLength, result;
  uint8_t results;
  // The secondary address has a variable length and the results start on the next multiple of
  // four. With 13 bytes of address the position goes from 26 to 39, and one byte of padding brings
  // it to 40.
  if (!r.Skip(8) || !r.U16(&secondaryLength) || !r.Skip(secondaryLength) || !r.Align4() ||
      !r.U8(&results) || !r.Skip(3) || results == 0 || !r.U16(&result))
    return Refuse(why, "the bind's answer is cut short");
  return result == 0 ||
         Refuse(why, "the bind's context was rejected (result " + std::to_string(result) + ")");
}

std::string ServerGetInfoRequest(uint32_t callId, const std::string& server) {
  WString name = ToW("\\\\" + server);
  // The terminator is part of the string and counted in both lengths below: for the server "fs"
  // the name has 5 units, 10 bytes, and two bytes of padding follow before the level.
  name.push_back(0);
  std::string stub;
  Put32(&stub, 0x00020000);  // the name's pointer
  Put32(&stub, static_cast<uint32_t>(name.size()));
  Put32(&stub, 0);
  Put32(&stub, static_cast<uint32_t>(name.size()));
  for (WCHAR c : name) Put16(&stub, static_cast<uint16_t>(c));
  while (stub.size() % 4 != 0) stub.push_back(0);
  Put32(&stub, kLevel);

  std::string s = Header(kRequest, callId);
  Put32(&s, static_cast<uint32_t>(stub.size()));  // allocation hint
  Put16(&s, 0);                                   // presentation context
  Put16(&s, kOpServerGetInfo);
  s += stub;
  return Finish(std::move(s));
}

bool TakeResponseFragment(const std::string& pdu, uint32_t callId, std::string* stub, bool* last,
                          std::string* why) {
  Reader r(pdu);
  uint8_t version, minor, type, flags, drep;
  uint16_t length, authLength;
  uint32_t call;
  if (!r.U8(&version) || !r.U8(&minor) || !r.U8(&type) || !r.U8(&flags) || !r.U8(&drep) ||
      !r.Skip(3) || !r.U16(&length) || !r.U16(&authLength) || !r.U32(&call) || !r.Skip(8))
    return Refuse(why, "a response fragment cut short");
  if (version != 5 || (drep & 0xf0) != kLittleEndian)
    return Refuse(why, "a response fragment not of little-endian DCE/RPC 5");
  // A fault is a message of another type, so it ends here and its body is never read as an answer.
  if (type != kResponse)
    return Refuse(why, "the call was answered by a message of type " + std::to_string(type));
  if (call != callId)
    return Refuse(why, "a response fragment to call " + std::to_string(call) + ", not " +
                           std::to_string(callId));
  if (authLength != 0) return Refuse(why, "a response fragment with authentication");
  // ReadFragment has already cut the message to this length; the check holds for callers that pass
  // a message from elsewhere.
  if (length != pdu.size()) return Refuse(why, "a response fragment whose length is not its own");
  // The stub begins at offset 24, after the 16 bytes of common header and 8 more of the response's
  // own. A fragment of exactly 24 bytes is valid and adds nothing.
  stub->append(pdu, r.At(), std::string::npos);
  *last = (flags & kLastFragment) != 0;
  return true;
}

bool ReadServerInfo101(const std::string& stub, ServiceInfo* info, std::string* why) {
  Reader r(stub);
  uint32_t level, pointer, platform, namePointer, major, minor, type, commentPointer;
  if (!r.U32(&level) || !r.U32(&pointer)) return Refuse(why, "the answer is cut short");
  if (level != kLevel) return Refuse(why, "an answer of level " + std::to_string(level));
  if (pointer == 0) return Refuse(why, "an answer without its description");
  if (!r.U32(&platform) || !r.U32(&namePointer) || !r.U32(&major) || !r.U32(&minor) ||
      !r.U32(&type) || !r.U32(&commentPointer))
    return Refuse(why, "the answer is cut short");
  std::string name, comment;
  // Strings follow the fixed fields in the order of their pointers, and a null pointer has no
  // string behind it. The name is not kept, but must be read to reach the comment and the status.
  if ((namePointer != 0 && !r.String(&name)) || (commentPointer != 0 && !r.String(&comment)))
    return Refuse(why, "the answer's name or comment does not parse");
  uint32_t status;
  if (!r.U32(&status)) return Refuse(why, "the answer is cut short");
  if (status != 0) return Refuse(why, "the server refused (WERROR " + std::to_string(status) + ")");
  // Written only after every check has passed, so a failed parse leaves the caller's description
  // unchanged.
  info->platformId = platform;
  info->versionMajor = major;
  info->versionMinor = minor;
  info->type = type;
  info->comment = comment;
  return true;
}

}  // namespace vzplat::live
