#include "render.h"

#include <cstdlib>

#include "text.h"

namespace vzc {

namespace {

// All four strings take four columns in both sets, so each level indents by the same amount and
// labels line up.
struct Glyphs {
  const char* branch;
  const char* last;
  const char* pipe;
  const char* blank;
};

const Glyphs kBox = {"\u251c\u2500\u2500 ", "\u2514\u2500\u2500 ", "\u2502   ", "    "};
const Glyphs kAscii = {"|-- ", "`-- ", "|   ", "    "};

// The prefix holds what the ancestors contribute to each line. A root with children A and B, where
// A has a child C, gives in ASCII "|-- A", then "|   `-- C", then "`-- B".
void DrawChildren(const std::vector<TreeNode>& nodes, const Glyphs& g, const std::string& prefix,
                  std::string& out) {
  for (size_t i = 0; i < nodes.size(); ++i) {
    bool last = i + 1 == nodes.size();
    out += prefix + (last ? g.last : g.branch) + nodes[i].label + "\n";
    // Below a last sibling the column stays blank; below the others the pipe goes on, leading down
    // to the next sibling.
    DrawChildren(nodes[i].children, g, prefix + (last ? g.blank : g.pipe), out);
  }
}

}  // namespace

std::string DrawForest(const std::vector<TreeNode>& roots, bool ascii) {
  const Glyphs& g = ascii ? kAscii : kBox;
  std::string out;
  for (const TreeNode& root : roots) {
    out += root.label + "\n";
    DrawChildren(root.children, g, "", out);
  }
  return out;
}

std::string DrawTable(const std::vector<std::string>& header,
                      const std::vector<std::vector<std::string>>& rows) {
  // The header fixes the number of columns: extra cells in a row are ignored, and missing ones
  // print as empty.
  std::vector<size_t> width(header.size(), 0);
  // Widths come from DisplayWidth, not from the string's size, because a UTF-8 character can take
  // several bytes.
  for (size_t c = 0; c < header.size(); ++c) width[c] = DisplayWidth(header[c]);
  for (const auto& row : rows)
    for (size_t c = 0; c < row.size() && c < width.size(); ++c)
      if (DisplayWidth(row[c]) > width[c]) width[c] = DisplayWidth(row[c]);
  auto line = [&](const std::vector<std::string>& cells) {
    std::string s;
    for (size_t c = 0; c < width.size(); ++c) {
      std::string cell = c < cells.size() ? cells[c] : std::string();
      s += cell;
      // The subtraction cannot wrap below zero, since the widths were taken as the maximum over
      // these same cells. In a column 6 wide, a cell 2 wide gets 6 - 2 + 2 = 6 blanks, leaving two
      // between columns. The last column is not padded.
      if (c + 1 < width.size()) s += std::string(width[c] - DisplayWidth(cell) + 2, ' ');
    }
    return s + "\n";
  };
  std::string out = line(header);
  std::vector<std::string> rule;
  for (size_t w : width) rule.push_back(std::string(w, '-'));
  // The dashes go through the same lambda as the rows, so they keep the columns' spacing.
  out += line(rule);
  for (const auto& row : rows) out += line(row);
  return out;
}

std::string DottedAddress(uint32_t dwIPAddress) {
  const unsigned char* b = reinterpret_cast<const unsigned char*>(&dwIPAddress);
  return std::to_string(b[0]) + "." + std::to_string(b[1]) + "." + std::to_string(b[2]) + "." +
         std::to_string(b[3]);
}

StatusInfo DescribeStatus(VEREROZ_STATUS status) {
  switch (status) {
    case VEREROZ_SUCCESS: return {"VEREROZ_SUCCESS", "The call succeeded."};
    case VEREROZ_FAILURE:
      return {"VEREROZ_FAILURE",
              "The call failed and the library's records name no cause; run again with --trace to "
              "see them, and check the name or path (an LDAP path of at most 259 characters, a "
              "name of at most 252)."};
    case VEREROZ_SERVER_UNREACHABLE:
      return {"VEREROZ_SERVER_UNREACHABLE",
              "The domain or its directory server could not be reached; check the domain's "
              "name, that a domain controller answers, and the name resolution of this machine."};
    case VEREROZ_VALIDATION_FAILED:
      return {"VEREROZ_VALIDATION_FAILED",
              "The credentials were not accepted or the account is not a domain administrator; "
              "check the user name (user@domain), the password, and the account's membership "
              "of the domain's administrators."};
    case VEREROZ_ENUMERATION_FAILED:
      return {"VEREROZ_ENUMERATION_FAILED",
              "The object was bound but walking beneath it failed; check that the account may "
              "list the object's children, and run again with --trace to see where it stopped."};
    case VEREROZ_REFERRAL:
      return {"VEREROZ_REFERRAL",
              "The directory answered with a referral to another server; name the domain that "
              "holds the object, or an LDAP path on a server of that domain."};
    case kStatusNotWritten:
      return {"(not written)",
              "The library refused the arguments before doing any work; run again with --trace "
              "to see its records."};
    default: return {nullptr, "The library answered a status this console does not know."};
  }
}

std::string StatusName(VEREROZ_STATUS status) {
  StatusInfo info = DescribeStatus(status);
  return info.name != nullptr ? info.name : "status " + std::to_string(status);
}

// Words come in a fixed order. 0x22 gives "outside the forest" and "two-way trust"; 0x23 gives
// only "two-way trust", because bit 0x1 is put into words only when it is missing. Flags of 0
// therefore still yield one word.
std::vector<std::string> TrustFlagWords(uint32_t flags) {
  std::vector<std::string> words;
  bool inForest = (flags & 0x1) != 0;
  if (flags & 0x8) words.push_back("primary");
  if (flags & 0x4) words.push_back("tree root");
  if (!inForest) words.push_back("outside the forest");
  // Direction as seen from this computer's domain.
  if ((flags & 0x22) == 0x22)
    words.push_back("two-way trust");
  else if (flags & 0x2)
    words.push_back("trusted by this domain");
  else if (flags & 0x20)
    words.push_back("trusts this domain");
  if (flags & 0x10) words.push_back("native mode");
  return words;
}

std::vector<std::string> TrustKinds(uint32_t flags, uint32_t type, uint32_t attributes,
                                    bool hasDns) {
  constexpr uint32_t kNonTransitive = 0x1, kForestTransitive = 0x8, kTreatAsExternal = 0x40;
  constexpr uint32_t kDownlevel = 1, kUplevel = 2, kRealm = 3;
  std::vector<std::string> kinds;
  if (flags & 0x8) return kinds;  // this computer's own domain
  bool inForest = (flags & 0x1) != 0;
  bool known = type != 0;  // the record gives its type and attributes
  if (inForest) {
    kinds.push_back(flags & 0x4 ? "tree-root" : "parent-child");
    kinds.push_back("transitive");  // every trust within a forest is
  } else if (type == kRealm) {
    kinds.push_back("realm");
    kinds.push_back(attributes & kNonTransitive ? "non-transitive" : "transitive");
  } else if (known) {
    bool forest = (attributes & kForestTransitive) != 0 && !(attributes & kTreatAsExternal);
    kinds.push_back(forest ? "forest" : "external");
    kinds.push_back(forest && !(attributes & kNonTransitive) ? "transitive" : "non-transitive");
  }
  if (type == kUplevel || (!known && hasDns))
    kinds.push_back("uplevel");
  else if (type == kDownlevel || (!known && !hasDns))
    kinds.push_back("downlevel");
  return kinds;
}

namespace {

std::string LowerCase(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

// The decimal number of "NAME=" at *at, then one space; false when the
// form differs.
bool NumberField(const std::string& m, size_t* at, const char* name, uint32_t* value) {
  std::string key = std::string(name) + "=";
  if (m.compare(*at, key.size(), key) != 0) return false;
  size_t start = *at + key.size(), end = start;
  while (end < m.size() && m[end] >= '0' && m[end] <= '9') ++end;
  if (end == start || end - start > 10 || end >= m.size() || m[end] != ' ') return false;
  unsigned long long v = std::strtoull(m.substr(start, end - start).c_str(), nullptr, 10);
  if (v > 0xFFFFFFFFull) return false;
  *value = static_cast<uint32_t>(v);
  *at = end + 1;
  return true;
}

}  // namespace

bool StatedTrustOf(const std::string& module, const std::string& label, const std::string& message,
                   StatedTrust* out) {
  if (module != "vzplatform" || label != "TrustKind") return false;
  StatedTrust t;
  size_t at = 0;
  if (!NumberField(message, &at, "trustType", &t.type) ||
      !NumberField(message, &at, "trustAttributes", &t.attributes))
    return false;
  if (message.compare(at, 4, "dns=") != 0) return false;
  size_t space = message.find(" netbios=", at + 4);
  if (space == std::string::npos) return false;
  t.dns = message.substr(at + 4, space - at - 4);
  t.netbios = message.substr(space + 9);  // the rest, as a NetBIOS name may hold spaces
  if (t.netbios.empty() || t.dns.find(' ') != std::string::npos) return false;
  *out = std::move(t);
  return true;
}

const StatedTrust* FindStatedTrust(const std::vector<StatedTrust>& stated,
                                   const std::string& netbios, const std::string& dns) {
  for (const StatedTrust& t : stated)
    if (LowerCase(t.netbios) == LowerCase(netbios) && LowerCase(t.dns) == LowerCase(dns)) return &t;
  return nullptr;
}

}  // namespace vzc
