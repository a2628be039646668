#include "sim/packed.h"

#include <cstring>
#include <stdexcept>

namespace vzplat::sim {
namespace {

void Varint(PackedBytes* out, uint64_t n) {
  while (n >= 0x80) {
    out->push_back(static_cast<uint8_t>(n | 0x80));
    n >>= 7;
  }
  out->push_back(static_cast<uint8_t>(n));
}

void Fixed(PackedBytes* out, char tag, uint64_t bits) {
  out->push_back(static_cast<uint8_t>(tag));
  uint8_t b[8];
  std::memcpy(b, &bits, 8);
  out->insert(out->end(), b, b + 8);
}

}  // namespace

void PackedWriter::Signed(PackedBytes* out, int64_t n) {
  Fixed(out, 'i', static_cast<uint64_t>(n));
}
void PackedWriter::Unsigned(PackedBytes* out, uint64_t n) { Fixed(out, 'u', n); }
void PackedWriter::Float(PackedBytes* out, double d) {
  uint64_t bits = 0;
  std::memcpy(&bits, &d, 8);
  Fixed(out, 'd', bits);
}

void PackedWriter::Children(PackedBytes* out, uint32_t count) {
  out->push_back('c');
  Varint(out, count);
}

void PackedWriter::Text(PackedBytes* out, char tag, const std::string& s) {
  out->push_back(static_cast<uint8_t>(tag));
  Varint(out, s.size());
  out->insert(out->end(), s.begin(), s.end());
}

uint64_t PackedReader::Number() {
  uint64_t n = 0;
  for (int shift = 0;; shift += 7) {
    uint8_t b = bytes_.at(at_++);
    n |= static_cast<uint64_t>(b & 0x7F) << shift;
    if ((b & 0x80) == 0) return n;
  }
}

std::string PackedReader::Text() {
  size_t n = static_cast<size_t>(Number());
  if (n > bytes_.size() - at_) throw std::logic_error("packed list cut short");
  std::string s(reinterpret_cast<const char*>(bytes_.data() + at_), n);
  at_ += n;
  return s;
}

void PackedReader::Next(nlohmann::json* value, uint32_t* children) {
  using nlohmann::json;
  *children = 0;
  // Without recursion: the containers open, the key each waits to fill.
  std::vector<json*>& open = open_;
  std::string& key = key_;
  open.clear();
  auto put = [&](json v) -> json* {
    if (open.empty()) {
      *value = std::move(v);
      return value;
    }
    json* c = open.back();
    if (c->is_array()) {
      c->push_back(std::move(v));
      return &c->back();
    }
    return &((*c)[key] = std::move(v));
  };
  do {
    char tag = static_cast<char>(bytes_.at(at_++));
    uint64_t bits = 0;
    if (tag == 'i' || tag == 'u' || tag == 'd') {
      if (bytes_.size() - at_ < 8) throw std::logic_error("packed list cut short");
      std::memcpy(&bits, bytes_.data() + at_, 8);
      at_ += 8;
    }
    switch (tag) {
      case 'o': open.push_back(put(json::object())); break;
      case 'a': open.push_back(put(json::array())); break;
      case 'e': open.pop_back(); break;
      case 'k': key = Text(); break;
      case 's': put(Text()); break;
      case 'n': put(nullptr); break;
      case 't': put(true); break;
      case 'f': put(false); break;
      case 'i': put(static_cast<int64_t>(bits)); break;
      case 'u': put(bits); break;
      case 'd': {
        double d = 0;
        std::memcpy(&d, &bits, 8);
        put(d);
        break;
      }
      case 'c':
        *children = static_cast<uint32_t>(Number());
        (*open.back())["children"] = json::array();
        break;
      default: throw std::logic_error("packed list holds an unknown event");
    }
  } while (!open.empty());
}

}  // namespace vzplat::sim
