// The simulated directory: objects held flat, children by index, looked up by
// distinguished name. Read-only once loaded; the COM objects handed out keep
// the whole model alive, so a reload never leaves them dangling.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/state.h"

namespace vzplat::sim::dir {

// A property value as Get answers it.
struct Value {
  enum class Kind { String, Integer, Missing };
  Kind kind = Kind::Missing;
  WString text;
  int32_t number = 0;
};

// The nth Next call of one enumerator (counted from 1 per enumerator) fails.
struct NextFault {
  long at = 0;
  HRESULT hr = E_FAIL;
  DWORD error = 0;  // extended error code left for ADsGetLastError
};

// Planned failures of one object's methods (0: none).
struct ObjectFaults {
  HRESULT iads = 0;       // QueryInterface(IID_IADs)
  HRESULT container = 0;  // QueryInterface(IID_IADsContainer)
  HRESULT getClass = 0;
  HRESULT getADsPath = 0;
  HRESULT get = 0;                           // Get of any property
  std::map<std::string, HRESULT> getByName;  // lower-case property name
  HRESULT enumerator = 0;                    // get__NewEnum
  std::vector<NextFault> next;
};

constexpr uint32_t kNoNode = UINT32_MAX;

// What few objects have: kept apart, so that the many pay nothing for it.
struct Extra {
  bool hasPath = false;  // ADsPath given in the description, reported as is
  WString path;
  std::map<std::string, Value> values;  // lower-case property name
  ObjectFaults faults;
};

struct Node {
  uint32_t name = 0;  // the "name" value (the RDN's value): Model::text from here
  uint32_t nameSize = 0;
  // The object whose DN ends this one's ("RDN=name,<its DN>"); kNoNode when
  // the DN is held whole in Model::wholeDns.
  uint32_t parent = kNoNode;
  uint32_t kids = 0;  // children: Model::kids from here
  uint32_t kidCount = 0;
  uint32_t domain = 0;
  uint16_t cls = 0;  // Model::classes: as get_Class answers it
  uint16_t rdn = 0;  // Model::rdns: the RDN's attribute
  bool offersContainer = true;
  bool extra = false;  // Model::extras holds more
};

struct Class {
  WString name;
  bool user = false;  // its objects answer sAMAccountName with their name
};

struct Domain {
  std::string dnsKey;      // lower case
  std::string netbiosKey;  // lower case, may be empty
  std::vector<std::string> serverKeys;
  uint32_t root = 0;
  long accounts = -1;  // the same domain in the account database; -1: none
};

class Model {
 public:
  std::vector<Node> nodes;
  std::vector<uint32_t> kids;
  std::string text;  // names, UTF-8
  std::vector<Class> classes;
  std::vector<std::string> rdns;
  std::unordered_map<uint32_t, std::string> wholeDns;
  std::unordered_map<uint32_t, Extra> extras;
  std::vector<Domain> domains;
  std::map<std::string, DWORD> answers;  // lower-case domain or server -> Win32 code
  DWORD threadBindError = 0;

  WString Name(uint32_t node) const;
  std::string DnUtf8(uint32_t node) const;
  WString Dn(uint32_t node) const { return ToW(DnUtf8(node)); }
  const Extra& ExtraOf(uint32_t node) const;

  // The node of a DN's key (DnKey), or kNoNode.
  uint32_t Find(const std::string& key) const;
  // Makes key find node; false when it already finds another.
  bool Index(uint32_t node, const std::string& key);

 private:
  // Open addressing over the nodes by the hash of their DN's key: the key
  // itself is made again from the node when a hash matches.
  struct Slot {
    uint32_t node = kNoNode;
    uint32_t hash = 0;
  };
  size_t SlotOf(uint32_t hash, const std::string& key, bool* found) const;
  void Grow();

  std::vector<Slot> slots_;
  size_t indexed_ = 0;
};

using ModelPtr = std::shared_ptr<const Model>;

// A name as the value of an RDN, escaped as a directory writes it, so that a
// name holding "," or "\\" still makes one DN.
std::string EscapeRdnValue(const std::string& name);

// Lower-case ASCII letters of UTF-16 text, as UTF-8.
std::string Key(const WString& s);

// The key of a DN: the same for every spelling of the name, as a directory
// compares them ("\/", "\2F" and "/" alike), in any case.
std::string DnKey(const WString& dn);

// Sets the thread's extended error for a failed call and answers hr.
HRESULT Fail(HRESULT hr);
HRESULT FailWithCode(HRESULT hr, DWORD code);

// A new reference on the object for node as seen through server ("" for a
// serverless path), viewed as riid; E_NOINTERFACE when it offers no such view.
HRESULT MakeObject(const ModelPtr& model, uint32_t node, const WString& server, REFIID riid,
                   void** out);

}  // namespace vzplat::sim::dir
