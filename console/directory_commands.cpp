// The directory's subcommands: the forest, validation, an object's path, the
// computers beneath it and the container tree.
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <thread>
#include <vector>

#include "commands.h"
#include "explain.h"
#include "nlohmann/json.hpp"
#include "programs.h"
#include "render.h"
#include "run.h"
#include "text.h"

namespace vzc {

namespace {

// The list leaves each trust's type and attributes 0; the platform's
// statements beside its answer give them.
void TrustNodes(const DOMAINTRUSTINFO_LIST* n, const std::vector<StatedTrust>& stated,
                std::vector<TreeNode>* tree, Json* json) {
  for (; n != nullptr; n = n->pNext) {
    std::string netbios = Utf16ToUtf8(n->NetbiosDomainName);
    std::string dns = n->DnsDomainName != nullptr ? Utf16ToUtf8(n->DnsDomainName) : "";
    uint32_t type = n->TrustType, attributes = n->TrustAttributes;
    if (const StatedTrust* s = FindStatedTrust(stated, netbios, dns)) {
      type = s->type;
      attributes = s->attributes;
    }
    TreeNode t;
    t.label = dns.empty() ? netbios : dns + " (" + netbios + ")";
    std::vector<std::string> words = TrustFlagWords(n->Flags);
    std::vector<std::string> kinds =
        TrustKinds(n->Flags, type, attributes, n->DnsDomainName != nullptr);
    std::vector<std::string> shown = words;
    for (const std::string& k : kinds)
      if (k != "tree-root") shown.push_back(k);  // the flags' "tree root" says it
    if (!shown.empty()) {
      t.label += "  [";
      for (size_t i = 0; i < shown.size(); ++i) t.label += (i ? ", " : "") + shown[i];
      t.label += "]";
    }
    Json j;
    j["netbios"] = netbios;
    j["dns"] = n->DnsDomainName != nullptr ? Json(dns) : Json(nullptr);
    j["flags"] = n->Flags;
    j["flagWords"] = words;
    j["trustType"] = type;
    j["trustAttributes"] = attributes;
    j["kinds"] = kinds;
    j["index"] = n->dwIndex;
    j["parentIndex"] = n->ParentIndex;
    Json kids = Json::array();
    TrustNodes(n->pChildList, stated, &t.children, &kids);
    j["children"] = kids;
    tree->push_back(std::move(t));
    json->push_back(std::move(j));
  }
}

void ComputerRows(const COMPUTERINFO_LIST* n, std::vector<std::vector<std::string>>* rows,
                  Json* json) {
  for (; n != nullptr; n = n->pNext) {
    std::string name = Utf16ToUtf8(n->wszComputerName, MAX_COMPUTER_LENGTH);
    std::string address = DottedAddress(n->dwIPAddress);
    rows->push_back({name, address});
    Json j;
    j["name"] = name;
    j["address"] = address;
    json->push_back(std::move(j));
  }
}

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

// The containers in the walk's order: each before those beneath it.
void ContainerPaths(const OBJECTINFO_LIST* n, std::vector<std::string>* paths) {
  for (; n != nullptr; n = n->pNext) {
    paths->push_back(Utf16ToUtf8(n->wszADsPath, VEREROZ_ADSPATH_UNITS));
    ContainerPaths(n->pChildList, paths);
  }
}

// One container's answer, made on a job's thread.
struct ContainerAnswer {
  bool ok = false;
  VEREROZ_STATUS status = kStatusNotWritten;
  std::vector<std::vector<std::string>> rows;
  Json list = Json::array();
  JobRecords records;
};

std::string CsvField(const std::string& s) {
  if (s.find_first_of(",\"\r\n") == std::string::npos) return s;
  std::string q = "\"";
  for (char c : s) q += c == '"' ? std::string("\"\"") : std::string(1, c);
  return q + "\"";
}

}  // namespace

int RunForest(const GlobalOptions& g, const Picture& picture) {
  Run run(g, "forest", {Asked::kForest, true});
  if (!run.Open(true)) return run.Fail();
  auto get = run.Export<GetAllDomainControllerInForestFn>(kGetAllDomainControllerInForest);
  auto release = run.Export<DeleteDomainTrustInfoListFn>(kDeleteDomainTrustInfoList);
  if (get == nullptr || release == nullptr) return run.Fail();

  DOMAINTRUSTINFO_LIST* head = nullptr;
  uint32_t reserved = 0xFFFFFFFFu;
  bool ok = get(&head, &reserved) != 0;
  std::vector<TreeNode> tree;
  Json roots = Json::array();
  if (ok) {
    std::vector<StatedTrust> stated;
    for (const LogRecord& r : run.Evidence()) {
      StatedTrust t;
      if (StatedTrustOf(r.module, r.label, r.message, &t)) stated.push_back(std::move(t));
    }
    TrustNodes(head, stated, &tree, &roots);
    release(&head);
  }

  const char* why =
      "the trusts of this computer's domain could not be read (no domain, or no trust that makes "
      "a root)";
  Json doc = run.Doc();
  doc["result"] = ok;
  doc["forest"] = roots;
  doc["status"] = run.Outcome(ok, why);
  bool shown = true;
  int code = run.Answer(ok, doc, [&] {
    if (ok && picture.format != "text")
      shown = ShowGraph(picture, ForestDot(roots));
    else if (ok)
      Print(DrawForest(tree, g.ascii));
    else
      AnsweredFalse("GetAllDomainControllerInForest", why, run);
  });
  return shown ? code : kExitUsage;
}

namespace {

// The library answers VEREROZ_VALIDATION_FAILED also when its bind did not
// reach the directory: the person learns that no password was judged.
std::string NotTried(VEREROZ_STATUS status, Run& run) {
  if (status != VEREROZ_VALIDATION_FAILED) return std::string();
  bool bindFailed = false;
  for (const LogRecord& r : run.Evidence())
    bindFailed = bindFailed || r.message.find("ADsOpenObject Failed") != std::string::npos;
  auto cause = run.FoundCause();
  static const char* const kUnreached[] = {"unreachable", "no-such-domain", "name-unresolved",
                                           "trust-needs-ticket"};
  for (const char* id : kUnreached)
    if (bindFailed && cause && std::strcmp(cause->id, id) == 0)
      return "  The credentials were not judged: the domain's directory was not reached (the "
             "library answers this status for that too).\n";
  return std::string();
}

}  // namespace

int RunValidate(const GlobalOptions& g, const std::string& domain, Credentials& creds) {
  Run run(g, "validate", {Asked::kValidate, false});
  if (!run.Open(false)) return run.Fail();
  auto validate = run.Export<ValidateDomainUserFn>(kValidateDomainUser);
  if (validate == nullptr) return run.Fail();

  WStr wdomain = Utf8ToUtf16(domain);
  WStr wuser = Utf8ToUtf16(creds.user);
  VEREROZ_STATUS status = kStatusNotWritten;
  bool ok = validate(wdomain.c_str(), wuser.c_str(), creds.password.Units(), &status) != 0;
  creds.password.Clear();

  Json doc = run.Doc();
  doc["domain"] = domain;
  doc["user"] = creds.user;
  doc["result"] = ok;
  doc["status"] = run.Status(ok, status);
  return run.Answer(ok, doc, [&] {
    if (ok) {
      Print(creds.user + " is an administrator of " + domain + " (" + StatusName(status) + ")\n");
      return;
    }
    Print(creds.user + " was not validated for " + domain + ": " +
              ExplainStatus(status, run.Evidence(), run.Asking()) + NotTried(status, run),
          stderr);
  });
}

int RunPath(const GlobalOptions& g, const std::string& target, Credentials& creds) {
  Run run(g, "path");
  if (!run.Open(false)) return run.Fail();
  auto getPath = run.Export<GetADSPathOfObjectFn>(kGetADSPathOfObject);
  if (getPath == nullptr) return run.Fail();

  WStr wtarget = Utf8ToUtf16(target);
  WStr wuser = Utf8ToUtf16(creds.user);
  std::vector<VZ_WCHAR> buf(VEREROZ_ADSPATH_UNITS, 0);
  VEREROZ_STATUS status = kStatusNotWritten;
  bool ok = getPath(wtarget.c_str(), wuser.c_str(), creds.password.Units(), buf.data(),
                    static_cast<uint32_t>(buf.size()), &status) != 0;
  creds.password.Clear();
  std::string path = ok ? Utf16ToUtf8(buf.data(), buf.size()) : std::string();

  Json doc = run.Doc(target, ok, status);
  doc["path"] = ok ? Json(path) : Json(nullptr);
  return run.Answer(ok, doc, [&] {
    if (ok)
      Print(path + "\n");
    else  // the export reports every failure with one status, a refused password too
      Unanswered("no path for " + target, status, run,
                 "  (GetADSPathOfObject answers this status for every failure, refused "
                 "credentials included.)\n");
  });
}

int RunComputers(const GlobalOptions& g, const std::string& target) {
  Run run(g, "computers", {Asked::kDirectory, true});
  if (!run.Open(true)) return run.Fail();
  auto get = run.Export<GetAllComputersForObjectFn>(kGetAllComputersForObject);
  auto release = run.Export<DeleteComputerListFn>(kDeleteComputerList);
  if (get == nullptr || release == nullptr) return run.Fail();

  WStr wtarget = Utf8ToUtf16(target);
  COMPUTERINFO_LIST* head = nullptr;
  VEREROZ_STATUS status = kStatusNotWritten;
  bool ok = get(wtarget.c_str(), &head, &status) != 0;
  std::vector<std::vector<std::string>> rows;
  Json list = Json::array();
  if (ok) {
    ComputerRows(head, &rows, &list);
    release(&head);
  }

  // The library leaves out each computer whose name has no address: the
  // records of the call name them.
  const UnresolvedNames& unresolved = run.Unresolved();
  Json doc = run.Doc(target, ok, status);
  doc["computers"] = list;
  doc["unresolved"] = unresolved.Names();
  doc["unresolvedCount"] = unresolved.Count();
  return run.Answer(ok, doc, [&] {
    if (!ok)
      Unanswered("no computers listed for " + target, status, run);
    else if (rows.empty())
      Print("(no computers directly beneath " + target + ")\n");
    else
      Print(DrawTable({"COMPUTER", "ADDRESS"}, rows));
    Print(UnresolvedLine(unresolved), stderr);
  });
}

int RunInventory(const GlobalOptions& g, const std::string& target, Credentials& creds, int jobs,
                 bool csv) {
  Run run(g, "computers", {Asked::kDirectory, true});
  if (!run.Open(true)) return run.Fail();
  auto walk = run.Export<GetAllContainerObjectsForDomainFn>(kGetAllContainerObjectsForDomain);
  auto releaseTree = run.Export<DeletObjectInfoListFn>(kDeletObjectInfoList);
  auto get = run.Export<GetAllComputersForObjectFn>(kGetAllComputersForObject);
  auto release = run.Export<DeleteComputerListFn>(kDeleteComputerList);
  if (walk == nullptr || releaseTree == nullptr || get == nullptr || release == nullptr)
    return run.Fail();

  WStr wtarget = Utf8ToUtf16(target);
  WStr wuser = Utf8ToUtf16(creds.user);
  OBJECTINFO_LIST* head = nullptr;
  VEREROZ_STATUS status = kStatusNotWritten;
  bool walked = walk(wtarget.c_str(), wuser.c_str(), creds.password.Units(), &head, &status) != 0;
  creds.password.Clear();
  std::vector<std::string> paths{target};
  if (walked) {
    ContainerPaths(head, &paths);
    if (head != nullptr) releaseTree(head);
  }

  // Each job takes the next container not taken; the answers keep the
  // walk's order whatever order they come back in.
  std::vector<ContainerAnswer> answers(walked ? paths.size() : 0);
  run.Own().ContainersToAsk(static_cast<long>(answers.size()));
  std::atomic<size_t> next{0};
  auto work = [&] {
    for (size_t i; (i = next.fetch_add(1)) < answers.size();) {
      ContainerAnswer& a = answers[i];
      JobScope scope(&a.records);
      WStr wpath = Utf8ToUtf16(paths[i]);
      COMPUTERINFO_LIST* list = nullptr;
      a.ok = get(wpath.c_str(), &list, &a.status) != 0;
      if (a.ok) {
        ComputerRows(list, &a.rows, &a.list);
        release(&list);
      }
      run.Own().ContainerDone();
    }
  };
  std::vector<std::thread> threads;
  size_t count = std::min(answers.size(), static_cast<size_t>(jobs));
  for (size_t t = 1; t < count; ++t) threads.emplace_back(work);
  work();
  for (std::thread& t : threads) t.join();

  std::vector<std::vector<std::string>> rows;
  Json computers = Json::array(), failed = Json::array();
  UnresolvedNames unresolved;
  std::string failures;
  for (size_t i = 0; i < answers.size(); ++i) {
    ContainerAnswer& a = answers[i];
    unresolved.Merge(a.records.unresolved);
    if (!a.ok) {
      Cause cause =
          CauseOrUnknown(a.records.evidence, run.Asking(), DescribeStatus(a.status).meaning);
      Json f;
      f["container"] = paths[i];
      f["code"] = a.status == kStatusNotWritten ? Json(nullptr) : Json(a.status);
      f["name"] = a.status == kStatusNotWritten ? Json(nullptr) : Json(StatusName(a.status));
      f["cause"] = CauseJson(cause);
      failed.push_back(std::move(f));
      failures +=
          "vereroz: no computers listed for " + paths[i] + ": " +
          (a.status == kStatusNotWritten ? std::string("no status") : StatusName(a.status)) + " (" +
          cause.id + ": " + cause.text + ")\n";
      continue;
    }
    for (size_t r = 0; r < a.rows.size(); ++r) {
      a.rows[r].push_back(paths[i]);
      a.list[r]["container"] = paths[i];
      rows.push_back(std::move(a.rows[r]));
      computers.push_back(std::move(a.list[r]));
    }
  }

  bool ok = walked && failed.empty();
  Json doc = run.Doc(target, walked, status);
  doc["result"] = ok;
  doc["subtree"] = true;
  doc["containersAsked"] = answers.size();
  doc["failedContainers"] = failed;
  doc["computers"] = computers;
  doc["unresolved"] = unresolved.Names();
  doc["unresolvedCount"] = unresolved.Count();
  return run.Answer(ok, doc, [&] {
    if (!walked) {
      Unanswered("no container tree for " + target, status, run);
      return;
    }
    if (csv) {
      std::string out = "name,address,container\n";
      for (const auto& r : rows) out += CsvField(r[0]) + "," + r[1] + "," + CsvField(r[2]) + "\n";
      Print(out);
    } else if (rows.empty()) {
      Print("(no computers beneath " + target + ")\n");
    } else {
      Print(DrawTable({"COMPUTER", "ADDRESS", "CONTAINER"}, rows));
    }
    Print(failures + UnresolvedLine(unresolved), stderr);
  });
}

int RunContainers(const GlobalOptions& g, const std::string& target, Credentials& creds,
                  bool showPaths, const Picture& picture) {
  Run run(g, "containers");
  if (!run.Open(true)) return run.Fail();
  auto get = run.Export<GetAllContainerObjectsForDomainFn>(kGetAllContainerObjectsForDomain);
  auto release = run.Export<DeletObjectInfoListFn>(kDeletObjectInfoList);
  if (get == nullptr || release == nullptr) return run.Fail();

  WStr wtarget = Utf8ToUtf16(target);
  WStr wuser = Utf8ToUtf16(creds.user);
  OBJECTINFO_LIST* head = nullptr;
  VEREROZ_STATUS status = kStatusNotWritten;
  bool ok = get(wtarget.c_str(), wuser.c_str(), creds.password.Units(), &head, &status) != 0;
  creds.password.Clear();
  TreeNode root;
  root.label = target;
  Json list = Json::array();
  if (ok) {
    ObjectNodes(head, showPaths, &root.children, &list);
    if (head != nullptr) release(head);
  }

  Json doc = run.Doc(target, ok, status);
  doc["containers"] = list;
  bool shown = true;
  int code = run.Answer(ok, doc, [&] {
    if (ok && picture.format != "text") {
      long collapsed = 0;
      shown = ShowGraph(picture, ContainerDot(target, list, picture.limits, &collapsed));
      if (shown && collapsed > 0)
        Print("vereroz: " + std::to_string(collapsed) +
                  " objects collapsed into summary nodes (see --max-depth and --max-width)\n",
              stderr);
    } else if (ok) {
      Print(DrawForest({root}, g.ascii));
    } else {
      Unanswered("no container tree for " + target, status, run);
    }
  });
  return shown ? code : kExitUsage;
}

}  // namespace vzc
