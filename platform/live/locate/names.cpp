/*
 * Tests names byte by byte and answers the first broken rule as text, an empty string meaning the
 * name passes. The whole-name check drops one trailing dot, bounds the length, then hands each
 * piece between dots to the label check. The SRV name builder uses both, first on the site alone
 * and then on the finished name.
 */
#include "live/locate/names.h"

#include <cstring>

#include "live/text.h"

namespace vzplat::live {
namespace {

bool DnsByte(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '_';
}

}  // namespace

std::string DnsLabelFault(const std::string& label) {
  if (label.empty()) return "an empty label";
  if (label.size() > 63) return "a label of " + std::to_string(label.size()) + " bytes (over 63)";
  for (unsigned char c : label)
    if (!DnsByte(c))
      return "the byte " + Shown(std::string(1, static_cast<char>(c))) + " in a label";
  return std::string();
}

std::string DnsNameFault(const std::string& name) {
  std::string text = name;
  if (!text.empty() && text.back() == '.') text.pop_back();
  if (text.empty()) return "an empty name";
  // Each label's length byte stands where its dot does, and the root adds one.
  if (text.size() + 2 > 255)
    return "a name of " + std::to_string(text.size() + 2) + " bytes (over 255)";
  // The bound is <= so that a dot at the end still yields a last, empty label: "a.." loses its one
  // allowed dot, and "a." then fails on the empty label at 2.
  for (size_t at = 0; at <= text.size();) {
    size_t dot = text.find('.', at);
    if (dot == std::string::npos) dot = text.size();
    std::string fault = DnsLabelFault(text.substr(at, dot - at));
    if (!fault.empty()) return fault;
    at = dot + 1;
  }
  return std::string();
}

// An empty name passes, as do bytes of 0x80 and up.
std::string NetbiosNameFault(const std::string& name) {
  if (name.size() > 15)
    return "a NetBIOS name of " + std::to_string(name.size()) + " bytes (over 15)";
  for (unsigned char c : name)
    if (c < 0x20 || c == 0x7f || std::strchr("./\\:*?\"<>|", c) != nullptr)
      return "the byte " + Shown(std::string(1, static_cast<char>(c))) + " in a NetBIOS name";
  return std::string();
}

std::string SiteSrvName(const std::string& site, const std::string& dns) {
  if (!DnsLabelFault(site).empty()) return std::string();
  std::string name = "_ldap._tcp." + site + "._sites.dc._msdcs." + dns;
  return DnsNameFault(name).empty() ? name : std::string();
}

}  // namespace vzplat::live
