#include "live/samba/server_info.h"

#include <memory>

#include "core/state.h"
#include "live/krb/tickets.h"
#include "live/samba/client.h"

namespace vzplat::live {
namespace {

constexpr uint8_t kRequest = 0, kResponse = 2, kBind = 11, kBindAck = 12;
constexpr uint8_t kFirstFragment = 0x01, kLastFragment = 0x02;
constexpr uint8_t kLittleEndian = 0x10;
constexpr uint16_t kFragment = 4280;  // the largest fragment either side sends
constexpr uint16_t kOpServerGetInfo = 21;
constexpr uint32_t kLevel = 101;
constexpr size_t kHeader = 16;
constexpr size_t kMostAnswer = 64 * 1024;  // a description is a few hundred bytes

// srvsvc 3.0, and NDR 2.0: the interface and transfer syntax, as sent.
const uint8_t kSrvsvc[20] = {0xc8, 0x4f, 0x32, 0x4b, 0x70, 0x16, 0xd3, 0x01, 0x12, 0x78,
                             0x5a, 0x47, 0xbf, 0x6e, 0xe1, 0x88, 0x03, 0x00, 0x00, 0x00};
const uint8_t kNdr[20] = {0x04, 0x5d, 0x88, 0x8a, 0xeb, 0x1c, 0xc9, 0x11, 0x9f, 0xe8,
                          0x08, 0x00, 0x2b, 0x10, 0x48, 0x60, 0x02, 0x00, 0x00, 0x00};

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
  s.push_back(static_cast<char>(kFirstFragment | kLastFragment));
  PutBytes(&s, &kLittleEndian, 1);  // data representation: little-endian, ASCII, IEEE
  s.append(3, '\0');
  Put16(&s, 0);  // fragment length
  Put16(&s, 0);  // no authentication
  Put32(&s, callId);
  return s;
}
std::string Finish(std::string s) {
  s[8] = static_cast<char>(s.size() & 0xff);
  s[9] = static_cast<char>(s.size() >> 8);
  return s;
}

// Little-endian reads over a received message; any read past its end fails.
class Reader {
 public:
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
  bool Align4() { return Skip((4 - at_ % 4) % 4); }
  // A conformant varying UTF-16 string, its terminator dropped.
  bool String(std::string* out) {
    uint32_t most, offset, count;
    if (!U32(&most) || !U32(&offset) || !U32(&count) || offset != 0 || count > most) return false;
    WString w;
    for (uint32_t i = 0; i < count; ++i) {
      uint16_t c;
      if (!U16(&c)) return false;
      w.push_back(static_cast<WCHAR>(c));
    }
    while (!w.empty() && w.back() == 0) w.pop_back();
    *out = ToUtf8(w);
    return Align4();
  }
  size_t At() const { return at_; }

 private:
  const std::string& s_;
  size_t at_;
};

// A fragment whole: its header, then as many bytes as the header says (a
// read of more than is there waits for the next message).
bool ReadFragment(SmbContext& smb, std::string* pdu, SmbFailure* failure) {
  pdu->clear();
  std::string piece;
  for (size_t length = kHeader; pdu->size() < length;) {
    if (!smb.ReadPipe(length - pdu->size(), &piece, failure)) return false;
    pdu->append(piece);
    if (pdu->size() == kHeader)
      length = static_cast<uint8_t>((*pdu)[8]) | static_cast<uint8_t>((*pdu)[9]) << 8;
    if (length < kHeader || length > kFragment) return false;
  }
  return true;
}

// One way of asking; *unreachable when no connection to the server was made.
bool AskOnce(const std::string& server, Asking way, int timeout, ServiceInfo* info,
             bool* unreachable) {
  std::unique_ptr<SmbCredentials> creds;
  if (way == Asking::ProcessIdentity) {
    creds = std::make_unique<SmbCredentials>();
    creds->processIdentity = true;
    creds->user = ProcessPrincipal();
    if (creds->user.empty()) return false;
  }
  SmbFailure failure;
  auto smb = SmbContext::Make(std::move(creds), SmbContext::Dialect::Any, timeout, &failure);
  if (smb == nullptr) return false;
  if (!smb->OpenPipe(SmbUrl(server, "IPC$") + "srvsvc", &failure)) {
    *unreachable =
        !failure.connected && failure.refusal.empty() && ToWin32(failure) == ERROR_BAD_NETPATH;
    return false;
  }
  std::string reply;
  if (!smb->WritePipe(SrvsvcBind(1), &failure) || !ReadFragment(*smb, &reply, &failure) ||
      !BindAccepted(reply))
    return false;
  if (!smb->WritePipe(ServerGetInfoRequest(2, server), &failure)) return false;
  std::string stub;
  for (bool last = false; !last;)
    if (!ReadFragment(*smb, &reply, &failure) || !TakeResponseFragment(reply, 2, &stub, &last) ||
        stub.size() > kMostAnswer)
      return false;
  return ReadServerInfo101(stub, info);
}

}  // namespace

std::vector<Asking> AskingWays(bool ticketHeld) {
  if (ticketHeld) return {Asking::ProcessIdentity, Asking::Anonymous};
  return {Asking::Anonymous};
}

bool QueryServerInfo(const std::string& server, int timeout, ServiceInfo* info) {
  for (Asking way : AskingWays(!ProcessPrincipal().empty())) {
    bool unreachable = false;
    if (AskOnce(server, way, timeout, info, &unreachable)) return true;
    if (unreachable) return false;
  }
  return false;
}

std::string SrvsvcBind(uint32_t callId) {
  std::string s = Header(kBind, callId);
  Put16(&s, kFragment);  // largest fragment sent
  Put16(&s, kFragment);  // and received
  Put32(&s, 0);          // a new association
  s.push_back(1);        // one presentation context
  s.append(3, '\0');
  Put16(&s, 0);  // its id
  s.push_back(1);
  s.push_back(0);
  PutBytes(&s, kSrvsvc, sizeof kSrvsvc);
  PutBytes(&s, kNdr, sizeof kNdr);
  return Finish(std::move(s));
}

bool BindAccepted(const std::string& reply) {
  Reader r(reply);
  uint8_t version, minor, type, flags, drep;
  if (!r.U8(&version) || !r.U8(&minor) || !r.U8(&type) || !r.U8(&flags) || !r.U8(&drep))
    return false;
  if (version != 5 || type != kBindAck || (drep & 0xf0) != kLittleEndian) return false;
  uint16_t secondaryLength, result;
  uint8_t results;
  if (!r.Skip(kHeader - 5 + 8) || !r.U16(&secondaryLength) || !r.Skip(secondaryLength) ||
      !r.Align4() || !r.U8(&results) || !r.Skip(3) || results == 0 || !r.U16(&result))
    return false;
  return result == 0;
}

std::string ServerGetInfoRequest(uint32_t callId, const std::string& server) {
  WString name = ToW("\\\\" + server);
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

bool TakeResponseFragment(const std::string& pdu, uint32_t callId, std::string* stub, bool* last) {
  Reader r(pdu);
  uint8_t version, minor, type, flags, drep;
  uint16_t length, authLength;
  uint32_t call;
  if (!r.U8(&version) || !r.U8(&minor) || !r.U8(&type) || !r.U8(&flags) || !r.U8(&drep) ||
      !r.Skip(3) || !r.U16(&length) || !r.U16(&authLength) || !r.U32(&call))
    return false;
  if (version != 5 || type != kResponse || (drep & 0xf0) != kLittleEndian || call != callId ||
      authLength != 0 || length != pdu.size() || !r.Skip(8))
    return false;
  stub->append(pdu, r.At(), std::string::npos);
  *last = (flags & kLastFragment) != 0;
  return true;
}

bool ReadServerInfo101(const std::string& stub, ServiceInfo* info) {
  Reader r(stub);
  uint32_t level, pointer, platform, namePointer, major, minor, type, commentPointer;
  if (!r.U32(&level) || level != kLevel || !r.U32(&pointer) || pointer == 0) return false;
  if (!r.U32(&platform) || !r.U32(&namePointer) || !r.U32(&major) || !r.U32(&minor) ||
      !r.U32(&type) || !r.U32(&commentPointer))
    return false;
  std::string name, comment;
  if (namePointer != 0 && !r.String(&name)) return false;
  if (commentPointer != 0 && !r.String(&comment)) return false;
  uint32_t status;
  if (!r.U32(&status) || status != 0) return false;
  info->platformId = platform;
  info->versionMajor = major;
  info->versionMinor = minor;
  info->type = type;
  info->comment = comment;
  return true;
}

}  // namespace vzplat::live
