// Reading the JSON text of a description: stricter than the JSON grammar
// alone, since a description written by hand should not lose what it says.
// A member given twice is refused (the grammar keeps the last one), and so is
// nesting past kMaxDescriptionDepth, which also bounds every walk of the
// document that recurses.
#include <set>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "nlohmann/json.hpp"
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

// Builds the document from the parser's events, as the library's own builder
// does, and knows at each event where in the document it is.
class StrictBuilder {
 public:
  StrictBuilder(json* root, size_t baseDepth) : root_(root), baseDepth_(baseDepth) {}

  bool null() { return Put(nullptr) != nullptr; }
  bool boolean(bool b) { return Put(b) != nullptr; }
  bool number_integer(json::number_integer_t n) { return Put(n) != nullptr; }
  bool number_unsigned(json::number_unsigned_t n) { return Put(n) != nullptr; }
  bool number_float(json::number_float_t n, const std::string&) { return Put(n) != nullptr; }
  bool string(std::string& s) { return Put(std::move(s)) != nullptr; }
  bool binary(json::binary_t& b) { return Put(json::binary(std::move(b))) != nullptr; }
  bool start_object(std::size_t) { return Open(json::object()); }
  bool start_array(std::size_t) { return Open(json::array()); }
  bool end_object() { return Close(); }
  bool end_array() { return Close(); }

  bool key(std::string& k) {
    Level& l = levels_.back();
    if (!l.keys.insert(k).second) Fail("the member \"" + Shown(k) + "\" is given twice");
    l.key = std::move(k);
    return true;
  }

  bool parse_error(std::size_t, const std::string&, const json::exception& e) {
    throw std::runtime_error(e.what());
  }

 private:
  struct Level {
    json* value;
    std::set<std::string> keys;  // of an object
    std::string key;             // the member being read
    size_t next = 0;             // of an array: the index of the next element
  };

  // The value's place in its parent, or the root.
  json* Put(json v) {
    if (levels_.empty()) {
      *root_ = std::move(v);
      return root_;
    }
    Level& l = levels_.back();
    if (l.value->is_array()) {
      ++l.next;
      l.value->push_back(std::move(v));
      return &l.value->back();
    }
    return &((*l.value)[l.key] = std::move(v));
  }

  bool Open(json empty) {
    json* at = Put(std::move(empty));
    levels_.push_back({at, {}, {}, 0});
    if (baseDepth_ + levels_.size() > kMaxDescriptionDepth)
      Fail("nests objects and lists more than " + std::to_string(kMaxDescriptionDepth) + " deep");
    return true;
  }

  bool Close() {
    levels_.pop_back();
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
      if (parent.value->is_array() && !steps.empty() && steps.back().back() != ']')
        steps.back() += index;
      else if (parent.value->is_array())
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
  std::vector<Level> levels_;
};

}  // namespace

nlohmann::json ParseDescription(const std::string& text, size_t baseDepth) {
  json doc;
  StrictBuilder builder(&doc, baseDepth);
  json::sax_parse(text, &builder);
  return doc;
}

}  // namespace vzplat::sim
