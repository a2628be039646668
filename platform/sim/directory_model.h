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

struct Node {
  WString name;  // the "name" value (the relative distinguished name's value)
  WString cls;   // class as get_Class answers it
  WString dn;
  bool offersContainer = true;
  bool hasPath = false;  // ADsPath given in the description, reported as is
  WString path;
  std::vector<uint32_t> children;
  std::map<std::string, Value> values;  // lower-case property name
  ObjectFaults faults;
};

struct Domain {
  std::string dnsKey;      // lower case
  std::string netbiosKey;  // lower case, may be empty
  std::vector<std::string> serverKeys;
  uint32_t root = 0;
  long accounts = -1;  // the same domain in the account database; -1: none
};

struct Model {
  std::vector<Node> nodes;
  std::vector<uint32_t> domainOf;                  // node -> domain index
  std::unordered_map<std::string, uint32_t> byDn;  // lower-case DN -> node
  std::vector<Domain> domains;
  std::map<std::string, DWORD> answers;  // lower-case domain or server -> Win32 code
  DWORD threadBindError = 0;
};

using ModelPtr = std::shared_ptr<const Model>;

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
