// Reading the JSON text of a description: stricter than the JSON grammar
// alone, since a description written by hand should not lose what it says.
// A member given twice is refused (the grammar keeps the last one), and so is
// nesting past kMaxDescriptionDepth, which also bounds every walk of the
// document that recurses.
#include <array>
#include <deque>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "nlohmann/json.hpp"
#include "sim/packed.h"
#include "sim/sim.h"

namespace vzplat::sim {
namespace {

using nlohmann::json;

// A member's name as a refusal shows it: a long one cut after a few dozen
// bytes, never inside a UTF-8 sequence.
std::string Shown(const std::string& name) {
  constexpr size_t kShown = 40;
  if (name.size() <= kShown) return name;
  size_t cut = kShown;
  while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
  return name.substr(0, cut) + "...";
}

// The members of one object seen so far: a few held in place (short names
// take no allocation), a set once the object is large.
class SeenKeys {
 public:
  bool Insert(const std::string& k) {
    if (!many_.empty()) return many_.insert(k).second;
    for (size_t i = 0; i < count_; ++i)
      if (few_[i] == k) return false;
    if (count_ < few_.size()) {
      few_[count_++] = k;
      return true;
    }
    many_.insert(few_.begin(), few_.end());
    return many_.insert(k).second;
  }

 private:
  std::array<std::string, 8> few_;
  size_t count_ = 0;
  std::set<std::string> many_;
};

// Builds the document from the parser's events, as the library's own builder
// does, and knows at each event where in the document it is. The lists of
// directory objects (a domain's "children" and those of the objects in it)
// are packed (sim/packed.h) rather than built.
class StrictBuilder {
 public:
  // section: the one the text holds alone, "" for a whole description.
  StrictBuilder(json* root, size_t baseDepth, const std::string& section)
      : root_(root),
        baseDepth_(baseDepth),
        rootRole_(section.empty()          ? Role::Top
                  : section == "directory" ? Role::Section
                  : section == "hosts"     ? Role::Hosts
                                           : Role::Plain) {}

  bool null() {
    return Scalar([](PackedBytes* o) { PackedWriter::Null(o); }, nullptr);
  }
  bool boolean(bool b) {
    return Scalar([b](PackedBytes* o) { PackedWriter::Boolean(o, b); }, b);
  }
  bool number_integer(json::number_integer_t n) {
    return Scalar([n](PackedBytes* o) { PackedWriter::Signed(o, n); }, n);
  }
  bool number_unsigned(json::number_unsigned_t n) {
    return Scalar([n](PackedBytes* o) { PackedWriter::Unsigned(o, n); }, n);
  }
  bool number_float(json::number_float_t n, const std::string&) {
    return Scalar([n](PackedBytes* o) { PackedWriter::Float(o, n); }, n);
  }
  bool string(std::string& s) {
    if (Packing()) return Scalar([&s](PackedBytes* o) { PackedWriter::String(o, s); }, nullptr);
    return Put(std::move(s)) != nullptr;
  }
  bool binary(json::binary_t& b) { return Put(json::binary(std::move(b))) != nullptr; }
  bool start_object(std::size_t) { return Open(false); }
  bool start_array(std::size_t) { return Open(true); }
  bool end_object() { return Close(); }
  bool end_array() { return Close(); }

  bool key(std::string& k) {
    Level& l = levels_.back();
    if (!l.keys.Insert(k)) Fail("the member \"" + Shown(k) + "\" is given twice");
    l.key = std::move(k);
    // A tree object's "children" waits for its value: a list is packed apart.
    if (l.role == Role::Tree && l.key == "children") return true;
    if (l.out != nullptr) PackedWriter::Key(l.out, l.key);
    return true;
  }

  bool parse_error(std::size_t, const std::string&, const json::exception& e) {
    throw std::runtime_error(e.what());
  }

 private:
  enum class Role : uint8_t {
    Plain,    // built
    Top,      // the whole description
    Section,  // the directory section
    Domains,  // its "domains"
    Domain,   // one of them
    Hosts,    // the hosts section
    List,     // a packed list of objects
    Flat,     // a packed list whose elements are read whole (the hosts)
    Tree,     // an object of such a list
    Inner,    // any other value while packing
  };

  struct Level {
    json* value = nullptr;  // null while packing
    bool array = false;
    Role role = Role::Plain;
    SeenKeys keys;               // of an object
    std::string key;             // the member being read
    size_t next = 0;             // of an array: the index of the next element
    PackedBytes* out = nullptr;  // where a packed level's events go
    PackedBytes own;             // List: its entries; Tree: its own value
    PackedBytes tail;            // Tree: the entries of its children
    uint32_t count = 0;          // List: its entries
  };

  bool Packing() const { return !levels_.empty() && levels_.back().out != nullptr; }

  // A tree object's "children" given as anything but a list keeps its key.
  void HeldKey() {
    Level& l = levels_.back();
    if (l.role == Role::Tree && l.key == "children") PackedWriter::Key(l.out, l.key);
  }

  template <class Write, class V>
  bool Scalar(Write write, V&& v) {
    if (!Packing()) return Put(std::forward<V>(v)) != nullptr;
    Level& l = levels_.back();
    if (l.array) ++l.next;
    if (l.role == Role::List || l.role == Role::Flat) ++l.count;
    HeldKey();
    write(l.out);
    return true;
  }

  // The value's place in its parent, or the root.
  json* Put(json v) {
    if (levels_.empty()) {
      *root_ = std::move(v);
      return root_;
    }
    Level& l = levels_.back();
    if (l.array) {
      ++l.next;
      l.value->push_back(std::move(v));
      return &l.value->back();
    }
    return &((*l.value)[l.key] = std::move(v));
  }

  // What a new object or list is, from where it stands.
  Role RoleOf(bool array) const {
    if (levels_.empty()) return array ? Role::Plain : rootRole_;
    const Level& p = levels_.back();
    switch (p.role) {
      case Role::Top:
        if (!array && p.key == "directory") return Role::Section;
        return !array && p.key == "hosts" ? Role::Hosts : Role::Plain;
      case Role::Hosts: return array && p.key == "hosts" ? Role::Flat : Role::Plain;
      case Role::Section: return array && p.key == "domains" ? Role::Domains : Role::Plain;
      case Role::Domains: return array ? Role::Plain : Role::Domain;
      case Role::Domain: return array && p.key == "children" ? Role::List : Role::Plain;
      case Role::List: return array ? Role::Inner : Role::Tree;
      case Role::Tree: return array && p.key == "children" ? Role::List : Role::Inner;
      default: return Packing() ? Role::Inner : Role::Plain;
    }
  }

  bool Open(bool array) {
    Role role = RoleOf(array);
    Level l;
    l.array = array;
    l.role = role;
    if (Packing()) {
      Level& p = levels_.back();
      if (p.array) ++p.next;
      if (p.role == Role::List || p.role == Role::Flat) ++p.count;
      if (role != Role::List) HeldKey();
      l.out = role == Role::Inner ? p.out : &l.own;
    } else if (role != Role::List && role != Role::Flat) {
      l.value = Put(array ? json::array() : json::object());
    }
    levels_.push_back(std::move(l));
    Level& n = levels_.back();
    if (role == Role::List || role == Role::Flat || role == Role::Tree) n.out = &n.own;
    if (role == Role::Tree || role == Role::Inner) PackedWriter::Open(n.out, array);
    if (baseDepth_ + levels_.size() > kMaxDescriptionDepth)
      Fail("nests objects and lists more than " + std::to_string(kMaxDescriptionDepth) + " deep");
    return true;
  }

  bool Close() {
    Level l = std::move(levels_.back());
    levels_.pop_back();
    switch (l.role) {
      case Role::Inner: PackedWriter::Close(l.out); break;
      case Role::Tree: {
        PackedWriter::Close(&l.own);
        PackedBytes* list = levels_.back().out;
        list->insert(list->end(), l.own.begin(), l.own.end());
        list->insert(list->end(), l.tail.begin(), l.tail.end());
        break;
      }
      case Role::Flat: Put(json::binary(std::move(l.own), l.count)); break;
      case Role::List: {
        Level& p = levels_.back();
        if (p.role == Role::Tree) {
          PackedWriter::Children(p.out, l.count);
          p.tail = std::move(l.own);
        } else {
          Put(json::binary(std::move(l.own), l.count));
        }
        break;
      }
      default: break;
    }
    return true;
  }

  // "directory.domains[0].children[3]"; past a dozen steps, the first eight
  // and the last two around the number of steps left out. A step is a member
  // with its index, or an index alone in a list of lists, so that a refusal
  // stays short however the description nests.
  [[noreturn]] void Fail(const std::string& what) const {
    std::vector<std::string> steps;
    for (size_t i = 1; i < levels_.size(); ++i) {
      const Level& parent = levels_[i - 1];
      std::string index = "[" + std::to_string(parent.next - 1) + "]";
      if (parent.array && !steps.empty() && steps.back().back() != ']')
        steps.back() += index;
      else if (parent.array)
        steps.push_back(index);
      else
        steps.push_back((steps.empty() ? "" : ".") + Shown(parent.key));
    }
    std::string place;
    for (size_t i = 0; i < steps.size(); ++i) {
      if (steps.size() > 12 && i == 8) {
        place += " ... (" + std::to_string(steps.size() - 10) + " more) ... ";
        i = steps.size() - 2;
      }
      place += steps[i];
    }
    throw std::runtime_error((place.empty() ? std::string("top level") : place) + ": " + what);
  }

  json* root_;
  size_t baseDepth_;
  Role rootRole_;
  std::deque<Level> levels_;  // a level's bytes stay put while deeper ones come and go
};

}  // namespace

nlohmann::json ParseDescription(const std::string& text, size_t baseDepth,
                                const std::string& section) {
  json doc;
  StrictBuilder builder(&doc, baseDepth, section);
  json::sax_parse(text, &builder);
  return doc;
}

}  // namespace vzplat::sim
