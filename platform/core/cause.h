// A failure whose cause the platform knows, stated once where it is known:
// one record of module "vzplatform", label "Cause", whose message is
// "ID (SERVICE): TEXT". The id is stable (callers branch on it, never on the
// text); the service is what was being spoken to ("ldap", "kerberos", "smb",
// "browse", "resolver", ...); the text says it for a person and names what
// was seen (the server, the account, the KDC).
#pragma once

#include <string>

namespace vzplat {

inline constexpr const char* kCauseLabel = "Cause";

// The ids the platform states. A new cause is added here and to the
// console's table of causes.
namespace cause {
inline constexpr const char* kNoTicket = "no-ticket";
inline constexpr const char* kTicketExpired = "ticket-expired";
inline constexpr const char* kKdcUnreachable = "kdc-unreachable";
inline constexpr const char* kUntrustedCertificate = "untrusted-certificate";
inline constexpr const char* kShareRefused = "share-refused";
inline constexpr const char* kNameUnresolved = "name-unresolved";
inline constexpr const char* kAnonymousRefused = "anonymous-refused";
inline constexpr const char* kGuestOffered = "guest-offered";
inline constexpr const char* kAccountLocked = "account-locked";
inline constexpr const char* kNoBrowseAnswer = "no-browse-answer";
inline constexpr const char* kBrowseRefused = "browse-refused";
inline constexpr const char* kTrustNeedsTicket = "trust-needs-ticket";
inline constexpr const char* kNoSuchConnection = "no-such-connection";
inline constexpr const char* kNoSuchDomain = "no-such-domain";
inline constexpr const char* kModuleMissing = "module-missing";
}  // namespace cause

// Writes the record (level warning: the call's own failure says whether it
// failed). file is reduced to its base name.
void RecordCause(const char* id, const char* service, const std::string& text,
                 const char* file = __builtin_FILE(), int line = __builtin_LINE()) noexcept;

// While one lives, RecordCause writes nothing on its thread: a failure met
// only in asking a side question (the directory, to explain a refusal) is not
// the cause of the call that asked it.
class QuietCauses {
 public:
  QuietCauses() noexcept;
  ~QuietCauses();
  QuietCauses(const QuietCauses&) = delete;
  QuietCauses& operator=(const QuietCauses&) = delete;

 private:
  bool before_;
};

// The message of such a record, as RecordCause writes it.
std::string CauseMessage(const char* id, const char* service, const std::string& text);

}  // namespace vzplat
