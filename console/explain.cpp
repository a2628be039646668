#include "explain.h"

#include <cctype>
#include <cstdlib>
#include <cstring>

#include "render.h"
#include "vantrel.h"

namespace vzc {

namespace {

// The id is the short name that reaches the JSON output, so several texts may share one; text and
// remedy are for people. The pointers refer to string literals and stay valid for the whole run.
struct Reason {
  const char* id;
  const char* text;
  const char* remedy;
};

const Reason kNoTicket = {"no-ticket",
                          "No Kerberos ticket: the directory was asked as this program's own "
                          "identity, which holds no valid ticket.",
                          "Get one with kinit (kinit user@REALM), or point KRB5CCNAME at a cache "
                          "that holds one, and run again."};
const Reason kUntrusted = {
    "untrusted-certificate",
    "The directory server's certificate is not trusted, so no password was sent.",
    "Trust the authority that issued it (TLS_CACERT in ldap.conf, or LDAPTLS_CACERT), or bind with "
    "Kerberos "
    "after kinit."};
const Reason kUnverified = {"unverified-tls",
                            "This machine's LDAP configuration does not check server certificates, "
                            "so no password was sent.",
                            "Set TLS_REQCERT to demand (ldap.conf, or LDAPTLS_REQCERT), or bind "
                            "with Kerberos after kinit."};
const Reason kClockSkew = {
    "clock-skew",
    "Kerberos refused the log-on: this machine's clock and the domain's differ too much.",
    "Set the clock right (the domain's controllers keep the time) and run again."};

const Reason kKdcUnreachable = {
    "kdc-unreachable",
    "No Kerberos KDC of the domain answered the log-on (none was found, or its controllers did not "
    "answer).",
    "Check that a domain controller answers, this machine's DNS (the domain's _kerberos._tcp "
    "records) and the realm's KDCs in krb5.conf."};
const Reason kDcUnreachable = {"unreachable",
                               "The domain's directory server could not be contacted.",
                               "Check that a domain controller answers (LDAP, port 389) and this "
                               "machine's DNS (the domain's _ldap._tcp records)."};
const Reason kNameUnresolved = {
    "name-unresolved", "The name does not resolve: this machine's DNS knows no host of that name.",
    "Check the name's spelling and this machine's DNS."};
const Reason kShareRefused = {
    "share-refused", "The server took the log-on, but the share does not admit this account.",
    "Use an account the share admits, or have its owner grant this one access."};
const Reason kNoTicketShare = {
    "no-ticket",
    "No Kerberos ticket: the share was asked as this program's own identity (no -u), which holds "
    "no valid ticket.",
    "Get one with kinit (kinit user@REALM), or give the account with -u and a password."};
const Reason kNoLogonServer = {
    "unreachable",
    "No log-on server answered for this program's own identity, although it holds a ticket.",
    "Check that a domain controller answers, or give the account with -u and a password."};
const Reason kOwnTicketRefused = {
    "no-ticket",
    "No valid Kerberos ticket: the request was made as this program's own identity, which holds "
    "none (or only an expired one), and was refused.",
    "Get one with kinit (kinit user@REALM), or point KRB5CCNAME at a cache that holds one, and run "
    "again."};
const Reason kOwnIdentityRefused = {
    "access-denied",
    "The directory refused the request made as this program's own identity: it holds no valid "
    "Kerberos ticket, or its account may not read the object.",
    "Run klist: without a valid ticket get one with kinit; with one, use an account that may read "
    "the object."};

// Texts of the platform's extended error and the cause each names.
struct TextReason {
  // Only the record's text is lowered before the search, so a capital letter in a fragment would
  // never match. An empty fragment would match every text.
  const char* fragment;  // lower case
  const Reason* reason;
};
const TextReason kTexts[] = {
    {"no kerberos credentials", &kNoTicket},
    {"no credentials were supplied", &kNoTicket},
    {"credentials cache", &kNoTicket},
    {"ticket expired", &kNoTicket},
    {"certificate is not trusted", &kUntrusted},
    {"certificate verify failed", &kUntrusted},
    {"cert untrusted", &kUntrusted},
    {"does not verify server certificates", &kUnverified},
    {"clock skew", &kClockSkew},
    {"cannot contact any kdc", &kKdcUnreachable},
    {"cannot find kdc", &kKdcUnreachable},
    {"cannot resolve network address for kdc", &kKdcUnreachable},
    {"can't contact ldap server", &kDcUnreachable},
    {"name or service not known", &kNameUnresolved},
    {"could not resolve", &kNameUnresolved},
};

// Win32 codes and the cause each names.
struct CodeReason {
  uint32_t code;
  Reason reason;
};
const CodeReason kCodes[] = {
    {1326,
     {"bad-password",
      "The user name or the password was refused (unknown user, or wrong password).",
      "Check the password, and give the user as user@domain."}},
    {1323, {"bad-password", "The password was refused.", "Check the password."}},
    {86, {"bad-password", "The password was refused.", "Check the password."}},
    {1331,
     {"account-disabled", "The account is disabled.",
      "Have an administrator of the domain enable it, or use another account."}},
    {1909,
     {"account-locked", "The account is locked out after too many failed log-ons.",
      "Wait until the lockout ends, or have an administrator unlock it."}},
    {1330,
     {"password-expired", "The account's password has expired.",
      "Set a new password (kpasswd, or at a log-on) and run again."}},
    {1907,
     {"password-must-change", "The account's password must be changed before it is used.",
      "Set a new password (kpasswd, or at a log-on) and run again."}},
    {1793,
     {"account-expired", "The account has expired.",
      "Have an administrator of the domain extend it."}},
    {1327,
     {"account-restricted", "The account's restrictions refuse this log-on.",
      "Ask an administrator which restriction applies."}},
    {1328,
     {"logon-hours", "The account may not log on at this time of day.",
      "Try within its log-on hours."}},
    {1329,
     {"workstation", "The account may not log on from this computer.",
      "Use a computer it may log on from, or another account."}},
    {1385,
     {"logon-type",
      "The account may not log on interactively on this computer, so which account the password "
      "opened cannot be confirmed.",
      "Grant it the right to log on locally, or use another administrator."}},
    {2221,
     {"no-such-account", "The domain holds no account of that name.",
      "Check the user name (user@domain)."}},
    {5,
     {"access-denied", "The directory refused the request for this account.",
      "Use an account that may read the object."}},
    {8344,
     {"access-denied", "The directory refused the request for this account.",
      "Use an account that may read the object."}},
    {8240,
     {"no-such-object", "The directory holds no object at that path.",
      "Check the distinguished name (the containers subcommand lists the paths)."}},
    {67, {"no-such-object", "The server has no share of that name.", "Check the share's name."}},
    {3,
     {"no-such-path", "The share has no folder at that path.",
      "Check the path beneath the share (a folder of it, each part its name)."}},
    {267,
     {"no-such-path", "The path beneath the share names a file, not a folder.",
      "Give a folder beneath the share."}},
    {8250,
     {"unreachable", "The domain's directory server could not be reached.",
      "Check the name, this machine's DNS (the domain's _ldap._tcp records) and that a controller "
      "answers."}},
    {1355,
     {"no-such-domain", "No domain of that name was found, or none of its controllers answered.",
      "Check the name and this machine's DNS (the domain's _ldap._tcp records)."}},
    {1311,
     {"unreachable",
      "No domain controller answered for this computer's domain: the computer is in no domain, "
      "or this platform offers no such service.",
      "Run on a member of the domain whose controllers answer, or give a described network with "
      "--network."}},
    {53,
     {"unreachable", "The server could not be reached.",
      "Check its name and that it answers on the network."}},
    {1722,
     {"unreachable", "The server could not be reached.",
      "Check its name and that it answers on the network."}},
    {2351,
     {"unreachable", "The server could not be reached.",
      "Check its name and that it answers on the network."}},
    {1222,
     {"service-unavailable",
      "The network service is not available on this machine (no network provider answers).",
      "Run on a machine of the network, or give a described network with --network."}},
    {6118,
     {"service-unavailable", "No browse service answers on this network.",
      "Run on a machine of the network, or give a described network with --network."}},
    {50,
     {"service-unavailable", "The service is not available on this platform.",
      "Run on a machine that offers it, or give a described network with --network."}},
    {120,
     {"service-unavailable", "The service is not available on this platform.",
      "Run on a machine that offers it, or give a described network with --network."}},
};

// Causes the platform states in a record of its own ("ID (SERVICE): TEXT"):
// the record's text names what was seen; the remedy is the console's.
const Reason kStated[] = {
    kNoTicket,
    {"ticket-expired", "The Kerberos ticket of this program's identity has expired.",
     "Get a new one with kinit (kinit user@REALM) and run again."},
    kKdcUnreachable,
    kUntrusted,
    kShareRefused,
    kNameUnresolved,
    {"anonymous-refused",
     "The server refuses anonymous requests, and the request was made without a log-on.",
     "Get a ticket with kinit (kinit user@REALM), or give an account, and run again."},
    {"guest-offered",
     "The server offered a guest session: the account is unknown to it, so the credentials were "
     "not accepted.",
     "Check the user name (an account the server knows) and the password."},
    {"account-locked", "The account may be locked out after too many failed log-ons.",
     "Run kinit user@REALM: a locked-out account is refused there (\"credentials have been "
     "revoked\"); wait until the lockout ends, or have an administrator unlock it."},
    {"no-browse-answer", "No browse service answered on this network.",
     "Check that the workgroup's master browser answers (nmblookup -M WORKGROUP), or give a "
     "domain by its DNS name with a ticket (kinit user@REALM)."},
    {"browse-refused", "The browse service answered, but refused the request without a log-on.",
     "The platform browses anonymously: have the master browser's administrator allow anonymous "
     "listing (restrict anonymous = 0), or give a domain by its DNS name with a ticket."},
    {"no-such-domain", "No domain or workgroup of that name was found.",
     "Check the name: `vereroz domains` lists the workgroups a master browser knows and the "
     "domains of this computer's forest and trusts by their short names; a domain can also be "
     "given by its DNS name."},
    {"trust-needs-ticket",
     "The short name of a trusted domain needs a ticket: kinit, or give its DNS name.",
     "Get a ticket with kinit (kinit user@REALM), or give the trusted domain by its DNS name; only "
     "the trust records, read with a ticket, give its short name."},
    {"no-such-connection", "No connection of that name existed, so none was cancelled.",
     "Check the name (net use lists the connections)."},
    {"module-missing",
     "The library's Samba client module, which shares, servers and browsing need, could not be "
     "loaded.",
     "Install the Samba client libraries (libsmbclient) and the library's module beside it "
     "(vereroz-modules/samba.so next to libvereroz); the record names the file and the loader's "
     "error."},
};

const Reason* StatedReason(const std::string& id) {
  for (const Reason& r : kStated)
    if (id == r.id) return &r;
  return nullptr;
}

// The first cause the platform stated among the records. A cancel that found
// no connection never fails a call (a failed connection is cancelled too):
// the share check tells it apart.
std::optional<Cause> CauseStated(const std::vector<LogRecord>& records) {
  for (const LogRecord& r : records) {
    StatedCause stated;
    if (!StatedCauseOf(r, &stated) || stated.id == "no-such-connection") continue;
    const Reason* reason = StatedReason(stated.id);
    if (reason == nullptr) continue;  // an id this console does not know: the rest decide
    return Cause{reason->id, stated.text.empty() ? reason->text : stated.text, reason->remedy};
  }
  return std::nullopt;
}

std::string Lower(std::string s) {
  // The cast to unsigned char is needed because tolower is undefined for negative values, which
  // bytes above 127 are where char is signed.
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

bool Has(const std::string& s, const char* part) { return s.find(part) != std::string::npos; }

Cause Make(const Reason& r) { return {r.id, r.text, r.remedy}; }

// The decimal number that follows prefix in message; false when none.
bool NumberAfter(const std::string& message, const char* prefix, uint32_t* value) {
  // Looks only at the first place where the prefix occurs. With the prefix "(Error Code " the text
  // "(Error Code 53)" gives 53, as strtoul stops at the bracket.
  size_t at = message.find(prefix);
  if (at == std::string::npos) return false;
  const char* start = message.c_str() + at + std::char_traits<char>::length(prefix);
  char* end = nullptr;
  unsigned long v = std::strtoul(start, &end, 10);
  // No digits after the prefix. value is left untouched, so CodeOf can go on to its next form.
  if (end == start) return false;
  *value = static_cast<uint32_t>(v);
  return true;
}

// The Win32 code of an HRESULT of facility 7 (0x8007xxxx) in message.
bool Win32OfHresult(const std::string& message, uint32_t* code) {
  std::string low = Lower(message);
  size_t at = low.find("0x8007");
  // Four characters must follow the six of "0x8007"; a shorter tail is no full HRESULT.
  if (at == std::string::npos || at + 10 > low.size()) return false;
  char* end = nullptr;
  // For 0x8007052E the four digits are 052e, which is 1326, the code for a refused user name or
  // password.
  std::string digits = low.substr(at + 6, 4);
  unsigned long v = std::strtoul(digits.c_str(), &end, 16);
  // A character that isn't a hex digit stops strtoul early, and the value is then refused rather
  // than read in part.
  if (end != digits.c_str() + 4) return false;
  *code = static_cast<uint32_t>(v);
  return true;
}

// The Win32 code a failure record carries, in the forms the library writes.
bool CodeOf(const LogRecord& r, uint32_t* code) {
  return NumberAfter(r.message, "HRESULT_CODE = ", code) || Win32OfHresult(r.message, code) ||
         NumberAfter(r.message, "failed with ERR (", code) ||
         NumberAfter(r.message, "(Error Code ", code) || NumberAfter(r.message, "(Err -> ", code) ||
         (r.message.rfind("Error: ", 0) == 0 && NumberAfter(r.message, "Error: ", code));
}

// The pointer leads into the static table, so it stays valid and must not be freed. Null means
// that the code isn't listed, and callers then keep searching.
const Reason* ReasonOfCode(uint32_t code) {
  for (const CodeReason& c : kCodes)
    if (c.code == code) return &c.reason;
  return nullptr;
}

// What a code means where it was answered: a share's refusal is not the
// directory's, and a log-on or the program's own identity that finds no
// server names the missing ticket or KDC.
const Reason* ReasonOfCode(uint32_t code, const Asked& asked, const LogRecord& where) {
  bool refused = code == 5 || code == 8344;
  if (refused && asked.kind == Asked::kShare) return &kShareRefused;
  if (refused && asked.ownIdentity && asked.ticket == 0) return &kOwnTicketRefused;
  if (refused && asked.ownIdentity && asked.ticket < 0) return &kOwnIdentityRefused;
  if (code == 1311 && (asked.kind == Asked::kValidate || where.label == "Imporsonate"))
    return &kKdcUnreachable;
  if (code == 1311 && asked.kind == Asked::kShare && asked.ownIdentity)
    return asked.ticket == 1 ? &kNoLogonServer : &kNoTicketShare;
  return ReasonOfCode(code);
}

// The error text of an extended-error record; empty for other records.
std::string ExtendedText(const std::string& message) {
  size_t at = message.find("Error Text: ");
  // Both markers must be present, so an ordinary message that happens to contain "Error Text: "
  // isn't taken for an extended error.
  if (at == std::string::npos || !Has(message, "Extended Error Code: ")) return std::string();
  // Skips the 12 characters of "Error Text: ". The text then runs to the next carriage return, or
  // to the end of the message if there is none.
  at += 12;
  size_t end = message.find('\r', at);
  return message.substr(at, end == std::string::npos ? std::string::npos : end - at);
}

// The network provider's error texts of a record of the neighbourhood:
// "ErrorBuf (TEXT), MsgBuff (...)" and "(Err -> TEXT) (Des -> TEXT)".
std::vector<std::string> ProviderTexts(const std::string& message) {
  std::vector<std::string> texts;
  auto between = [&](const char* open, const char* close) {
    size_t at = message.find(open);
    if (at == std::string::npos) return;
    at += std::char_traits<char>::length(open);
    size_t end = message.find(close, at);
    texts.push_back(message.substr(at, end == std::string::npos ? std::string::npos : end - at));
  };
  between("ErrorBuf (", "), MsgBuff (");
  between("MsgBuff (", ")");
  between("(Err -> ", ") (Des -> ");
  between("(Des -> ", ")");
  return texts;
}

// "Clock skew too great" is lowered, contains "clock skew" and gives the clock-skew cause. An
// empty text, which ExtendedText returns for other records, matches nothing.
std::optional<Cause> CauseOfText(const std::string& text) {
  std::string low = Lower(text);
  for (const TextReason& t : kTexts)
    if (Has(low, t.fragment)) return Make(*t.reason);
  return std::nullopt;
}

// The ids of the validation's own verdicts, and of the console's own causes.
const char* const kVerdictIds[] = {"other-account",  "logon-failed",      "account-unconfirmed",
                                   "user-name-form", "not-administrator", "service-unavailable"};

// The validation's own verdicts on the account.
std::optional<Cause> CauseOfVerdict(const std::vector<LogRecord>& records, const LogRecord& r,
                                    const Asked& asked) {
  const std::string& m = r.message;
  // "USER logged on as DOMAIN\\NAME, not as the account ACCOUNT of DOMAIN"
  size_t at = m.find(" logged on as "), not_as = m.find(", not as the account ");
  if (at != std::string::npos && not_as != std::string::npos && at < not_as) {
    std::string who = m.substr(at + 14, not_as - at - 14);
    std::string meant = m.substr(not_as + 21);
    size_t of = meant.rfind(" of ");
    std::string domain = of == std::string::npos ? "the domain" : meant.substr(of + 4);
    return Cause{"other-account",
                 "The password opened " + who + ", not the account " + meant +
                     " that the user name gives: an account of another domain, or another account, "
                     "is never taken "
                     "for an administrator of " +
                     domain + ".",
                 "Give an administrator of " + domain + " itself."};
  }
  if (Has(m, "is not confirmed as an account of") && Has(m, "the log-on failed")) {
    // The log-on's own refusal says why.
    for (const LogRecord& e : records) {
      uint32_t code = 0;
      if (e.label == "Imporsonate" && CodeOf(e, &code))
        if (const Reason* reason = ReasonOfCode(code, asked, e)) return Make(*reason);
    }
    return Cause{"logon-failed",
                 "The account could not log on here, so which account the password opened cannot "
                 "be confirmed.",
                 "Run again with --trace to see the log-on's error value."};
  }
  size_t unknown = m.find(": the short name of ");
  if (Has(m, "is not confirmed as an account of") && unknown != std::string::npos) {
    std::string domain = m.substr(unknown + 20);
    size_t tail = domain.find(" is not known");
    if (tail != std::string::npos) domain.resize(tail);
    return Cause{"account-unconfirmed",
                 "Only the short-name form of the account that logged on could be read, and no "
                 "trust record gives the short name of " +
                     domain + ", so the account is not confirmed as one of " + domain + ".",
                 "Give the domain by its short name, or run where the platform reads the "
                 "account's DNS form."};
  }
  if (Has(m, "is not confirmed as an account of"))
    return Cause{"account-unconfirmed", "The platform could not tell which account logged on.",
                 "Check that a domain controller answers, and run again with --trace."};
  if (Has(m, "@ is not persent"))
    return Cause{"user-name-form", "The user name lacks a domain: it must be given as user@domain.",
                 "Give the user as user@domain (the DOMAIN\\user form is not taken)."};
  if (Has(m, "WNetGetProviderNameW Failed"))
    return Cause{"service-unavailable", "No Windows network provider answers on this machine.",
                 "Run on a machine of the network, or give a described network with --network."};
  if (Has(m, " is not an Administrator"))
    return Cause{"not-administrator",
                 "The account exists and accepted its password, but it is not an administrator of "
                 "the domain.",
                 "Use a member of the domain's administrators (Domain Admins, or Administrators)."};
  return std::nullopt;
}

}  // namespace

bool StatedCauseOf(const LogRecord& r, StatedCause* out) {
  if (r.module != "vzplatform" || r.label != "Cause") return false;
  size_t open = r.message.find(" ("), close = r.message.find("): ");
  if (open == std::string::npos || close == std::string::npos || close < open) return false;
  out->id = r.message.substr(0, open);
  out->service = r.message.substr(open + 2, close - open - 2);
  out->text = r.message.substr(close + 3);
  return !out->id.empty();
}

std::vector<std::string> CauseIds() {
  std::vector<std::string> ids;
  auto add = [&](const char* id) {
    for (const std::string& known : ids)
      if (known == id) return;
    ids.push_back(id);
  };
  for (const Reason& r : kStated) add(r.id);
  for (const TextReason& t : kTexts) add(t.reason->id);
  for (const CodeReason& c : kCodes) add(c.reason.id);
  for (const Reason* r :
       {&kShareRefused, &kNoTicketShare, &kNoLogonServer, &kOwnTicketRefused, &kOwnIdentityRefused})
    add(r->id);
  for (const char* id : kVerdictIds) add(id);
  add("unknown");
  add("usage");
  return ids;
}

bool KeepsEvidence(uint32_t level, const char* module, const char* label, const char* message) {
  if (level == VANTREL_LEVEL_ERROR) return true;
  if (module != nullptr && label != nullptr && std::strcmp(module, "vzplatform") == 0 &&
      (std::strcmp(label, "Cause") == 0 || std::strcmp(label, "TrustKind") == 0))
    return true;
  if (message == nullptr) return false;
  std::string m = message;
  return m.rfind("Error: ", 0) == 0 || Has(m, " is not an Administrator");
}

std::vector<Cause> StatedCauses(const std::vector<LogRecord>& records, const std::string& service) {
  std::vector<Cause> out;
  for (const LogRecord& r : records) {
    StatedCause stated;
    if (!StatedCauseOf(r, &stated) || (!service.empty() && stated.service != service)) continue;
    if (const Reason* reason = StatedReason(stated.id))
      out.push_back({reason->id, stated.text.empty() ? reason->text : stated.text, reason->remedy});
  }
  return out;
}

std::optional<Cause> FindCause(const std::vector<LogRecord>& records, const Asked& asked) {
  // A cause the platform stated is known, not guessed; then the platform's
  // extended error (the directory's, or the network provider's), then the
  // library's verdict on the account, then the first code a failure gives.
  if (auto c = CauseStated(records)) return c;
  for (const LogRecord& r : records) {
    if (auto c = CauseOfText(ExtendedText(r.message))) return c;
    for (const std::string& text : ProviderTexts(r.message))
      if (auto c = CauseOfText(text)) return c;
  }
  for (const LogRecord& r : records)
    if (auto c = CauseOfVerdict(records, r, asked)) return c;
  for (const LogRecord& r : records) {
    uint32_t code = 0;
    if (!CodeOf(r, &code)) continue;
    if (const Reason* reason = ReasonOfCode(code, asked, r)) return Make(*reason);
  }
  return std::nullopt;
}

Cause CauseOrUnknown(const std::vector<LogRecord>& records, const Asked& asked,
                     const std::string& meaning) {
  if (auto cause = FindCause(records, asked)) return *cause;
  return {"unknown", meaning, "Run again with --trace to see the library's records."};
}

bool FirstCode(const std::vector<LogRecord>& records, uint32_t* code) {
  for (const LogRecord& r : records)
    if (CodeOf(r, code)) return true;
  return false;
}

std::string CauseLines(const std::vector<LogRecord>& records, const Asked& asked) {
  auto cause = FindCause(records, asked);
  if (!cause) return std::string();
  return "  " + cause->text + "\n  Remedy: " + cause->remedy + "\n";
}

std::string ExplainStatus(VEREROZ_STATUS status, const std::vector<LogRecord>& records,
                          const Asked& asked) {
  std::string lines = CauseLines(records, asked);
  if (lines.empty()) lines = std::string("  ") + DescribeStatus(status).meaning + "\n";
  return StatusName(status) + "\n" + lines;
}

}  // namespace vzc
