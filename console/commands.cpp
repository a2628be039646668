#include "commands.h"

#include <cstdio>
#include <vector>

#include "nlohmann/json.hpp"
#include "render.h"
#include "text.h"

namespace vzc {

namespace {

using Json = nlohmann::ordered_json;

void Print(const std::string& s, std::FILE* to = stdout) {
  std::fwrite(s.data(), 1, s.size(), to);
  std::fflush(to);
}

std::string Dump(const Json& doc) {
  return doc.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

// A run that could not ask the library, or whose call failed outright.
int Problem(const GlobalOptions& g, const char* command, int code, const std::string& message) {
  Print("vereroz: " + message + "\n", stderr);
  if (g.json && code != kExitUsage) {
    Json doc;
    doc["command"] = command;
    doc["result"] = false;
    doc["error"] = message;
    Print(Dump(doc));
  }
  return code;
}

Json StatusJson(VEREROZ_STATUS status) {
  if (status == kStatusNotWritten) return nullptr;
  Json s;
  s["code"] = status;
  s["name"] = StatusName(status);
  return s;
}

// Two lines for a person: the name of the status, then what it means.
std::string StatusText(VEREROZ_STATUS status) {
  StatusInfo info = DescribeStatus(status);
  return StatusName(status) + "\n  " + info.meaning + "\n";
}

std::string NamesOf(const NETNAME_LIST* head, Json* list) {
  std::string text;
  for (const NETNAME_LIST* n = head; n != nullptr; n = n->pNext) {
    std::string name = Utf16ToUtf8(n->wszName, VEREROZ_NAME_LENGTH);
    text += name + "\n";
    list->push_back(name);
  }
  return text;
}

const char* const kRunAgain = "; run again with --trace to see the library's records";

}  // namespace

int RunDomains(const GlobalOptions& g, bool walk) {
  const char* cmd = "domains";
  Session s(g);
  std::string error;
  int rc = s.Open(walk, &error);
  if (rc != kExitTrue) return Problem(g, cmd, rc, error);
  auto enumDomains = walk ? nullptr : s.Lib().Export<EnumDomainsFn>(kEnumDomains, &error);
  auto newEnum = walk ? s.Lib().Export<NewEnumDomainsFn>(kNewEnumDomains, &error) : nullptr;
  auto release = s.Lib().Export<FreeNetResourcesFn>(kFreeNetResources, &error);
  if ((enumDomains == nullptr && newEnum == nullptr) || release == nullptr)
    return Problem(g, cmd, kExitLoad, error);

  NETNAME_LIST* head = nullptr;
  bool ok = walk ? newEnum(nullptr, &head, 0) != 0 : enumDomains(&head) != 0;
  s.Quiet();
  Json doc;
  doc["command"] = cmd;
  doc["walk"] = walk;
  doc["result"] = ok;
  Json names = Json::array();
  std::string text = NamesOf(head, &names);
  doc["domains"] = names;
  if (head != nullptr) release(head);

  if (g.json) {
    Print(Dump(doc));
  } else {
    if (text.empty() && ok) text = "(no domains or workgroups)\n";
    Print(text);
    if (!ok)
      Print(std::string("vereroz: ") + (walk ? "NewEnumDomains" : "EnumDomains") +
                " answered false: the network provider could not list the domains" + kRunAgain +
                "\n",
            stderr);
  }
  return ok ? kExitTrue : kExitFalse;
}

int RunServers(const GlobalOptions& g, const std::string& domain) {
  const char* cmd = "servers";
  Session s(g);
  std::string error;
  int rc = s.Open(false, &error);
  if (rc != kExitTrue) return Problem(g, cmd, rc, error);
  auto enumServers = s.Lib().Export<EnumServersFn>(kEnumServers, &error);
  auto release = s.Lib().Export<FreeNetResourcesFn>(kFreeNetResources, &error);
  if (enumServers == nullptr || release == nullptr) return Problem(g, cmd, kExitLoad, error);

  WStr wdomain = Utf8ToUtf16(domain);
  NETNAME_LIST* head = nullptr;
  bool ok = enumServers(wdomain.c_str(), &head) != 0;
  Json doc;
  doc["command"] = cmd;
  doc["domain"] = domain;
  doc["result"] = ok;
  Json names = Json::array();
  std::string text = NamesOf(head, &names);
  doc["servers"] = names;
  if (head != nullptr) release(head);

  if (g.json) {
    Print(Dump(doc));
  } else {
    if (text.empty() && ok) text = "(no servers in " + domain + ")\n";
    Print(text);
    if (!ok)
      Print("vereroz: EnumServers answered false: the list of servers could not be made" +
                std::string(kRunAgain) + "\n",
            stderr);
  }
  return ok ? kExitTrue : kExitFalse;
}

int RunShareCheck(const GlobalOptions& g, const std::string& remote, const std::string& connection,
                  Credentials& creds) {
  const char* cmd = "share-check";
  Session s(g);
  std::string error;
  int rc = s.Open(false, &error);
  if (rc != kExitTrue) return Problem(g, cmd, rc, error);
  auto connect = s.Lib().Export<ConnectToSharedResourceFn>(kConnectToSharedResource, &error);
  if (connect == nullptr) return Problem(g, cmd, kExitLoad, error);

  std::string cancel = connection.empty() ? remote : connection;
  WStr wremote = Utf8ToUtf16(remote);
  WStr wcancel = Utf8ToUtf16(cancel);
  WStr wuser = Utf8ToUtf16(creds.user);
  int32_t value = connect(wcancel.c_str(), creds.userGiven ? wuser.c_str() : nullptr,
                          creds.password.Units(), wremote.c_str());
  creds.password.Clear();
  bool ok = value == 1;

  Json doc;
  doc["command"] = cmd;
  doc["remote"] = remote;
  doc["connection"] = cancel;
  doc["user"] = creds.userGiven ? Json(creds.user) : Json(nullptr);
  doc["result"] = ok;
  doc["value"] = value;
  if (g.json) {
    Print(Dump(doc));
  } else {
    std::string who = creds.userGiven ? " as " + creds.user : " as the current user";
    if (ok)
      Print(remote + ": the connection was made" + who + "; cancelled " + cancel + " afterwards\n");
    else
      Print(remote + ": the connection was refused" + who +
            "\n  The share did not accept the credentials, or could not be reached; --trace "
            "shows the platform's code.\n");
  }
  return ok ? kExitTrue : kExitFalse;
}

namespace {

void TrustNodes(const DOMAINTRUSTINFO_LIST* n, std::vector<TreeNode>* tree, Json* json) {
  for (; n != nullptr; n = n->pNext) {
    std::string netbios = Utf16ToUtf8(n->NetbiosDomainName);
    std::string dns = n->DnsDomainName != nullptr ? Utf16ToUtf8(n->DnsDomainName) : "";
    TreeNode t;
    t.label = dns.empty() ? netbios : dns + " (" + netbios + ")";
    std::vector<std::string> words = TrustFlagWords(n->Flags);
    if (!words.empty()) {
      t.label += "  [";
      for (size_t i = 0; i < words.size(); ++i) t.label += (i ? ", " : "") + words[i];
      t.label += "]";
    }
    Json j;
    j["netbios"] = netbios;
    j["dns"] = n->DnsDomainName != nullptr ? Json(dns) : Json(nullptr);
    j["flags"] = n->Flags;
    j["flagWords"] = words;
    j["index"] = n->dwIndex;
    j["parentIndex"] = n->ParentIndex;
    Json kids = Json::array();
    TrustNodes(n->pChildList, &t.children, &kids);
    j["children"] = kids;
    tree->push_back(std::move(t));
    json->push_back(std::move(j));
  }
}

}  // namespace

int RunForest(const GlobalOptions& g) {
  const char* cmd = "forest";
  Session s(g);
  std::string error;
  int rc = s.Open(true, &error);
  if (rc != kExitTrue) return Problem(g, cmd, rc, error);
  auto get = s.Lib().Export<GetAllDomainControllerInForestFn>(kGetAllDomainControllerInForest,
                                                              &error);
  auto release = s.Lib().Export<DeleteDomainTrustInfoListFn>(kDeleteDomainTrustInfoList, &error);
  if (get == nullptr || release == nullptr) return Problem(g, cmd, kExitLoad, error);

  DOMAINTRUSTINFO_LIST* head = nullptr;
  uint32_t reserved = 0xFFFFFFFFu;
  bool ok = get(&head, &reserved) != 0;
  s.Quiet();
  std::vector<TreeNode> tree;
  Json roots = Json::array();
  if (ok) TrustNodes(head, &tree, &roots);
  if (ok) release(&head);

  if (g.json) {
    Json doc;
    doc["command"] = cmd;
    doc["result"] = ok;
    doc["forest"] = roots;
    Print(Dump(doc));
  } else if (ok) {
    Print(DrawForest(tree, g.ascii));
  } else {
    Print("vereroz: GetAllDomainControllerInForest answered false: the trusts of this computer's "
          "domain could not be read (no domain, or no trust that makes a root)" +
              std::string(kRunAgain) + "\n",
          stderr);
  }
  return ok ? kExitTrue : kExitFalse;
}

int RunValidate(const GlobalOptions& g, const std::string& domain, Credentials& creds) {
  const char* cmd = "validate";
  Session s(g);
  std::string error;
  int rc = s.Open(false, &error);
  if (rc != kExitTrue) return Problem(g, cmd, rc, error);
  auto validate = s.Lib().Export<ValidateDomainUserFn>(kValidateDomainUser, &error);
  if (validate == nullptr) return Problem(g, cmd, kExitLoad, error);

  WStr wdomain = Utf8ToUtf16(domain);
  WStr wuser = Utf8ToUtf16(creds.user);
  VEREROZ_STATUS status = kStatusNotWritten;
  bool ok = validate(wdomain.c_str(), wuser.c_str(), creds.password.Units(), &status) != 0;
  creds.password.Clear();

  if (g.json) {
    Json doc;
    doc["command"] = cmd;
    doc["domain"] = domain;
    doc["user"] = creds.user;
    doc["result"] = ok;
    doc["status"] = StatusJson(status);
    Print(Dump(doc));
  } else if (ok) {
    Print(creds.user + " is an administrator of " + domain + " (" + StatusName(status) + ")\n");
  } else {
    Print(creds.user + " was not validated for " + domain + ": " + StatusText(status));
  }
  return ok ? kExitTrue : kExitFalse;
}

int RunPath(const GlobalOptions& g, const std::string& target, Credentials& creds) {
  const char* cmd = "path";
  Session s(g);
  std::string error;
  int rc = s.Open(false, &error);
  if (rc != kExitTrue) return Problem(g, cmd, rc, error);
  auto getPath = s.Lib().Export<GetADSPathOfObjectFn>(kGetADSPathOfObject, &error);
  if (getPath == nullptr) return Problem(g, cmd, kExitLoad, error);

  WStr wtarget = Utf8ToUtf16(target);
  WStr wuser = Utf8ToUtf16(creds.user);
  std::vector<VZ_WCHAR> buf(VEREROZ_ADSPATH_UNITS, 0);
  VEREROZ_STATUS status = kStatusNotWritten;
  bool ok = getPath(wtarget.c_str(), wuser.c_str(), creds.password.Units(), buf.data(),
                    static_cast<uint32_t>(buf.size()), &status) != 0;
  creds.password.Clear();
  std::string path = ok ? Utf16ToUtf8(buf.data(), buf.size()) : std::string();

  if (g.json) {
    Json doc;
    doc["command"] = cmd;
    doc["target"] = target;
    doc["result"] = ok;
    doc["status"] = StatusJson(status);
    doc["path"] = ok ? Json(path) : Json(nullptr);
    Print(Dump(doc));
  } else if (ok) {
    Print(path + "\n");
  } else {
    // The export reports every failure with one status, a refused password too.
    Print("vereroz: no path for " + target + ": " + StatusText(status) +
              "  (GetADSPathOfObject answers this status for every failure, refused "
              "credentials included.)\n",
          stderr);
  }
  return ok ? kExitTrue : kExitFalse;
}

int RunComputers(const GlobalOptions& g, const std::string& target) {
  const char* cmd = "computers";
  Session s(g);
  std::string error;
  int rc = s.Open(true, &error);
  if (rc != kExitTrue) return Problem(g, cmd, rc, error);
  auto get = s.Lib().Export<GetAllComputersForObjectFn>(kGetAllComputersForObject, &error);
  auto release = s.Lib().Export<DeleteComputerListFn>(kDeleteComputerList, &error);
  if (get == nullptr || release == nullptr) return Problem(g, cmd, kExitLoad, error);

  WStr wtarget = Utf8ToUtf16(target);
  COMPUTERINFO_LIST* head = nullptr;
  VEREROZ_STATUS status = kStatusNotWritten;
  bool ok = get(wtarget.c_str(), &head, &status) != 0;
  s.Quiet();
  std::vector<std::vector<std::string>> rows;
  Json list = Json::array();
  if (ok) {
    for (const COMPUTERINFO_LIST* n = head; n != nullptr; n = n->pNext) {
      std::string name = Utf16ToUtf8(n->wszComputerName, MAX_COMPUTER_LENGTH);
      std::string address = DottedAddress(n->dwIPAddress);
      rows.push_back({name, address});
      Json j;
      j["name"] = name;
      j["address"] = address;
      list.push_back(std::move(j));
    }
    release(&head);
  }

  if (g.json) {
    Json doc;
    doc["command"] = cmd;
    doc["target"] = target;
    doc["result"] = ok;
    doc["status"] = StatusJson(status);
    doc["computers"] = list;
    Print(Dump(doc));
  } else if (!ok) {
    Print("vereroz: no computers listed for " + target + ": " + StatusText(status), stderr);
  } else if (rows.empty()) {
    Print("(no computers directly beneath " + target + ")\n");
  } else {
    Print(DrawTable({"COMPUTER", "ADDRESS"}, rows));
  }
  return ok ? kExitTrue : kExitFalse;
}

namespace {

void ObjectNodes(const OBJECTINFO_LIST* n, bool showPaths, std::vector<TreeNode>* tree,
                 Json* json) {
  for (; n != nullptr; n = n->pNext) {
    std::string name = Utf16ToUtf8(n->wszCommonName, VEREROZ_CNNAME_UNITS);
    std::string cls = Utf16ToUtf8(n->wszObjectType, VEREROZ_CNNAME_UNITS);
    std::string path = Utf16ToUtf8(n->wszADsPath, VEREROZ_ADSPATH_UNITS);
    TreeNode t;
    t.label = name + " (" + cls + ")" + (showPaths ? "  " + path : std::string());
    Json j;
    j["name"] = name;
    j["class"] = cls;
    j["path"] = path;
    Json kids = Json::array();
    ObjectNodes(n->pChildList, showPaths, &t.children, &kids);
    j["children"] = kids;
    tree->push_back(std::move(t));
    json->push_back(std::move(j));
  }
}

}  // namespace

int RunContainers(const GlobalOptions& g, const std::string& target, Credentials& creds,
                  bool showPaths) {
  const char* cmd = "containers";
  Session s(g);
  std::string error;
  int rc = s.Open(true, &error);
  if (rc != kExitTrue) return Problem(g, cmd, rc, error);
  auto get =
      s.Lib().Export<GetAllContainerObjectsForDomainFn>(kGetAllContainerObjectsForDomain, &error);
  auto release = s.Lib().Export<DeletObjectInfoListFn>(kDeletObjectInfoList, &error);
  if (get == nullptr || release == nullptr) return Problem(g, cmd, kExitLoad, error);

  WStr wtarget = Utf8ToUtf16(target);
  WStr wuser = Utf8ToUtf16(creds.user);
  OBJECTINFO_LIST* head = nullptr;
  VEREROZ_STATUS status = kStatusNotWritten;
  bool ok = get(wtarget.c_str(), wuser.c_str(), creds.password.Units(), &head, &status) != 0;
  creds.password.Clear();
  s.Quiet();
  TreeNode root;
  root.label = target;
  Json list = Json::array();
  if (ok) {
    ObjectNodes(head, showPaths, &root.children, &list);
    if (head != nullptr) release(head);
  }

  if (g.json) {
    Json doc;
    doc["command"] = cmd;
    doc["target"] = target;
    doc["result"] = ok;
    doc["status"] = StatusJson(status);
    doc["containers"] = list;
    Print(Dump(doc));
  } else if (ok) {
    Print(DrawForest({root}, g.ascii));
  } else {
    Print("vereroz: no container tree for " + target + ": " + StatusText(status), stderr);
  }
  return ok ? kExitTrue : kExitFalse;
}

}  // namespace vzc
