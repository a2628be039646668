#include "graph.h"

#include <cstdio>
#include <map>

#include "programs.h"

namespace vzc {

namespace {

// Trust flags as the forest document carries them.
constexpr unsigned kInForest = 0x1;
constexpr unsigned kOutbound = 0x2;
constexpr unsigned kTreeRoot = 0x4;
constexpr unsigned kPrimary = 0x8;
constexpr unsigned kInbound = 0x20;

std::string Str(const Json& j, const char* key) {
  auto it = j.find(key);
  return it != j.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Accepts unsigned JSON numbers only: a negative number, a fraction, or a value stored from a
// signed int reads as 0, that is, no flags.
unsigned Flags(const Json& j) {
  auto it = j.find("flags");
  return it != j.end() && it->is_number_unsigned() ? it->get<unsigned>() : 0u;
}

// Returns a reference, so the fallback is a static empty array that outlives the call.
const Json& Children(const Json& j) {
  static const Json none = Json::array();
  auto it = j.find("children");
  return it != j.end() && it->is_array() ? *it : none;
}

// ---- the forest ----

struct DomainNode {
  std::string id;
  // Points into the caller's document, which must outlive the node list.
  const Json* domain;
};

// Walks depth first, a parent before its children, numbering by position. A root with children A
// and B, where A has a child C, gives root d0, A d1, C d2, B d3 and the links d0-d1, d1-d2, d0-d3.
void Flatten(const Json& list, const std::string* parent, std::vector<DomainNode>* nodes,
             std::vector<std::pair<std::string, std::string>>* parentLinks) {
  for (const Json& d : list) {
    nodes->push_back({"d" + std::to_string(nodes->size()), &d});
    // A copy, because the recursion grows the vector and may move its elements while the id is
    // still in use as the parent.
    std::string id = nodes->back().id;
    if (parent != nullptr) parentLinks->push_back({*parent, id});
    Flatten(Children(d), &id, nodes, parentLinks);
  }
}

std::string DomainLabel(const Json& d) {
  std::string netbios = Str(d, "netbios");
  std::string dns = Str(d, "dns");
  std::string label = dns.empty() ? netbios : dns + "\n" + netbios;
  unsigned f = Flags(d);
  if (f & kPrimary)
    label += "\n(this computer's domain)";
  else if (f & kTreeRoot)
    label += "\n(tree root)";
  auto kinds = d.find("kinds");
  if (kinds != d.end() && kinds->is_array() && !kinds->empty()) {
    std::string words;
    for (const Json& k : *kinds)
      if (k.is_string()) words += (words.empty() ? "" : ", ") + k.get<std::string>();
    label += "\n[" + words + "]";
  }
  return label;
}

std::string DomainAttributes(const Json& d) {
  unsigned f = Flags(d);
  std::string a = "label=" + DotQuote(DomainLabel(d));
  if (f & kTreeRoot) a += ", peripheries=2";
  if (f & kPrimary) a += ", style=\"filled,bold\", fillcolor=\"#ffe8a3\"";
  return a;
}

// The direction of a direct trust, arrows from the trusting domain to the
// trusted one.
std::string TrustEdge(const std::string& primary, const DomainNode& n) {
  unsigned f = Flags(*n.domain);
  const char* style = ", color=\"#1f5fbf\", fontcolor=\"#1f5fbf\", style=dashed, constraint=false";
  if ((f & (kOutbound | kInbound)) == (kOutbound | kInbound))
    return "  " + primary + " -> " + n.id + " [dir=both, label=\"two-way trust\"" + style + "];\n";
  if (f & kOutbound) return "  " + primary + " -> " + n.id + " [label=\"trusts\"" + style + "];\n";
  if (f & kInbound) return "  " + n.id + " -> " + primary + " [label=\"trusts\"" + style + "];\n";
  return "";
}

// ---- the container tree ----

struct ClassLook {
  const char* cls;
  const char* shape;
  const char* fill;
};

const ClassLook kLooks[] = {
    {"organizationalUnit", "folder", "#d9ead3"}, {"container", "box3d", "#dbe7f5"},
    {"builtinDomain", "component", "#ead1dc"},   {"domainDNS", "house", "#ffe8a3"},
    {"locality", "ellipse", "#fce5cd"},          {"organization", "tab", "#e6d8f0"},
};
const ClassLook kOther = {"", "box", "#eeeeee"};

const ClassLook& LookOf(const std::string& cls) {
  for (const ClassLook& l : kLooks)
    if (cls == l.cls) return l;
  return kOther;
}

// Counts objects at all depths: two objects, one of them with three children, give 5.
long CountAll(const Json& list) {
  long n = 0;
  for (const Json& o : list) n += 1 + CountAll(Children(o));
  return n;
}

class ContainerWriter {
 public:
  ContainerWriter(Collapse limits, std::string* out) : limits_(limits), out_(*out) {}

  void Children(const std::string& parent, const Json& list, unsigned depth) {
    // Comes before the depth test, so that a leaf at the limit gets no note saying 0 objects
    // below.
    if (list.empty()) return;
    // The root's direct children are depth 1. With maxDepth 8, levels 1 to 8 are drawn and a list
    // at level 9 becomes one note.
    if (limits_.maxDepth != 0 && depth > limits_.maxDepth) {
      Summary(parent, CountAll(list), false);
      return;
    }
    size_t shown = list.size();
    if (limits_.maxWidth != 0 && shown > limits_.maxWidth) shown = limits_.maxWidth;
    for (size_t i = 0; i < shown; ++i) Object(parent, list[i], depth);
    if (shown < list.size()) {
      long rest = 0;
      // The note covers the hidden siblings and everything beneath them. The qualified name is
      // needed because the member Children hides the free function.
      for (size_t i = shown; i < list.size(); ++i) rest += 1 + CountAll(vzc::Children(list[i]));
      Summary(parent, rest, true);
    }
  }
  long Collapsed() const { return collapsed_; }

 private:
  // Objects and notes share one counter, so their ids cannot collide with each other, nor with
  // "root".
  std::string NewId() { return "o" + std::to_string(next_++); }

  void Object(const std::string& parent, const Json& o, unsigned depth) {
    std::string id = NewId();
    std::string cls = Str(o, "class");
    const ClassLook& look = LookOf(cls);
    out_ += "  " + id + " [label=" + DotQuote(Str(o, "name") + "\n" + cls) +
            ", shape=" + look.shape + ", style=filled, fillcolor=\"" + look.fill + "\"];\n";
    out_ += "  " + parent + " -> " + id + ";\n";
    Children(id, vzc::Children(o), depth + 1);
  }

  void Summary(const std::string& parent, long count, bool more) {
    std::string id = NewId();
    std::string n = std::to_string(count);
    std::string what = more ? n + (count == 1 ? " more object" : " more objects")
                            : n + (count == 1 ? " object below" : " objects below");
    out_ += "  " + id + " [label=" + DotQuote(what) +
            ", shape=note, style=\"filled,dashed\", fillcolor=\"#ffffff\"];\n";
    out_ += "  " + parent + " -> " + id + " [style=dashed];\n";
    collapsed_ += count;
  }

  Collapse limits_;
  std::string& out_;
  long next_ = 0;
  long collapsed_ = 0;
};

}  // namespace

std::string DotQuote(const std::string& text) {
  std::string q = "\"";
  // The unsigned type matters: as signed char, UTF-8 bytes from 0x80 up would be negative, pass
  // the test below 0x20 and turn into spaces.
  for (unsigned char c : text) {
    if (c == '"' || c == '\\')
      q += '\\', q += static_cast<char>(c);
    else if (c == '\n')
      q += "\\n";
    else if (c < 0x20 || c == 0x7f)
      q += ' ';
    else
      q += static_cast<char>(c);
  }
  return q + "\"";
}

std::string ForestDot(const Json& forest) {
  std::vector<DomainNode> nodes;
  std::vector<std::pair<std::string, std::string>> parentLinks;
  Flatten(forest, nullptr, &nodes, &parentLinks);

  std::string inside, outside, primary;
  for (const DomainNode& n : nodes) {
    std::string line = "    " + n.id + " [" + DomainAttributes(*n.domain) + "];\n";
    (Flags(*n.domain) & kInForest ? inside : outside) += line;
    if (Flags(*n.domain) & kPrimary) primary = n.id;
  }
  std::string dot =
      "digraph forest {\n  charset=\"UTF-8\";\n  rankdir=TB;\n  fontname=\"Helvetica\";\n"
      "  node [shape=box, fontname=\"Helvetica\"];\n"
      "  edge [fontname=\"Helvetica\", fontsize=10];\n";
  if (!inside.empty())
    dot += "  subgraph cluster_forest {\n    label=\"forest\";\n" + inside + "  }\n";
  if (!outside.empty())
    dot += "  subgraph cluster_outside {\n    label=\"outside the forest\";\n    style=dashed;\n" +
           outside + "  }\n";
  for (const auto& link : parentLinks)
    dot += "  " + link.first + " -> " + link.second + " [dir=none, color=\"#555555\"];\n";
  if (!primary.empty())
    for (const DomainNode& n : nodes)
      if (n.id != primary) dot += TrustEdge(primary, n);
  return dot + "}\n";
}

std::string ContainerDot(const std::string& root, const Json& containers, Collapse limits,
                         long* collapsed) {
  std::string dot =
      "digraph containers {\n  charset=\"UTF-8\";\n  rankdir=LR;\n  fontname=\"Helvetica\";\n"
      "  node [fontname=\"Helvetica\"];\n"
      "  root [label=" +
      DotQuote(root) + ", shape=house, style=bold];\n";
  ContainerWriter writer(limits, &dot);
  writer.Children("root", containers, 1);
  *collapsed = writer.Collapsed();
  if (*collapsed > 0)
    dot += "  label=" + DotQuote(std::to_string(*collapsed) + " objects collapsed") + ";\n";
  return dot + "}\n";
}

bool RenderSvg(const std::string& dot, std::string* svg, std::string* error) {
  std::string program = FindOnPath("dot");
  if (program.empty()) {
    *error =
        "SVG needs Graphviz: its dot program was not found on PATH (install Graphviz, or "
        "write DOT with --format dot)";
    return false;
  }
  TempFile in(".dot"), out(".svg");
  if (!in.Made() || !out.Made() || !WriteWholeFile(in.Path(), dot)) {
    *error = "could not write a temporary file for Graphviz";
    return false;
  }
  int rc = RunProgram(program, {"-Tsvg", "-o", out.Path(), in.Path()});
  if (rc != 0 || !ReadWholeFile(out.Path(), svg) || svg->empty()) {
    *error = "Graphviz's dot program (" + program + ") failed" +
             (rc > 0 ? " with exit code " + std::to_string(rc) : std::string());
    return false;
  }
  return true;
}

}  // namespace vzc
