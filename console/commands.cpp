// The neighbourhood's subcommands: domains, servers and the share check.
#include "commands.h"

#include <cstdio>
#include <optional>
#include <vector>

#include "explain.h"
#include "nlohmann/json.hpp"
#include "programs.h"
#include "render.h"
#include "run.h"
#include "text.h"

namespace vzc {

namespace {

// The library answers an unknown domain, an unreachable browse service and a
// domain without servers alike, with true and an empty list: the platform's
// stated cause tells them apart where it knows it.
std::string EmptyServersNote(const std::string& domain, const std::optional<Cause>& cause) {
  if (cause) return cause->text + ". Remedy: " + cause->remedy;
  return "An empty list may also mean that no domain or workgroup named " + domain +
         " exists, or that its browse service did not answer, and the platform stated no cause. "
         "`vereroz domains` lists workgroups and domains by their short names (a domain can also "
         "be given by its DNS name); run `vereroz --trace servers " +
         domain + "` for the library's and the platform's records of the call.";
}

// What the browse service stated while the domains were listed: a listing
// that came from the directory instead says so.
std::optional<Cause> BrowseNote(const std::vector<LogRecord>& records) {
  std::vector<Cause> stated = StatedCauses(records, "browse");
  if (stated.empty()) return std::nullopt;
  return stated.front();
}

// Builds the text and the JSON array in one pass and copies each name, so the caller may free the
// native list as soon as this returns. A null head gives empty text and leaves the array as it
// was.
std::string NamesOf(const NETNAME_LIST* head, Json* list) {
  std::string text;
  for (const NETNAME_LIST* n = head; n != nullptr; n = n->pNext) {
    std::string name = Utf16ToUtf8(n->wszName, VEREROZ_NAME_LENGTH);
    text += name + "\n";
    list->push_back(name);
  }
  return text;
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
  auto note = BrowseNote(run.Evidence());
  Json doc = run.Doc();
  doc["walk"] = walk;
  doc["result"] = ok;
  doc["domains"] = names;
  doc["status"] = run.Outcome(ok, why);
  doc["note"] = note ? Json(note->text) : Json(nullptr);
  doc["noteCause"] = note ? CauseJson(*note) : Json(nullptr);
  return run.Answer(ok, doc, [&] {
    Print(text.empty() && ok ? "(no domains or workgroups)\n" : text);
    if (note)
      Print("  Browse service: " + note->text + "\n  Remedy: " + note->remedy + "\n", stderr);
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
  auto cause = empty ? run.FoundCause() : std::nullopt;
  doc["note"] = empty ? Json(EmptyServersNote(domain, cause)) : Json(nullptr);
  doc["noteCause"] = cause ? CauseJson(*cause) : Json(nullptr);
  return run.Answer(ok, doc, [&] {
    Print(empty ? "(no servers in " + domain + ")\n" : text);
    if (empty && cause)
      Print("  " + cause->text + "\n  Remedy: " + cause->remedy + "\n", stderr);
    else if (empty)
      Print("  " + EmptyServersNote(domain, cause) + "\n", stderr);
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

  // The library does not look at its cancel's answer; the platform states
  // when no connection had that name. A failed check cancels a connection
  // it never made, so only a made one is said to be left.
  std::optional<Cause> notCancelled;
  if (ok)
    for (const Cause& stated : StatedCauses(run.Evidence(), "smb"))
      if (std::string(stated.id) == "no-such-connection") notCancelled = stated;

  Json doc = run.Doc();
  doc["remote"] = remote;
  doc["connection"] = cancel;
  doc["cancelled"] = ok && !notCancelled;
  doc["cancelCause"] = notCancelled ? CauseJson(*notCancelled) : Json(nullptr);
  doc["user"] = creds.userGiven ? Json(creds.user) : Json(nullptr);
  doc["result"] = ok;
  doc["value"] = value;
  doc["code"] = coded ? Json(code) : Json(nullptr);
  doc["status"] = run.Outcome(ok, why);
  return run.Answer(ok, doc, [&] {
    std::string who = creds.userGiven ? " as " + creds.user : " as the current user";
    if (ok && notCancelled) {
      Print(remote + ": the connection was made" + who + "; no connection named " + cancel +
            " existed, so none was cancelled\n");
      return;
    }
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
    else if (id == "no-such-path")
      headline = "the share has no folder at that path";
    std::string codeLine =
        coded ? "the platform answered code " + std::to_string(code) + "; " : std::string();
    Print(remote + ": " + headline + "\n" +
              (cause ? "  " + cause->text + "\n  Remedy: " + cause->remedy + "\n"
                     : std::string("  ") + why + "\n") +
              "  (" + codeLine + "--trace shows the platform's records)\n",
          stderr);
  });
}

}  // namespace vzc
