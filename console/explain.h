// Why a call failed, in words a person can act on: the cause the library's
// records show (its bind and log-on codes, the platform's extended error,
// its verdicts on an account) and the remedy.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "vereroz.h"

namespace vzc {

// One record of the event log, as kept for the explanation.
struct LogRecord {
  uint32_t level;
  std::string label;
  std::string message;
  std::string module;  // "vzplatform" for the platform's own records
};

struct Cause {
  const char* id;      // "no-ticket", "bad-password", ... (docs/console.md lists them)
  std::string text;    // what happened, one sentence
  std::string remedy;  // what to do about it
};

// What a call asked, and as whom: one code names another cause in each.
struct Asked {
  enum Kind { kDirectory, kValidate, kShare, kForest, kNeighbourhood } kind = kDirectory;
  bool ownIdentity = false;  // asked as this program's own identity (its Kerberos ticket)
  int ticket = -1;           // that identity's ticket: 1 held, 0 none or expired, -1 not known
};

// The most telling cause the records of one failed call name, if any.
std::optional<Cause> FindCause(const std::vector<LogRecord>& records, const Asked& asked = {});

// The causes the platform stated about one service ("browse", "ldap", ...),
// in the order stated; an empty service takes every stated cause.
std::vector<Cause> StatedCauses(const std::vector<LogRecord>& records,
                                const std::string& service = std::string());

// The cause for a document: the one the records name, else one that says
// that they name none, with meaning as its text.
Cause CauseOrUnknown(const std::vector<LogRecord>& records, const Asked& asked,
                     const std::string& meaning);

// The first Win32 code the failure records carry; false when none does.
bool FirstCode(const std::vector<LogRecord>& records, uint32_t* code);

// Whether a record may carry a cause: the platform's statements of a cause,
// the failures and the error values the library writes beside them; and the
// platform's statements of a trust's kind, which the forest's answer reads.
bool KeepsEvidence(uint32_t level, const char* module, const char* label, const char* message);

// A cause the platform stated: its record's id, service and text; false for
// any other record.
struct StatedCause {
  std::string id, service, text;
};
bool StatedCauseOf(const LogRecord& r, StatedCause* out);

// The ids of every cause the console explains, in its table's order.
std::vector<std::string> CauseIds();

// The status's name, then the cause and remedy, or the status's meaning when
// the records name no cause; two-space indented lines for a person.
std::string ExplainStatus(VEREROZ_STATUS status, const std::vector<LogRecord>& records,
                          const Asked& asked = {});

// The cause and remedy as indented lines; empty when none is known.
std::string CauseLines(const std::vector<LogRecord>& records, const Asked& asked = {});

}  // namespace vzc
