#include "sim/mpr_model.h"

#include <initializer_list>
#include <stdexcept>

#include "nlohmann/json.hpp"
#include "sim/json_read.h"

namespace vzplat::sim::mpr {
namespace {

using nlohmann::json;

// The section's places ("network.providers[0]") name it already.
constexpr SectionReader kSection{""};

std::string Text(const json& j, const std::string& where) {
  return kSection.String(j, where, "must be a string");
}

DWORD Number(const json& j, const std::string& where) { return kSection.Word(j, where); }

struct Named {
  const char* name;
  DWORD value;
};

// A string is matched against the names exactly, case included, and does not fall through to
// Number: "0x3" is refused here, although Number by itself reads such strings. Fail does not
// return, so Number sees the non-string values.
DWORD Choice(const json& j, const std::string& where, std::initializer_list<Named> names) {
  if (j.is_string()) {
    const std::string s = j.get<std::string>();
    for (const Named& n : names)
      if (s == n.name) return n.value;
    std::string all;
    for (const Named& n : names) all += std::string(all.empty() ? "" : ", ") + n.name;
    kSection.Fail(where, "unknown value \"" + s + "\" (one of " + all + ", or a number)");
  }
  return Number(j, where);
}

DWORD DisplayType(const json& j, const std::string& where) {
  return Choice(j, where,
                {{"generic", RESOURCEDISPLAYTYPE_GENERIC},
                 {"domain", RESOURCEDISPLAYTYPE_DOMAIN},
                 {"server", RESOURCEDISPLAYTYPE_SERVER},
                 {"share", RESOURCEDISPLAYTYPE_SHARE},
                 {"file", RESOURCEDISPLAYTYPE_FILE},
                 {"group", RESOURCEDISPLAYTYPE_GROUP},
                 {"network", RESOURCEDISPLAYTYPE_NETWORK},
                 {"root", RESOURCEDISPLAYTYPE_ROOT},
                 {"shareadmin", RESOURCEDISPLAYTYPE_SHAREADMIN},
                 {"directory", RESOURCEDISPLAYTYPE_DIRECTORY},
                 {"tree", RESOURCEDISPLAYTYPE_TREE},
                 {"ndscontainer", RESOURCEDISPLAYTYPE_NDSCONTAINER}});
}

DWORD Usage(const json& j, const std::string& where) {
  std::initializer_list<Named> names = {{"connectable", RESOURCEUSAGE_CONNECTABLE},
                                        {"container", RESOURCEUSAGE_CONTAINER}};
  if (!j.is_array()) return Choice(j, where, names);
  DWORD usage = 0;
  for (size_t i = 0; i < j.size(); ++i)
    usage |= Choice(j[i], where + "[" + std::to_string(i) + "]", names);
  return usage;
}

Failure ParseFailure(const json& j, const std::string& where) {
  Failure f;
  if (!j.is_object()) {
    f.code = Number(j, where);
  } else {
    kSection.OnlyMembers(j, where, {"code", "call", "extended"});
    if (!j.contains("code")) kSection.Fail(where, "a failure needs a \"code\"");
    f.code = Number(j["code"], where + ".code");
    if (j.contains("call")) {
      DWORD call = Number(j["call"], where + ".call");
      if (call < 1 || call > 0x7FFFFFFF)
        kSection.Fail(where + ".call", "counts from 1 (up to 2147483647)");
      f.call = static_cast<long>(call);
    }
    if (j.contains("extended")) {
      const json& e = j["extended"];
      const std::string w = where + ".extended";
      kSection.OnlyMembers(e, w, {"code", "text", "provider"});
      f.extended = true;
      if (e.contains("code")) f.extendedCode = Number(e["code"], w + ".code");
      if (e.contains("text")) f.extendedText = Text(e["text"], w + ".text");
      if (e.contains("provider")) f.extendedProvider = Text(e["provider"], w + ".provider");
    }
  }
  if (f.code == 0) kSection.Fail(where, "a failure answers a non-zero code");
  return f;
}

void ParseFailures(const json& j, const std::string& where, Node* node) {
  kSection.OnlyMembers(j, where, {"open", "enumerate", "close"});
  if (j.contains("open")) node->onOpen = ParseFailure(j["open"], where + ".open");
  if (j.contains("enumerate"))
    node->onEnumerate = ParseFailure(j["enumerate"], where + ".enumerate");
  if (j.contains("close")) node->onClose = ParseFailure(j["close"], where + ".close");
}

// Declared ahead because ParseEntry and ParseEntries recurse into each other, one round per level
// of containers.
void ParseEntries(const json& j, const std::string& where, Node* parent);

Node ParseEntry(const json& j, const std::string& where, const WString& provider) {
  kSection.OnlyMembers(j, where,
                       {"name", "displayType", "type", "usage", "comment", "entries", "failures"});
  Node n;
  n.provider = provider;
  if (!j.contains("name"))
    kSection.Fail(where, "an entry needs a \"name\" (null for an entry without one)");
  if (!j["name"].is_null()) n.name = ToW(Text(j["name"], where + ".name"));
  n.displayType = j.contains("displayType") ? DisplayType(j["displayType"], where + ".displayType")
                                            : RESOURCEDISPLAYTYPE_DOMAIN;
  bool share = n.displayType == RESOURCEDISPLAYTYPE_SHARE ||
               n.displayType == RESOURCEDISPLAYTYPE_FILE ||
               n.displayType == RESOURCEDISPLAYTYPE_SHAREADMIN;
  n.type = share ? RESOURCETYPE_DISK : RESOURCETYPE_ANY;
  if (j.contains("type"))
    n.type = Choice(
        j["type"], where + ".type",
        {{"any", RESOURCETYPE_ANY}, {"disk", RESOURCETYPE_DISK}, {"print", RESOURCETYPE_PRINT}});
  n.usage = share ? RESOURCEUSAGE_CONNECTABLE : RESOURCEUSAGE_CONTAINER;
  if (j.contains("usage")) n.usage = Usage(j["usage"], where + ".usage");
  if (j.contains("comment")) n.comment = ToW(Text(j["comment"], where + ".comment"));
  if (j.contains("failures")) ParseFailures(j["failures"], where + ".failures", &n);
  if (j.contains("entries")) {
    if ((n.usage & RESOURCEUSAGE_CONTAINER) == 0)
      kSection.Fail(where, "only a container holds entries");
    ParseEntries(j["entries"], where + ".entries", &n);
  }
  return n;
}

void ParseEntries(const json& j, const std::string& where, Node* parent) {
  if (!j.is_array()) kSection.Fail(where, "must be an array");
  for (size_t i = 0; i < j.size(); ++i)
    parent->children.push_back(
        ParseEntry(j[i], where + "[" + std::to_string(i) + "]", parent->provider));
}

}  // namespace

// Folds A to Z alone: 'C' (67) becomes 67 - 65 + 97 = 99, 'c'. Other letters must be identical, so
// names differing in the case of an accented letter are different. The size check keeps b[i] in
// range.
bool SameName(const WString& a, const WString& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    WCHAR x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<WCHAR>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<WCHAR>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

Network ParseNetwork(const json& doc) {
  Network net;
  net.root.displayType = RESOURCEDISPLAYTYPE_ROOT;
  if (!doc.contains("network")) return net;
  const json& section = doc["network"];
  kSection.OnlyMembers(section, "network", {"providers", "failures"});
  if (section.contains("failures"))
    ParseFailures(section["failures"], "network.failures", &net.root);
  if (!section.contains("providers")) return net;
  const json& providers = section["providers"];
  if (!providers.is_array()) kSection.Fail("network.providers", "must be an array");
  for (size_t i = 0; i < providers.size(); ++i) {
    const json& p = providers[i];
    const std::string where = "network.providers[" + std::to_string(i) + "]";
    kSection.OnlyMembers(p, where, {"name", "netType", "comment", "entries", "failures"});
    if (!p.contains("name") || !p.contains("netType"))
      kSection.Fail(where, "a provider needs \"name\" and \"netType\"");
    Provider prov;
    prov.name = ToW(Text(p["name"], where + ".name"));
    if (prov.name.empty()) kSection.Fail(where + ".name", "must not be empty");
    prov.netType = Number(p["netType"], where + ".netType");
    for (const Provider& other : net.providers) {
      if (SameName(other.name, prov.name))
        kSection.Fail(where + ".name", "names another provider's name");
      if (other.netType == prov.netType)
        kSection.Fail(where + ".netType", "is another provider's net type");
    }
    Node network;
    network.name = prov.name;
    network.provider = prov.name;
    network.displayType = RESOURCEDISPLAYTYPE_NETWORK;
    if (p.contains("comment")) network.comment = ToW(Text(p["comment"], where + ".comment"));
    if (p.contains("failures")) ParseFailures(p["failures"], where + ".failures", &network);
    if (p.contains("entries")) ParseEntries(p["entries"], where + ".entries", &network);
    prov.network = net.root.children.size();
    net.root.children.push_back(std::move(network));
    net.providers.push_back(std::move(prov));
  }
  return net;
}

}  // namespace vzplat::sim::mpr
