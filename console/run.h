// One run of a subcommand, and what every subcommand shows the same way:
// the session, the exports it looks up, the answer as JSON or as text, a
// failure and its cause.
#pragma once

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "commands.h"
#include "explain.h"
#include "programs.h"
#include "render.h"
#include "session.h"

namespace vzc {

void Print(const std::string& s, std::FILE* to = stdout);
std::string Dump(const Json& doc);
// A run that could not ask the library, or whose call failed outright.
int Problem(const GlobalOptions& g, const char* command, int code, const std::string& message);
Json CauseJson(const Cause& cause);
// The platform answers from the real network: the console's own checks of
// this machine (its Kerberos ticket) are evidence of that network's answers.
bool LiveBackend();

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
  const UnresolvedNames& Unresolved() const { return session_.Unresolved(); }
  Session& Own() { return session_; }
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
bool ShowGraph(const Picture& picture, const std::string& dot);
// An export that answers only true or false.
void AnsweredFalse(const std::string& exportName, const std::string& why, Run& run);
// An export that answers a status with its false.
void Unanswered(const std::string& what, VEREROZ_STATUS status, Run& run,
                const std::string& note = "");

}  // namespace vzc
