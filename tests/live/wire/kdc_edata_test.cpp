// The status a KDC's refusal carries in its e-data, read from what the lab's
// controller sent and from damaged or oversized copies of it.
#include "live/krb/kdc_edata.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;

// PA-ETYPE-INFO2 for an AES key, as the controller sends it with every refusal.
const Bytes kEtypeInfo = {0x30, 0x2c, 0xa1, 0x03, 0x02, 0x01, 0x13, 0xa2, 0x25, 0x04, 0x23, 0x30,
                          0x21, 0x30, 0x1f, 0xa0, 0x03, 0x02, 0x01, 0x12, 0xa1, 0x10, 0x1b, 0x0e,
                          'V',  'Z',  'L',  'A',  'B',  '.',  'T',  'E',  'S',  'T',  'd',  'o',
                          'r',  'a',  0xa2, 0x06, 0x04, 0x04, 0x00, 0x00, 0x10, 0x00};

// DER length octets. Below 0x80 the length is its own single byte; from there on a first byte of
// 0x80 plus a count precedes the length, most significant byte first and without leading zeros.
// 5000 is 0x1388, so it becomes 82 13 88.
Bytes Len(size_t n) {
  if (n < 0x80) return {static_cast<unsigned char>(n)};
  Bytes b;
  // Takes the low byte each round and puts it in front of the ones before, which leaves the
  // highest byte first.
  for (; n > 0; n >>= 8) b.insert(b.begin(), static_cast<unsigned char>(n));
  b.insert(b.begin(), static_cast<unsigned char>(0x80 | b.size()));
  return b;
}

Bytes Tlv(unsigned char tag, const Bytes& body) {
  Bytes out{tag};
  Bytes l = Len(body.size());
  out.insert(out.end(), l.begin(), l.end());
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// A PA-DATA entry of the given type and value.
Bytes PaData(const Bytes& type, const Bytes& value) {
  // The type sits under tag 0xa1 as an INTEGER, the value under 0xa2 as an OCTET STRING. Type 3
  // with a twelve-byte value gives 5 + 16 bytes of body, so the entry starts 30 15 and is 23 bytes
  // long.
  return Tlv(0x30, Cat({Tlv(0xa1, Tlv(0x02, type)), Tlv(0xa2, Tlv(0x04, value))}));
}

// The twelve bytes of an extended error: status, reserved, flags.
Bytes Extended(uint32_t status) {
  // The status goes lowest byte first, unlike the DER lengths around it: 0xc0000072 is written 72
  // 00 00 c0.
  return {static_cast<unsigned char>(status),
          static_cast<unsigned char>(status >> 8),
          static_cast<unsigned char>(status >> 16),
          static_cast<unsigned char>(status >> 24),
          0,
          0,
          0,
          0,
          1,
          0,
          0,
          0};
}

Bytes MethodData(std::initializer_list<Bytes> entries) { return Tlv(0x30, Cat(entries)); }

bool Read(const Bytes& b, uint32_t* status) {
  return vzplat::live::KdcStatusOf(b.data(), b.size(), status);
}

TEST(KdcEdata, ReadsTheStatusOfEachAccountState) {
  // False covers well-formed data that merely holds no status, as well as damage. The last case's
  // type is 0x0103, or 259: a reader that kept just its low byte would take it for 3.
  struct Case {
    const char* what;
    Bytes edata;
    bool carried;
    uint32_t status;
  } cases[] = {
      {"disabled, as the controller sent it",
       MethodData({kEtypeInfo, PaData({3}, Extended(0xc0000072))}), true, 0xc0000072},
      {"must change", MethodData({kEtypeInfo, PaData({3}, Extended(0xc0000224))}), true,
       0xc0000224},
      {"status first", MethodData({PaData({3}, Extended(0xc0000193)), kEtypeInfo}), true,
       0xc0000193},
      {"locked: salt information alone", MethodData({kEtypeInfo}), false, 0},
      {"an empty sequence", MethodData({}), false, 0},
      {"another type of twelve bytes", MethodData({PaData({0x13}, Extended(0xc0000072))}), false,
       0},
      {"a type that only looks like 3 in its last byte",
       MethodData({PaData({0x01, 0x03}, Extended(0xc0000072))}), false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // 7 is no status in the table, so finding it afterwards shows that a read returning false left
    // the caller's variable alone.
    uint32_t status = 7;
    EXPECT_EQ(Read(c.edata, &status), c.carried);
    EXPECT_EQ(status, c.carried ? c.status : 7u);
  }
}

TEST(KdcEdata, EveryShortenedCopyIsRefused) {
  Bytes good = MethodData({kEtypeInfo, PaData({3}, Extended(0xc0000072))});
  // Stops one short of the full size, since the whole copy is readable; n = 0 gives an empty
  // vector.
  for (size_t n = 0; n < good.size(); ++n) {
    Bytes cut(good.begin(), good.begin() + static_cast<long>(n));
    uint32_t status = 7;
    EXPECT_FALSE(Read(cut, &status)) << n << " bytes";
    EXPECT_EQ(status, 7u);
  }
  uint32_t status = 0;
  // A null pointer with no bytes is asked for explicitly, as an empty vector's data() need not be
  // null.
  EXPECT_FALSE(vzplat::live::KdcStatusOf(nullptr, 0, &status));
}

TEST(KdcEdata, MalformedEncodingsAreRefused) {
  Bytes status12 = Extended(0xc0000072);
  Bytes good = MethodData({PaData({3}, status12)});
  // Changes one byte of a fresh copy. The offsets follow from good's layout: 30 17 30 15 a1 03 02
  // 01 03 a2 0e 04 0c, then the status from 13 on. A change to how good is built moves them.
  auto with = [&](size_t at, unsigned char v) {
    Bytes b = good;
    b[at] = v;
    return b;
  };
  struct Case {
    const char* what;
    Bytes edata;
  } cases[] = {
      {"outer tag not a sequence", with(0, 0x31)},
      {"entry tag not a sequence", with(2, 0x04)},
      {"type under the value's tag", with(4, 0xa2)},
      {"type not an integer", with(6, 0x04)},
      {"value not an octet string", with(11, 0x02)},
      {"indefinite length", with(1, 0x80)},
      {"length beyond the data", with(1, static_cast<unsigned char>(good[1] + 1))},
      {"a byte after the sequence", Cat({good, {0x00}})},
      {"a byte left inside an entry",
       MethodData({Tlv(
           0x30, Cat({Tlv(0xa1, Tlv(0x02, {3})), Tlv(0xa2, Tlv(0x04, status12)), {0x05, 0x00}}))})},
      {"a long-form length that fits the short form",
       Cat({{0x30, 0x81, static_cast<unsigned char>(good.size() - 2)},
            Bytes(good.begin() + 2, good.end())})},
      {"a non-minimal integer", MethodData({PaData({0x00, 0x03}, status12)})},
      {"an empty integer", MethodData({PaData({}, status12)})},
      {"a status of eleven bytes",
       MethodData({PaData({3}, Bytes(status12.begin(), status12.end() - 1))})},
      {"a status of thirteen bytes", MethodData({PaData({3}, Cat({status12, {0}}))})},
      {"a good entry before a damaged one", MethodData({PaData({3}, status12), {0x30, 0x00}})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    uint32_t status = 7;
    // The case with 30 00 after a good entry needs the whole sequence checked before a status is
    // handed out.
    EXPECT_FALSE(Read(c.edata, &status));
    EXPECT_EQ(status, 7u);
  }
}

TEST(KdcEdata, OversizedInputIsRefused) {
  // A well-formed sequence longer than a refusal carries.
  Bytes big = MethodData({PaData({3}, Extended(0xc0000072)), PaData({0x13}, Bytes(5000, 0x41))});
  // Shared by the five reads below and checked once at the end, so none of them may write it. The
  // first two inputs put a readable status in front of the excess.
  uint32_t status = 7;
  EXPECT_FALSE(Read(big, &status));
  // More entries than a refusal carries, each well-formed and small.
  Bytes many;
  // Each entry is 12 bytes, so the 40 with the status entry make 503 bytes, about a tenth of the
  // input above: here it is the number of entries that counts.
  for (int i = 0; i < 40; ++i) many = Cat({many, PaData({0x13}, {0})});
  EXPECT_FALSE(Read(Tlv(0x30, Cat({PaData({3}, Extended(0xc0000072)), many})), &status));
  // Lengths that claim far more than is there.
  EXPECT_FALSE(Read({0x30, 0x84, 0xff, 0xff, 0xff, 0xff, 0x30, 0x00}, &status));
  // The largest signed 64-bit length: adding a header size to it would overflow, so it has to be
  // compared with the bytes that remain.
  EXPECT_FALSE(Read({0x30, 0x88, 0x7f, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff}, &status));
  // The outer length of 6 is right, but the inner one promises four length bytes where three are
  // left.
  EXPECT_FALSE(Read({0x30, 0x06, 0x30, 0x84, 0x7f, 0xff, 0xff, 0xff}, &status));
  EXPECT_EQ(status, 7u);
}

}  // namespace
