#include "lab_seed.h"

#include <cstdlib>
#include <fstream>

namespace lab {
namespace {

SeedFacts Load() {
  SeedFacts f;
  const char* path = std::getenv("VZ_LAB_SEED");
  if (path == nullptr) return f;
  std::ifstream in(path);
  if (!in) return f;
  f.doc = nlohmann::json::parse(in, nullptr, false);
  if (f.doc.is_discarded()) return f;
  const auto& d = f.doc["domain"];
  f.dns = d["dns"];
  f.netbios = d["netbios"];
  f.dcFqdn = d["controller"].get<std::string>() + "." + f.dns;
  for (size_t i = 0, j; i <= f.dns.size(); i = j + 1) {
    j = f.dns.find('.', i);
    if (j == std::string::npos) j = f.dns.size();
    f.baseDn += (f.baseDn.empty() ? "DC=" : ",DC=") + f.dns.substr(i, j - i);
  }
  const char* peer = std::getenv("VZ_LAB_UNREACHABLE");
  f.peerAddress = peer != nullptr ? peer : "10.213.0.2";
  const char* dc = std::getenv("VZ_LAB_DC_ADDRESS");
  f.dcAddress = dc != nullptr ? dc : "10.213.0.1";
  for (const auto& u : f.doc["users"]) {
    std::string upn = u["name"].get<std::string>() + "@" + f.dns;
    std::string pw = u["password"];
    bool admin = false, nested = false;
    for (const auto& g : u.value("memberOf", nlohmann::json::array())) {
      if (g == "Domain Admins")
        admin = true;
      else
        nested = true;
    }
    if (u.contains("upn") && admin) {
      f.altAdminUpn = u["upn"], f.altAdminPassword = pw;
    } else if (u.contains("upn")) {
      f.impostorUpn = u["upn"], f.impostorPassword = pw;
    } else if (u.value("disabled", false)) {
      f.disabledUpn = upn, f.disabledPassword = pw;
    } else if (!u.value("interactive", true)) {
      f.noInteractiveUpn = upn, f.noInteractivePassword = pw;
    } else if (admin && f.adminUpn.empty()) {
      f.adminUpn = upn, f.adminPassword = pw;
    } else if (nested && f.nestedAdminUpn.empty()) {
      f.nestedAdminUpn = upn, f.nestedAdminPassword = pw;
    } else if (!admin && !nested && f.userUpn.empty()) {
      f.userUpn = upn, f.userPassword = pw;
    }
  }
  for (const auto& u : f.doc["users"])
    if (u.value("disabled", false))
      f.stateAccounts.push_back(
          {"disabled", u["name"].get<std::string>() + "@" + f.dns, u["password"]});
  for (const auto& u : f.doc.value("shareUsers", nlohmann::json::array()))
    for (const char* state : {"disabled", "locked", "expired", "mustChangePassword"})
      if (u.value(state, false))
        f.stateAccounts.push_back(
            {state, u["name"].get<std::string>() + "@" + f.dns, u["password"]});
  // The second forest, across a two-way forest trust: its administrator.
  if (f.doc.contains("otherForest")) {
    const auto& o = f.doc["otherForest"];
    f.otherDns = o["dns"];
    f.otherNetbios = o["netbios"];
    f.otherAdminUpn = "Administrator@" + f.otherDns;
    f.otherAdminPassword = o["administratorPassword"];
  }
  // The OU generated with more than a page of children.
  for (const auto& top : f.doc["tree"])
    for (const auto& c : top.value("children", nlohmann::json::array()))
      if (c.contains("generate")) f.bulkCount = c["generate"]["count"];
  f.ok = true;
  return f;
}

}  // namespace

const SeedFacts& Seed() {
  static const SeedFacts facts = Load();
  return facts;
}

}  // namespace lab
