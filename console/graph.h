// Pictures of the trust forest and the container tree: Graphviz DOT written
// here, SVG rendered by Graphviz's dot program.
#pragma once

#include <string>

#include "nlohmann/json.hpp"

namespace vzc {

using Json = nlohmann::ordered_json;

// A text as a DOT quoted string: quotes and backslashes escaped, control
// characters replaced, UTF-8 kept.
std::string DotQuote(const std::string& text);

// The forest document's domains (netbios, dns, flags, children): tree roots,
// the primary domain, in-forest parent links and the direct trusts' directions
// as arrows; domains outside the forest apart.
std::string ForestDot(const Json& forest);

// Levels past maxDepth and siblings past maxWidth (0: no limit) are drawn as
// one node saying how many objects it stands for.
struct Collapse {
  unsigned maxDepth = 0;
  unsigned maxWidth = 0;
};

// The container document's objects (name, class, children) beneath a root.
// *collapsed counts the objects not drawn.
std::string ContainerDot(const std::string& root, const Json& containers, Collapse limits,
                         long* collapsed);

// DOT rendered as SVG by the dot program found on PATH. False with a message
// for a person when there is none or it fails.
bool RenderSvg(const std::string& dot, std::string* svg, std::string* error);

}  // namespace vzc
