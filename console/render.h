// Text a person reads: trees, tables, status codes by name.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "vereroz.h"

namespace vzc {

struct TreeNode {
  std::string label;
  std::vector<TreeNode> children;
};

// Roots at the left margin, their descendants below them with branch glyphs
// (box drawing, or plain ASCII).
std::string DrawForest(const std::vector<TreeNode>& roots, bool ascii);

// Columns padded to their widest cell; the header underlined.
std::string DrawTable(const std::vector<std::string>& header,
                      const std::vector<std::vector<std::string>>& rows);

// The dotted form of an address stored with its first octet at the lowest
// address.
std::string DottedAddress(uint32_t dwIPAddress);

// The status was not written by the export (its argument checks failed).
constexpr VEREROZ_STATUS kStatusNotWritten = 0xFFFFFFFFu;

struct StatusInfo {
  const char* name;     // VEREROZ_SERVER_UNREACHABLE, ...
  const char* meaning;  // one sentence: what it means and what to try
};
StatusInfo DescribeStatus(VEREROZ_STATUS status);
std::string StatusName(VEREROZ_STATUS status);

// The trust flags as words ("in forest", "tree root", ...).
std::vector<std::string> TrustFlagWords(uint32_t flags);

// The kind of the trust with a domain: "tree-root", "parent-child", "forest",
// "external", "realm", "transitive" or "non-transitive", "uplevel" or
// "downlevel", from its record's type and attributes; where the record leaves
// them 0, only what its flags and names show. None for this computer's own
// domain.
std::vector<std::string> TrustKinds(uint32_t flags, uint32_t type, uint32_t attributes,
                                    bool hasDns);

// A trust's type and attributes as the platform states them beside its
// answer, which the library's list leaves 0: one record of module
// "vzplatform", label "TrustKind", "trustType=T trustAttributes=A dns=DNS
// netbios=NAME".
struct StatedTrust {
  std::string netbios, dns;  // dns empty: none
  uint32_t type = 0, attributes = 0;
};
bool StatedTrustOf(const std::string& module, const std::string& label, const std::string& message,
                   StatedTrust* out);

// The stated trust of the domain named so (names case ignored, both DNS
// names absent or equal); null when none is.
const StatedTrust* FindStatedTrust(const std::vector<StatedTrust>& stated,
                                   const std::string& netbios, const std::string& dns);

}  // namespace vzc
