#include "live/locate/ping.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>

#include "live/lookup.h"
#include "live/text.h"

namespace vzplat::live {
namespace {

// ---- the request, in BER ----

std::string Tlv(unsigned char tag, const std::string& content) {
  std::string out(1, static_cast<char>(tag));
  size_t n = content.size();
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
  do {
    bytes.insert(bytes.begin(), static_cast<char>(value & 0xff));
    value >>= 8;
  } while (value != 0);
  if (static_cast<unsigned char>(bytes[0]) & 0x80) bytes.insert(bytes.begin(), '\0');
  return Tlv(tag, bytes);
}

std::string Octets(const std::string& s) { return Tlv(0x04, s); }

std::string Equals(const std::string& attr, const std::string& value) {
  return Tlv(0xa3, Octets(attr) + Octets(value));
}

// ---- the answer ----

// One element at *pos of [*pos, end): its tag and content; *pos moves past it.
bool Element(const std::string& d, size_t* pos, size_t end, unsigned char* tag, size_t* at,
             size_t* len) {
  if (*pos + 2 > end) return false;
  *tag = static_cast<unsigned char>(d[*pos]);
  size_t p = *pos + 1;
  size_t n = static_cast<unsigned char>(d[p++]);
  if (n & 0x80) {
    size_t bytes = n & 0x7f;
    if (bytes == 0 || bytes > 4 || p + bytes > end) return false;
    n = 0;
    for (size_t i = 0; i < bytes; ++i) n = (n << 8) | static_cast<unsigned char>(d[p++]);
  }
  if (n > end - p) return false;
  *at = p;
  *len = n;
  *pos = p + n;
  return true;
}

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
    if (!EqualsNoCase(d.substr(tat, tlen), "netlogon")) continue;
    if (!Element(d, &p, stop, &tag, &vat, &vlen) || tag != 0x31) return false;
    size_t q = vat;
    if (!Element(d, &q, vat + vlen, &tag, &at, &len) || tag != 0x04) return false;
    *value = d.substr(at, len);
    return true;
  }
  return false;
}

// A name in the answer's compressed form (labels, or a pointer to the rest
// elsewhere in blob).
bool Name(const std::string& b, size_t* pos, std::string* out) {
  out->clear();
  size_t p = *pos;
  bool jumped = false;
  for (int hops = 0; hops < 64; ++hops) {
    if (p >= b.size()) return false;
    unsigned char n = static_cast<unsigned char>(b[p]);
    if (n == 0) {
      if (!jumped) *pos = p + 1;
      return true;
    }
    if ((n & 0xc0) == 0xc0) {
      if (p + 1 >= b.size()) return false;
      if (!jumped) *pos = p + 2;
      jumped = true;
      p = ((n & 0x3f) << 8) | static_cast<unsigned char>(b[p + 1]);
      continue;
    }
    if (n > 63 || p + 1 + n > b.size()) return false;
    if (!out->empty()) *out += '.';
    out->append(b, p + 1, n);
    p += 1 + n;
  }
  return false;
}

uint32_t Le32(const std::string& b, size_t at) {
  return static_cast<uint32_t>(static_cast<unsigned char>(b[at])) |
         static_cast<uint32_t>(static_cast<unsigned char>(b[at + 1])) << 8 |
         static_cast<uint32_t>(static_cast<unsigned char>(b[at + 2])) << 16 |
         static_cast<uint32_t>(static_cast<unsigned char>(b[at + 3])) << 24;
}

}  // namespace

std::string PingRequest(int messageId, const std::string& dnsDomain) {
  std::string filter = Tlv(
      0xa0, Equals("DnsDomain", dnsDomain) + Equals("NtVer", std::string("\x06\x00\x00\x00", 4)));
  std::string search = Octets("") + Integer(0x0a, 0) + Integer(0x0a, 0) + Integer(0x02, 0) +
                       Integer(0x02, 0) + Tlv(0x01, std::string(1, '\0')) + filter +
                       Tlv(0x30, Octets("Netlogon"));
  return Tlv(0x30, Integer(0x02, static_cast<unsigned>(messageId)) + Tlv(0x63, search));
}

bool ReadNetlogon(const std::string& b, PingAnswer* out) {
  // The extended answer: opcode 23 (or 25, the user unknown), flags, the
  // domain's GUID, then the names.
  if (b.size() < 24) return false;
  unsigned opcode = static_cast<unsigned char>(b[0]) | static_cast<unsigned char>(b[1]) << 8;
  if (opcode != 23 && opcode != 25) return false;
  PingAnswer a;
  a.flags = Le32(b, 4);
  size_t pos = 24;
  std::string user;
  for (std::string* field : {&a.forest, &a.domain, &a.host, &a.netbiosDomain, &a.netbiosHost, &user,
                             &a.dcSite, &a.clientSite})
    if (!Name(b, &pos, field)) return false;
  *out = std::move(a);
  return true;
}

bool ReadPingAnswer(const std::string& d, int messageId, PingAnswer* out) {
  size_t pos = 0;
  unsigned char tag;
  size_t at, len;
  while (pos < d.size()) {
    if (!Element(d, &pos, d.size(), &tag, &at, &len) || tag != 0x30) return false;
    size_t p = at, end = at + len, iat, ilen, oat, olen;
    if (!Element(d, &p, end, &tag, &iat, &ilen) || tag != 0x02) return false;
    if (IntegerAt(d, iat, ilen) != messageId) return false;
    if (!Element(d, &p, end, &tag, &oat, &olen)) return false;
    if (tag != 0x64) continue;  // the search's end, or anything else
    size_t q = oat, nat, nlen, aat, alen;
    if (!Element(d, &q, oat + olen, &tag, &nat, &nlen) || tag != 0x04) return false;
    if (!Element(d, &q, oat + olen, &tag, &aat, &alen) || tag != 0x30) return false;
    std::string blob;
    return NetlogonOf(d, aat, aat + alen, &blob) && ReadNetlogon(blob, out);
  }
  return false;
}

std::vector<PingResult> PingAll(const std::vector<std::string>& hosts, const std::string& dnsDomain,
                                uint16_t port, int boundMs, bool (*accept)(const PingAnswer&),
                                int* first) {
  *first = -1;
  std::vector<PingResult> out(hosts.size());
  std::vector<uint32_t> where(hosts.size(), 0);
  int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  for (size_t i = 0; i < hosts.size(); ++i) {
    out[i].host = hosts[i];
    std::vector<uint32_t> addrs;
    if (ResolveIPv4(hosts[i], &addrs) != 0) {
      out[i].why = "its name does not resolve";
      continue;
    }
    where[i] = addrs[0];
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    sa.sin_addr.s_addr = addrs[0];
    std::string req = PingRequest(static_cast<int>(i) + 1, dnsDomain);
    if (fd < 0 || sendto(fd, req.data(), req.size(), 0, reinterpret_cast<sockaddr*>(&sa),
                         sizeof sa) != static_cast<ssize_t>(req.size())) {
      out[i].why = "the ping could not be sent";
      where[i] = 0;
      continue;
    }
    out[i].why = "no answer within " + std::to_string(boundMs) + " ms";
    out[i].silent = true;
  }
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(boundMs);
  while (fd >= 0 && *first < 0) {
    bool waiting = false;
    for (size_t i = 0; i < hosts.size(); ++i)
      waiting = waiting || (where[i] != 0 && !out[i].answered);
    if (!waiting) break;
    auto left =
        std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now())
            .count();
    if (left <= 0) break;
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(left)) != 1) continue;
    char buf[4096];
    sockaddr_in from{};
    socklen_t flen = sizeof from;
    ssize_t n = recvfrom(fd, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &flen);
    if (n <= 0) continue;
    std::string d(buf, static_cast<size_t>(n));
    for (size_t i = 0; i < hosts.size(); ++i) {
      if (out[i].answered || where[i] == 0 || where[i] != from.sin_addr.s_addr) continue;
      if (!ReadPingAnswer(d, static_cast<int>(i) + 1, &out[i].answer)) continue;
      out[i].answered = true;
      out[i].silent = false;
      out[i].why.clear();
      if (accept == nullptr || accept(out[i].answer)) *first = static_cast<int>(i);
      break;
    }
  }
  if (fd >= 0) close(fd);
  // Those still waited for when another was taken were not silent.
  if (*first >= 0)
    for (auto& r : out)
      if (r.silent && !r.answered) {
        r.silent = false;
        r.why = "another answered first";
      }
  return out;
}

}  // namespace vzplat::live
