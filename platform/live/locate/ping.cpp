/*
 * Writes a connectionless LDAP search in BER, sends it over one UDP socket to several hosts and
 * reads what comes back. PingAll drives it: each pass of its loop sends to the hosts whose names
 * have resolved, waits briefly for one datagram and offers it to the hosts it may have come from.
 * ReadPingAnswer unwraps the LDAP message down to the Netlogon value, and ReadNetlogon splits that
 * into flags and names. The message id joins the two directions: an answer must carry the id put
 * in that host's request.
 */
#include "live/locate/ping.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <random>

#include "live/locate/addresses.h"
#include "live/locate/names.h"
#include "live/socket.h"
#include "live/text.h"

namespace vzplat::live {
namespace {

// ---- the request, in BER ----

std::string Tlv(unsigned char tag, const std::string& content) {
  std::string out(1, static_cast<char>(tag));
  size_t n = content.size();
  // A length under 128 is its own byte. A longer one is preceded by 0x80 plus the count of its
  // bytes, high byte first: 300 bytes of content are announced as 82 01 2c.
  if (n < 0x80) {
    out += static_cast<char>(n);
  } else {
    std::string len;
    for (; n != 0; n >>= 8) len.insert(len.begin(), static_cast<char>(n & 0xff));
    out += static_cast<char>(0x80 | len.size());
    out += len;
  }
  return out + content;
}

std::string Integer(unsigned char tag, unsigned value) {
  std::string bytes;
  // The body runs once even for zero, which needs one content byte.
  do {
    bytes.insert(bytes.begin(), static_cast<char>(value & 0xff));
    value >>= 8;
  } while (value != 0);
  // BER integers are signed, so 128 goes out as 00 80; a lone 80 would read as -128.
  if (static_cast<unsigned char>(bytes[0]) & 0x80) bytes.insert(bytes.begin(), '\0');
  return Tlv(tag, bytes);
}

std::string Octets(const std::string& s) { return Tlv(0x04, s); }

// 0xa3 is LDAP's equality filter, holding the attribute's name and then the value to match.
std::string Equals(const std::string& attr, const std::string& value) {
  return Tlv(0xa3, Octets(attr) + Octets(value));
}

// ---- the answer ----

bool Refuse(std::string* why, const std::string& reason) {
  if (why != nullptr) *why = reason;
  return false;
}

// One element at *pos of [*pos, end): its tag and content; *pos moves past it.
bool Element(const std::string& d, size_t* pos, size_t end, unsigned char* tag, size_t* at,
             size_t* len) {
  if (*pos + 2 > end) return false;
  *tag = static_cast<unsigned char>(d[*pos]);
  size_t p = *pos + 1;
  size_t n = static_cast<unsigned char>(d[p++]);
  if (n & 0x80) {
    size_t bytes = n & 0x7f;
    // 0x80 alone would be the indefinite form, which is refused, as are lengths of more than four
    // bytes.
    if (bytes == 0 || bytes > 4 || p + bytes > end) return false;
    n = 0;
    for (size_t i = 0; i < bytes; ++i) n = (n << 8) | static_cast<unsigned char>(d[p++]);
  }
  // Compared with the room left, not by adding n to p, so that a huge length cannot wrap round.
  // The checks above keep p at or below end, so the subtraction cannot wrap either.
  if (n > end - p) return false;
  *at = p;
  *len = n;
  *pos = p + n;
  return true;
}

// An empty integer or one over four bytes gives -1, which matches no id from MessageIds, as those
// are positive. The bytes are read without a sign: 80 gives 128.
long IntegerAt(const std::string& d, size_t at, size_t len) {
  if (len == 0 || len > 4) return -1;
  long v = 0;
  for (size_t i = 0; i < len; ++i) v = (v << 8) | static_cast<unsigned char>(d[at + i]);
  return v;
}

// The Netlogon value of one search-result entry's attribute list.
bool NetlogonOf(const std::string& d, size_t pos, size_t end, std::string* value) {
  unsigned char tag;
  size_t at, len;
  while (pos < end) {
    if (!Element(d, &pos, end, &tag, &at, &len) || tag != 0x30) return false;
    size_t p = at, stop = at + len, tat, tlen, vat, vlen;
    if (!Element(d, &p, stop, &tag, &tat, &tlen) || tag != 0x04) return false;
    // Element has already moved pos past this attribute, so another one is skipped simply by going
    // on.
    if (!EqualsNoCase(d.substr(tat, tlen), "netlogon")) continue;
    if (!Element(d, &p, stop, &tag, &vat, &vlen) || tag != 0x31) return false;
    // Only the first value of the set is taken; an empty set fails here.
    size_t q = vat;
    if (!Element(d, &q, vat + vlen, &tag, &at, &len) || tag != 0x04) return false;
    *value = d.substr(at, len);
    return true;
  }
  return false;
}

// The names area of a Netlogon answer starts after its fixed part (opcode,
// flags and the domain's GUID).
constexpr size_t kNamesAt = 24;

// Which rules a name is held to: Dns allows several labels, Netbios and Site one, and User any
// number of them without control bytes.
enum class Kind { Dns, Netbios, Site, User };

// The fault of one label of a name of kind (empty: none).
std::string LabelFault(Kind kind, const std::string& label, bool first) {
  switch (kind) {
    case Kind::Dns: return DnsLabelFault(label);
    case Kind::Site:
      return first ? DnsLabelFault(label) : std::string("a site name of more than one label");
    case Kind::Netbios:
      return first ? NetbiosNameFault(label) : std::string("a NetBIOS name of more than one label");
    case Kind::User:
      for (unsigned char c : label)
        if (c < 0x20 || c == 0x7f) return "a control byte in a name";
      return std::string();
  }
  return std::string();
}

// A name in the answer's compressed form (labels, or a pointer back to the
// rest of it earlier in the names area), held to its kind's rules.
bool Name(const std::string& b, size_t* pos, Kind kind, std::string* out, std::string* why) {
  out->clear();
  // wire is the name's length when written out without pointers. It starts at 1 for the closing
  // zero byte, so a value of 1 also says that no label has been read yet.
  size_t p = *pos, wire = 1;
  bool jumped = false;
  for (;;) {
    if (p >= b.size()) return Refuse(why, "a name cut short");
    unsigned char n = static_cast<unsigned char>(b[p]);
    if (n == 0) break;
    if ((n & 0xc0) == 0xc0) {
      if (p + 1 >= b.size()) return Refuse(why, "a pointer cut short");
      // The low 14 bits are an offset from the start of the whole value, not of the names: c0 18
      // leads to 24, the first place allowed.
      size_t to = ((n & 0x3f) << 8) | static_cast<unsigned char>(b[p + 1]);
      if (to < kNamesAt) return Refuse(why, "a pointer into the header");
      // Only backwards: a pointer can then never loop.
      if (to >= p) return Refuse(why, "a pointer that does not point back");
      // Only the first pointer sets where the next name begins, just after its two bytes. What is
      // read after the jump belongs to earlier names.
      if (!jumped) *pos = p + 2;
      jumped = true;
      p = to;
      continue;
    }
    // Bytes from 64 to 191 are neither a label's length nor a pointer.
    if (n > 63) return Refuse(why, "a label length byte of " + std::to_string(n));
    if (p + 1 + n > b.size()) return Refuse(why, "a label cut short");
    std::string label = b.substr(p + 1, n);
    bool first = wire == 1;
    std::string fault = LabelFault(kind, label, first);
    if (!fault.empty()) return Refuse(why, fault + " (" + Shown(label) + ")");
    wire += 1 + n;
    // This bound also ends a name whose pointer leads back to its own labels: with "a" at 24 and a
    // pointer to 24 at 26, each round adds 2 to wire until it passes 255.
    if (wire > 255) return Refuse(why, "a name over 255 bytes");
    if (!first) *out += '.';
    *out += label;
    p += 1 + n;
  }
  if (!jumped) *pos = p + 1;
  return true;
}

// Reads four bytes, lowest first, without a bounds check: the caller must know that they are
// there.
uint32_t Le32(const std::string& b, size_t at) {
  return static_cast<uint32_t>(static_cast<unsigned char>(b[at])) |
         static_cast<uint32_t>(static_cast<unsigned char>(b[at + 1])) << 8 |
         static_cast<uint32_t>(static_cast<unsigned char>(b[at + 2])) << 16 |
         static_cast<uint32_t>(static_cast<unsigned char>(b[at + 3])) << 24;
}

// How often lookups still running are looked at while answers are awaited.
constexpr long kLookupPollMs = 10;

// Message ids another host cannot guess: distinct, positive, from the
// kernel's random source.
std::vector<int> MessageIds(size_t n) {
  std::vector<int> ids;
  std::random_device fallback;
  while (ids.size() < n) {
    uint32_t r = 0;
    // A failed or short read is replaced by a draw from the library's random device.
    if (getrandom(&r, sizeof r, 0) != static_cast<ssize_t>(sizeof r)) r = fallback();
    // The top bit is cleared so that the id stays positive as an int and as a BER integer.
    int id = static_cast<int>(r & 0x7fffffff);
    // Zero and repeats are drawn again. Two hosts may share one address, and then only the id
    // tells their answers apart.
    if (id != 0 && std::find(ids.begin(), ids.end(), id) == ids.end()) ids.push_back(id);
  }
  return ids;
}

// One host's ping: its name resolving, then sent to its address, or given up.
struct Asked {
  // A host leaves Resolving once, for Sent or Dropped, and never returns to it, so it is pinged at
  // most once.
  enum class State { Resolving, Sent, Dropped };
  State state = State::Resolving;
  uint32_t address = 0;
};

// Sends host i its ping once its name has resolved.
void Send(int fd, AddressLookups& lookups, size_t i, const std::string& req, uint16_t port,
          Asked* asked, PingResult* result) {
  uint32_t address = 0;
  auto state = lookups.Poll(i, &address);
  if (state == AddressLookups::State::Running) return;
  // Given up until the whole datagram has gone out: each early return below leaves the host
  // dropped, with its reason set.
  asked->state = Asked::State::Dropped;
  if (state == AddressLookups::State::Failed) {
    result->why = "its name does not resolve";
    return;
  }
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(port);
  sa.sin_addr.s_addr = address;
  if (fd < 0 || sendto(fd, req.data(), req.size(), 0, reinterpret_cast<sockaddr*>(&sa),
                       sizeof sa) != static_cast<ssize_t>(req.size())) {
    result->why = "the ping could not be sent";
    return;
  }
  asked->state = Asked::State::Sent;
  asked->address = address;
  // Presumed silent until an answer comes; PingAll words the reason once its loop has ended.
  result->silent = true;
}

}  // namespace

std::string PingRequest(int messageId, const std::string& dnsDomain) {
  std::string filter = Tlv(
      0xa0, Equals("DnsDomain", dnsDomain) + Equals("NtVer", std::string("\x06\x00\x00\x00", 4)));
  // The fields stand in the order LDAP fixes: base object, scope, alias handling, size limit, time
  // limit, types only, filter, attributes. The zeros ask for the base object alone, no alias
  // following and no limits.
  std::string search = Octets("") + Integer(0x0a, 0) + Integer(0x0a, 0) + Integer(0x02, 0) +
                       Integer(0x02, 0) + Tlv(0x01, std::string(1, '\0')) + filter +
                       Tlv(0x30, Octets("Netlogon"));
  return Tlv(0x30, Integer(0x02, static_cast<unsigned>(messageId)) + Tlv(0x63, search));
}

bool ReadNetlogon(const std::string& b, PingAnswer* out, std::string* why) {
  // The extended answer: opcode 23 (or 25, the user unknown), flags, the
  // domain's GUID, then the names.
  if (b.size() < kNamesAt) return Refuse(why, "shorter than its fixed part");
  unsigned opcode = static_cast<unsigned char>(b[0]) | static_cast<unsigned char>(b[1]) << 8;
  if (opcode != 23 && opcode != 25)
    return Refuse(why, "an answer of opcode " + std::to_string(opcode));
  // Filled aside and moved to *out only at the end, so that a refused answer leaves the caller's
  // value as it was.
  PingAnswer a;
  a.flags = Le32(b, 4);
  size_t pos = kNamesAt;
  // Read only to get past it to the sites; its value is not handed on.
  std::string user;
  struct Field {
    const char* name;
    Kind kind;
    std::string* to;
  };
  const Field fields[] = {
      {"the forest", Kind::Dns, &a.forest},
      {"the domain", Kind::Dns, &a.domain},
      {"the host", Kind::Dns, &a.host},
      {"the NetBIOS domain", Kind::Netbios, &a.netbiosDomain},
      {"the NetBIOS host", Kind::Netbios, &a.netbiosHost},
      {"the user", Kind::User, &user},
      {"the controller's site", Kind::Site, &a.dcSite},
      {"the client's site", Kind::Site, &a.clientSite},
  };
  // The order of the table is the order on the wire: each name starts where the one before it
  // ended, so no entry can be left out or moved.
  for (const Field& f : fields) {
    std::string fault;
    if (!Name(b, &pos, f.kind, f.to, &fault))
      return Refuse(why, std::string(f.name) + ": " + fault);
    // The three DNS names must be present; the NetBIOS names, the user and the sites may be empty.
    if (f.kind == Kind::Dns && f.to->empty()) return Refuse(why, std::string(f.name) + ": empty");
  }
  *out = std::move(a);
  return true;
}

bool ReadPingAnswer(const std::string& d, int messageId, PingAnswer* out, std::string* why) {
  size_t pos = 0;
  unsigned char tag;
  size_t at, len;
  // One datagram may hold several LDAP messages. Those before the search entry are passed over,
  // but each must carry the expected id.
  while (pos < d.size()) {
    if (!Element(d, &pos, d.size(), &tag, &at, &len) || tag != 0x30)
      return Refuse(why, "not an LDAP message");
    size_t p = at, end = at + len, iat, ilen, oat, olen;
    if (!Element(d, &p, end, &tag, &iat, &ilen) || tag != 0x02)
      return Refuse(why, "a message without its id");
    // PingAll compares the reason with this exact text to tell a mismatch from a damaged answer,
    // so the two must change together.
    if (IntegerAt(d, iat, ilen) != messageId) return Refuse(why, "another message's answer");
    if (!Element(d, &p, end, &tag, &oat, &olen)) return Refuse(why, "a message cut short");
    if (tag != 0x64) continue;  // the search's end, or anything else
    size_t q = oat, nat, nlen, aat, alen;
    if (!Element(d, &q, oat + olen, &tag, &nat, &nlen) || tag != 0x04 ||
        !Element(d, &q, oat + olen, &tag, &aat, &alen) || tag != 0x30)
      return Refuse(why, "a damaged search entry");
    std::string blob;
    if (!NetlogonOf(d, aat, aat + alen, &blob)) return Refuse(why, "no Netlogon value");
    // The first search entry decides; what follows it in the datagram is not read.
    return ReadNetlogon(blob, out, why);
  }
  return Refuse(why, "no search entry");
}

std::vector<PingResult> PingAll(const std::vector<std::string>& hosts, const std::string& dnsDomain,
                                uint16_t port, int boundMs, bool (*accept)(const PingAnswer&),
                                int* first) {
  *first = -1;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(boundMs);
  std::vector<PingResult> out(hosts.size());
  std::vector<Asked> asked(hosts.size());
  for (size_t i = 0; i < hosts.size(); ++i) {
    out[i].host = hosts[i];
    // Stays as the reason of a host still resolving when the loop ends; Send or an answer replaces
    // it otherwise.
    out[i].why = "its name did not resolve within " + std::to_string(boundMs) + " ms";
  }
  std::vector<int> ids = MessageIds(hosts.size());
  OwnedSocket fd(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  AddressLookups lookups(hosts);
  for (;;) {
    bool waiting = false;
    for (size_t i = 0; i < hosts.size(); ++i) {
      if (asked[i].state == Asked::State::Resolving)
        Send(fd.Get(), lookups, i, PingRequest(ids[i], dnsDomain), port, &asked[i], &out[i]);
      // A host whose answer accept() turned down is no longer waited for, so the loop ends before
      // the deadline once every host has answered or been dropped. With no hosts it ends at once.
      waiting = waiting || asked[i].state == Asked::State::Resolving ||
                (asked[i].state == Asked::State::Sent && !out[i].answered);
    }
    if (!waiting || *first >= 0) break;
    // Rounded up, so that 0.4 ms left counts as 1 and not as 0, which would end the wait early.
    auto left =
        std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now())
            .count();
    if (left <= 0) break;
    // Lookups still running are looked at again after a short wait.
    pollfd p{fd.Get(), POLLIN, 0};
    // A timeout or an error only starts the next pass; the deadline above is what ends the
    // waiting.
    if (poll(&p, 1, static_cast<int>(std::min<long>(left, kLookupPollMs))) != 1) continue;
    char buf[4096];
    sockaddr_in from{};
    socklen_t flen = sizeof from;
    ssize_t n = recvfrom(fd.Get(), buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &flen);
    if (n <= 0) continue;
    std::string d(buf, static_cast<size_t>(n));
    for (size_t i = 0; i < hosts.size(); ++i) {
      // Only the asked address's ping port answers for it.
      if (out[i].answered || asked[i].state != Asked::State::Sent ||
          asked[i].address != from.sin_addr.s_addr || from.sin_port != htons(port))
        continue;
      std::string why;
      if (!ReadPingAnswer(d, ids[i], &out[i].answer, &why)) {
        // With two hosts at one address, the datagram may be offered first to the one it is not
        // for. That host keeps its state and the next is tried.
        if (why != "another message's answer") {
          // After a refused answer the host is still waited for: a good one may follow and clears
          // this reason.
          out[i].silent = false;
          out[i].why = "its answer was refused: " + why;
        }
        continue;
      }
      out[i].answered = true;
      out[i].silent = false;
      out[i].why.clear();
      // An answer that accept() turns down is kept in the results, but the wait goes on for the
      // others.
      if (accept == nullptr || accept(out[i].answer)) *first = static_cast<int>(i);
      break;
    }
  }
  // Those still waited for when another was taken were not silent.
  for (auto& r : out) {
    // Still silent here are the hosts that were pinged and sent nothing readable as theirs; a
    // refused answer has cleared the mark and keeps its own reason.
    if (!r.silent || r.answered) continue;
    r.silent = *first < 0;
    r.why =
        r.silent ? "no answer within " + std::to_string(boundMs) + " ms" : "another answered first";
  }
  return out;
}

}  // namespace vzplat::live
