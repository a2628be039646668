#include "live/krb/kdc_edata.h"

namespace vzplat::live {
namespace {

// Bounds on what a refusal may carry: a few entries of a few hundred bytes.
constexpr size_t kMostBytes = 4096;
constexpr int kMostEntries = 16;
constexpr int kPaPwSalt = 3;
constexpr size_t kExtendedError = 12;

// A DER element read from [at, end): its tag and the span of its contents.
struct Element {
  unsigned char tag = 0;
  const unsigned char* body = nullptr;
  size_t size = 0;
};

// Reads one element at *at and moves past it; definite lengths of at most
// four bytes, in their shortest form.
bool Read(const unsigned char** at, const unsigned char* end, Element* out) {
  const unsigned char* p = *at;
  if (end - p < 2) return false;
  out->tag = *p++;
  size_t len = *p++;
  if (len & 0x80) {
    size_t bytes = len & 0x7f;
    if (bytes == 0 || bytes > 4 || static_cast<size_t>(end - p) < bytes || *p == 0) return false;
    len = 0;
    for (size_t i = 0; i < bytes; ++i) len = (len << 8) | *p++;
    if (len < 0x80) return false;
  }
  if (static_cast<size_t>(end - p) < len) return false;
  out->body = p;
  out->size = len;
  *at = p + len;
  return true;
}

// The explicitly tagged [n] element that must come next inside a sequence.
bool ReadTagged(const unsigned char** at, const unsigned char* end, unsigned char n,
                unsigned char innerTag, Element* out) {
  Element outer;
  if (!Read(at, end, &outer) || outer.tag != (0xa0 | n)) return false;
  const unsigned char* p = outer.body;
  const unsigned char* stop = p + outer.size;
  return Read(&p, stop, out) && p == stop && out->tag == innerTag;
}

// A small INTEGER (padata-type fits in 32 bits), minimally encoded.
bool SmallInteger(const Element& e, int32_t* value) {
  if (e.size == 0 || e.size > 4) return false;
  if (e.size > 1 &&
      ((e.body[0] == 0 && !(e.body[1] & 0x80)) || (e.body[0] == 0xff && (e.body[1] & 0x80))))
    return false;
  uint32_t v = (e.body[0] & 0x80) ? 0xffffffffu : 0;
  for (size_t i = 0; i < e.size; ++i) v = (v << 8) | e.body[i];
  *value = static_cast<int32_t>(v);
  return true;
}

// One PA-DATA: SEQUENCE { [1] padata-type INTEGER, [2] padata-value OCTET STRING }.
bool ReadPaData(const unsigned char** at, const unsigned char* end, int32_t* type, Element* value) {
  Element entry, number;
  if (!Read(at, end, &entry) || entry.tag != 0x30) return false;
  const unsigned char* p = entry.body;
  const unsigned char* stop = p + entry.size;
  return ReadTagged(&p, stop, 1, 0x02, &number) && SmallInteger(number, type) &&
         ReadTagged(&p, stop, 2, 0x04, value) && p == stop;
}

}  // namespace

bool KdcStatusOf(const unsigned char* data, size_t size, uint32_t* status) {
  if (data == nullptr || size == 0 || size > kMostBytes) return false;
  const unsigned char* at = data;
  Element all;
  if (!Read(&at, data + size, &all) || all.tag != 0x30 || at != data + size) return false;
  const unsigned char* p = all.body;
  const unsigned char* stop = p + all.size;
  bool found = false;
  uint32_t carried = 0;
  for (int n = 0; p != stop; ++n) {
    int32_t type = 0;
    Element value;
    if (n == kMostEntries || !ReadPaData(&p, stop, &type, &value)) return false;
    if (type != kPaPwSalt || found) continue;
    if (value.size != kExtendedError) return false;
    const unsigned char* v = value.body;
    carried = static_cast<uint32_t>(v[0]) | static_cast<uint32_t>(v[1]) << 8 |
              static_cast<uint32_t>(v[2]) << 16 | static_cast<uint32_t>(v[3]) << 24;
    found = true;
  }
  if (found) *status = carried;
  return found;
}

}  // namespace vzplat::live
