#include "commands.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "explain.h"
#include "nlohmann/json.hpp"
#include "programs.h"
#include "render.h"
#include "text.h"

namespace vzc {

namespace {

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

Json CauseJson(const Cause& cause) {
  return {{"id", cause.id}, {"text", cause.text}, {"remedy", cause.remedy}};
}

// The platform answers from the real network: the console's own checks of
// this machine (its Kerberos ticket) are evidence of that network's answers.
bool LiveBackend() {
  const char* backend = std::getenv("VZ_PLATFORM_BACKEND");
  return backend != nullptr && std::strcmp(backend, "live") == 0;
}

// One run of a subcommand: the session, the exports it looks up, and the
// answer printed as JSON or as text.
class Run {
 public:
  Run(const GlobalOptions& g, const char* command, Asked asked = {})
      : g_(g), command_(command), session_(g), asked_(asked) {}

  // False when the library could not be loaded; Fail() then reports it.
  bool Open(bool longWalk) {
    code_ = session_.Open(longWalk, &error_);
    return code_ == kExitTrue;
  }
  // Null when missing; the first missing export is what Fail() reports.
  template <typename Fn>
  Fn Export(int ordinal) {
    Fn fn = session_.Lib().Export<Fn>(ordinal, &error_);
    if (fn == nullptr) code_ = kExitLoad;
    return fn;
  }
  int Fail() const { return Problem(g_, command_, code_, error_); }
  // The failure records of the call, for its explanation.
  const std::vector<LogRecord>& Evidence() const { return session_.Evidence(); }
  // What the call asked and as whom; whether the program's own identity
  // holds a ticket is looked at once, when a failure needs it.
  const Asked& Asking() {
    if (asked_.ownIdentity && !ticketLooked_ && LiveBackend()) asked_.ticket = HoldsTicket();
    ticketLooked_ = true;
    return asked_;
  }
  std::optional<Cause> FoundCause() { return FindCause(Evidence(), Asking()); }

  // The status, and for a failure its cause: the one the records name, else
  // the status's meaning.
  Json Status(bool ok, VEREROZ_STATUS status) {
    if (ok && status == kStatusNotWritten) return nullptr;
    Json s;
    s["code"] = status == kStatusNotWritten ? Json(nullptr) : Json(status);
    s["name"] = status == kStatusNotWritten ? Json(nullptr) : Json(StatusName(status));
    if (!ok || status != VEREROZ_SUCCESS)
      s["cause"] = CauseJson(CauseOrUnknown(Evidence(), Asking(), DescribeStatus(status).meaning));
    return s;
  }
  // The same for an export that answers only true or false: null for true.
  Json Outcome(bool ok, const std::string& why) {
    if (ok) return nullptr;
    Json s;
    s["cause"] = CauseJson(CauseOrUnknown(Evidence(), Asking(), why));
    return s;
  }

  // A document that starts with the command's name.
  Json Doc() const {
    Json doc;
    doc["command"] = command_;
    return doc;
  }
  // The same for a directory command: what it asked about, and its status.
  Json Doc(const std::string& target, bool ok, VEREROZ_STATUS status) {
    Json doc = Doc();
    doc["target"] = target;
    doc["result"] = ok;
    doc["status"] = Status(ok, status);
    return doc;
  }
  // The document for --json, else the person's text; the progress line is
  // wiped first, after every list has been given back. A platform that
  // served no network is the person's mistake to mend (a description it
  // refused, a backend it lacks), not the library's answer.
  template <typename ShowText>
  int Answer(bool ok, const Json& doc, ShowText showText) {
    session_.Quiet();
    std::string refusal = session_.Refusal();
    if (!refusal.empty()) return Problem(g_, command_, kExitUsage, refusal);
    if (g_.json)
      Print(Dump(doc));
    else
      showText();
    return ok ? kExitTrue : kExitFalse;
  }

 private:
  const GlobalOptions& g_;
  const char* command_;
  Session session_;
  std::string error_;
  int code_ = kExitTrue;
  Asked asked_;
  bool ticketLooked_ = false;
};

// The graph as the picture asks: DOT as written, SVG through Graphviz.
// Answers false after a message when the SVG could not be made.
bool ShowGraph(const Picture& picture, const std::string& dot) {
  if (picture.format == "dot") {
    Print(dot);
    return true;
  }
  std::string svg, error;
  if (!RenderSvg(dot, &svg, &error)) {
    Print("vereroz: " + error + "\n", stderr);
    return false;
  }
  Print(svg);
  return true;
}

// An export that answers only true or false.
void AnsweredFalse(const std::string& exportName, const std::string& why, Run& run) {
  Print("vereroz: " + exportName + " answered false: " + why +
            "; run again with --trace to see the library's records\n" +
            CauseLines(run.Evidence(), run.Asking()),
        stderr);
}

// An export that answers a status with its false.
void Unanswered(const std::string& what, VEREROZ_STATUS status, Run& run,
                const std::string& note = "") {
  Print("vereroz: " + what + ": " + ExplainStatus(status, run.Evidence(), run.Asking()) + note,
        stderr);
}

// The library answers an unknown domain, an unreachable browse service and a
// domain without servers alike, with true and an empty list.
std::string EmptyServersNote(const std::string& domain) {
  return "An empty list may also mean that no domain or workgroup named " + domain +
         " exists, or that its browse service did not answer: the library answers all three "
         "alike. To tell them apart, see whether `vereroz domains` lists " +
         domain + ", and run `vereroz --trace servers " + domain +
         "` for the library's and the platform's records of the call.";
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

void TrustNodes(const DOMAINTRUSTINFO_LIST* n, std::vector<TreeNode>* tree, Json* json) {
  for (; n != nullptr; n = n->pNext) {
    std::string netbios = Utf16ToUtf8(n->NetbiosDomainName);
    std::string dns = n->DnsDomainName != nullptr ? Utf16ToUtf8(n->DnsDomainName) : "";
    TreeNode t;
    t.label = dns.empty() ? netbios : dns + " (" + netbios + ")";
    std::vector<std::string> words = TrustFlagWords(n->Flags);
    std::vector<std::string> kinds =
        TrustKinds(n->Flags, n->TrustType, n->TrustAttributes, n->DnsDomainName != nullptr);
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
    j["trustType"] = n->TrustType;
    j["trustAttributes"] = n->TrustAttributes;
    j["kinds"] = kinds;
    j["index"] = n->dwIndex;
    j["parentIndex"] = n->ParentIndex;
    Json kids = Json::array();
    TrustNodes(n->pChildList, &t.children, &kids);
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

}  // namespace

int RunDomains(const GlobalOptions& g, bool walk) {
  Run run(g, "domains", {Asked::kNeighbourhood, true});
  if (!run.Open(walk)) return run.Fail();
  auto enumDomains = walk ? nullptr : run.Export<EnumDomainsFn>(kEnumDomains);
  auto newEnum = walk ? run.Export<NewEnumDomainsFn>(kNewEnumDomains) : nullptr;
  auto release = run.Export<FreeNetResourcesFn>(kFreeNetResources);
  if ((enumDomains == nullptr && newEnum == nullptr) || release == nullptr) return run.Fail();

  NETNAME_LIST* head = nullptr;
  bool ok = walk ? newEnum(nullptr, &head, 0) != 0 : enumDomains(&head) != 0;
  Json names = Json::array();
  std::string text = NamesOf(head, &names);
  if (head != nullptr) release(head);

  const char* why = "the network provider could not list the domains";
  Json doc = run.Doc();
  doc["walk"] = walk;
  doc["result"] = ok;
  doc["domains"] = names;
  doc["status"] = run.Outcome(ok, why);
  return run.Answer(ok, doc, [&] {
    Print(text.empty() && ok ? "(no domains or workgroups)\n" : text);
    if (!ok) AnsweredFalse(walk ? "NewEnumDomains" : "EnumDomains", why, run);
  });
}

int RunServers(const GlobalOptions& g, const std::string& domain) {
  Run run(g, "servers", {Asked::kNeighbourhood, true});
  if (!run.Open(false)) return run.Fail();
  auto enumServers = run.Export<EnumServersFn>(kEnumServers);
  auto release = run.Export<FreeNetResourcesFn>(kFreeNetResources);
  if (enumServers == nullptr || release == nullptr) return run.Fail();

  WStr wdomain = Utf8ToUtf16(domain);
  NETNAME_LIST* head = nullptr;
  bool ok = enumServers(wdomain.c_str(), &head) != 0;
  Json names = Json::array();
  std::string text = NamesOf(head, &names);
  if (head != nullptr) release(head);

  const char* why = "the list of servers could not be made";
  bool empty = ok && names.empty();
  Json doc = run.Doc();
  doc["domain"] = domain;
  doc["result"] = ok;
  doc["servers"] = names;
  doc["status"] = run.Outcome(ok, why);
  doc["note"] = empty ? Json(EmptyServersNote(domain)) : Json(nullptr);
  return run.Answer(ok, doc, [&] {
    Print(empty ? "(no servers in " + domain + ")\n" : text);
    if (empty) Print("  " + EmptyServersNote(domain) + "\n", stderr);
    if (!ok) AnsweredFalse("EnumServers", why, run);
  });
}

int RunShareCheck(const GlobalOptions& g, const std::string& remote, const std::string& connection,
                  Credentials& creds) {
  // Without a user and a password the platform connects as this program's
  // own identity.
  Run run(g, "share-check", {Asked::kShare, !creds.userGiven && creds.password.Units() == nullptr});
  if (!run.Open(false)) return run.Fail();
  auto connect = run.Export<ConnectToSharedResourceFn>(kConnectToSharedResource);
  if (connect == nullptr) return run.Fail();

  std::string cancel = connection.empty() ? remote : connection;
  WStr wremote = Utf8ToUtf16(remote);
  WStr wcancel = Utf8ToUtf16(cancel);
  WStr wuser = Utf8ToUtf16(creds.user);
  int32_t value = connect(wcancel.c_str(), creds.userGiven ? wuser.c_str() : nullptr,
                          creds.password.Units(), wremote.c_str());
  creds.password.Clear();
  bool ok = value == 1;
  const char* why = "The share did not accept the credentials, or could not be reached.";
  uint32_t code = 0;
  bool coded = !ok && FirstCode(run.Evidence(), &code);

  Json doc = run.Doc();
  doc["remote"] = remote;
  doc["connection"] = cancel;
  doc["user"] = creds.userGiven ? Json(creds.user) : Json(nullptr);
  doc["result"] = ok;
  doc["value"] = value;
  doc["code"] = coded ? Json(code) : Json(nullptr);
  doc["status"] = run.Outcome(ok, why);
  return run.Answer(ok, doc, [&] {
    std::string who = creds.userGiven ? " as " + creds.user : " as the current user";
    if (ok) {
      Print(remote + ": the connection was made" + who + "; cancelled " + cancel + " afterwards\n");
      return;
    }
    // The headline says what happened: only a share that answered refused.
    auto cause = run.FoundCause();
    std::string id = cause ? cause->id : "";
    std::string headline = "the connection was refused" + who;
    if (id == "unreachable" || id == "name-unresolved" || id == "service-unavailable")
      headline = "the server could not be reached";
    else if (id == "no-such-object")
      headline = "the server has no share of that name";
    std::string codeLine =
        coded ? "the platform answered code " + std::to_string(code) + "; " : std::string();
    Print(remote + ": " + headline + "\n" +
          (cause ? "  " + cause->text + "\n  Remedy: " + cause->remedy + "\n"
                 : std::string("  ") + why + "\n") +
          "  (" + codeLine + "--trace shows the platform's records)\n");
  });
}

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
    TrustNodes(head, &tree, &roots);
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
  static const char* const kUnreached[] = {"unreachable", "no-such-domain", "name-unresolved"};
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
          ExplainStatus(status, run.Evidence(), run.Asking()) + NotTried(status, run));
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

  Json doc = run.Doc(target, ok, status);
  doc["computers"] = list;
  return run.Answer(ok, doc, [&] {
    if (!ok)
      Unanswered("no computers listed for " + target, status, run);
    else if (rows.empty())
      Print("(no computers directly beneath " + target + ")\n");
    else
      Print(DrawTable({"COMPUTER", "ADDRESS"}, rows));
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
