// A bound connection to a directory server, and how one is opened: the path
// named, the server located and connected (connect.cpp), bound with the
// caller's credentials or the thread's identity (bind.cpp), or taken from the
// kept ones (keep.cpp).
#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/state.h"
#include "live/krb/logon.h"
#include "live/ldap/errors.h"
#include "live/text.h"

typedef struct ldap LDAP;

namespace vzplat::live {

// The identity the calling thread runs as (none: the process's own tickets).
std::shared_ptr<Identity> ThreadIdentity();
void SetThreadIdentity(std::shared_ptr<Identity> identity);

// Where an ADsPath points.
struct DirectoryPath {
  std::string server;  // as written in the path (host, host:port or domain); may be empty
  std::string dn;      // empty: the naming context of the server
};
bool ParsePath(LPCWSTR path, DirectoryPath* out);

// One directory entry as the objects need it.
struct DirEntry {
  std::string dn;
  std::string name;
  std::string cls;   // the most specific class: the last objectClass value
  std::string guid;  // objectGUID, 16 bytes
};

// One bound connection, shared by the objects read through it. A session
// that may be kept hands its connection back to the pool of idle ones when
// the last object lets it go, unless an operation on it failed.
class Session {
 public:
  ~Session();
  LDAP* ld = nullptr;
  std::string keepKey;               // (server, identity) for the pool; empty: never kept
  bool asProcess = true;             // bound with the process's own tickets
  std::weak_ptr<Identity> identity;  // else the impersonated identity bound with
  bool reused = false;               // taken from the pool (a failure may be its staleness)
  bool broken = false;               // an operation failed: the connection is not kept
  int unread = 0;                    // requests sent ahead whose answers are not read yet
  std::mutex mutex;                  // one operation at a time on the connection
  std::string server;                // the server part of the binding path
  std::string host;                  // the host actually contacted (by name)
  std::string address;               // the address connected to, when the path named one
  int port = 389;
  std::string dnsHostName;    // the server's own name, from its root entry
  std::string namingContext;  // the server's default naming context
  int roundTrips = 0;         // LDAP requests sent (rootDSE, bind, searches)

  // A walk beneath the bound object is served from one subtree read, once the
  // server has shown that it lists children in objectGUID order (so that the
  // read gives every container's children in the order a one-level search
  // would).
  std::string boundDn;
  int listings = 0;        // one-level searches made
  int orderedPairs = 0;    // adjacent children seen in objectGUID order
  bool unordered = false;  // a one-level answer was not in that order
  bool prefetchTried = false;
  // The slowest listing the walk sent itself (not with a bind), to weigh one
  // level at a time against a paged subtree read.
  std::chrono::steady_clock::duration slowestListing{};
  bool prefetched = false;
  std::map<std::string, std::vector<DirEntry>> children;  // lower-case parent DN -> children
};

enum class Auth { Credentials, ThreadIdentity, Anonymous };

struct BindRequest {
  DirectoryPath path;
  Auth auth = Auth::ThreadIdentity;
  std::string user;
  std::string password;
  bool keep = false;  // a bind as the thread's identity may take and leave a kept connection
};

// Connects and binds (or takes a kept connection bound the same way); on
// success *session is ready for searches.
bool Open(const BindRequest& request, std::shared_ptr<Session>* session, Failure* failure);

// Marks the session's connection unfit for keeping after a failed operation.
void Broken(Session& s);

// Counts one request sent on the session.
void CountRoundTrip(Session& s);

// Operation and network time limits (seconds).
int OperationTimeout();
int NetworkTimeout();

}  // namespace vzplat::live
