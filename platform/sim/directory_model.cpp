// COM objects of the simulated directory: an object offers IADs and, when its
// description allows, IADsContainer; its enumerator hands out one new object
// reference per child, in the description's order.
#include "sim/directory_model.h"

#include <cstring>
#include <functional>
#include <new>

#include "core/adspath.h"

namespace vzplat::sim::dir {
namespace {

const char* TextOf(DWORD code) {
  switch (code) {
    case ERROR_WRONG_PASSWORD: return "The specified network password is not correct.";
    case ERROR_LOGON_FAILURE: return "Logon failure: unknown user name or bad password.";
    case ERROR_ACCOUNT_RESTRICTION: return "Logon failure: user account restriction.";
    case ERROR_INVALID_LOGON_HOURS:
      return "Logon failure: account logon time restriction violation.";
    case ERROR_INVALID_WORKSTATION:
      return "Logon failure: user not allowed to log on to this computer.";
    case ERROR_PASSWORD_EXPIRED:
      return "Logon failure: the specified account password has expired.";
    case ERROR_ACCOUNT_DISABLED: return "Logon failure: account currently disabled.";
    case ERROR_PASSWORD_MUST_CHANGE:
      return "The user's password must be changed before signing in.";
    case ERROR_ACCOUNT_LOCKED_OUT:
      return "The referenced account is currently locked out and may not be logged on to.";
    case ERROR_NO_SUCH_DOMAIN:
      return "The specified domain either does not exist or could not be contacted.";
    case ERROR_DS_REFERRAL: return "A referral was returned from the server.";
    case ERROR_DS_NO_SUCH_OBJECT: return "There is no such object on the server.";
    case ERROR_DS_SERVER_DOWN: return "The server is not operational.";
    case 0x80005000u: return "An invalid directory pathname was passed.";
    case 0x8000500Du: return "The directory property cannot be found in the cache.";
    case 0x8007000Eu: return "Not enough storage is available to complete this operation.";
    default: return "The directory service reported an error.";
  }
}

}  // namespace

std::string Key(const WString& s) {
  std::string out = ToUtf8(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  return out;
}

std::string DnKey(const WString& dn) { return Key(CanonicalDn(dn)); }

std::string EscapeRdnValue(const std::string& name) {
  std::string out;
  for (size_t i = 0; i < name.size(); ++i) {
    char c = name[i];
    bool special = std::strchr(",+\"\\<>;=", c) != nullptr && c != 0;
    bool edge = (i == 0 && (c == '#' || c == ' ')) || (i + 1 == name.size() && c == ' ');
    if (special || edge) out += '\\';
    out += c;
  }
  return out;
}

WString Model::Name(uint32_t node) const {
  const Node& n = nodes[node];
  return ToW(text.substr(n.name, n.nameSize));
}

// Each RDN from the object up to the first DN held whole.
std::string Model::DnUtf8(uint32_t node) const {
  std::string dn;
  while (nodes[node].parent != kNoNode) {
    const Node& n = nodes[node];
    dn += rdns[n.rdn] + "=" + EscapeRdnValue(text.substr(n.name, n.nameSize)) + ",";
    node = n.parent;
  }
  auto whole = wholeDns.find(node);
  if (whole != wholeDns.end()) dn += whole->second;
  return dn;
}

const Extra& Model::ExtraOf(uint32_t node) const {
  static const Extra kNone;
  if (!nodes[node].extra) return kNone;
  auto it = extras.find(node);
  return it == extras.end() ? kNone : it->second;
}

namespace {

uint32_t HashOf(const std::string& key) {
  uint64_t h = std::hash<std::string>()(key);
  return static_cast<uint32_t>(h ^ (h >> 32));
}

}  // namespace

size_t Model::SlotOf(uint32_t hash, const std::string& key, bool* found) const {
  *found = false;
  size_t mask = slots_.size() - 1;
  for (size_t i = hash & mask;; i = (i + 1) & mask) {
    const Slot& s = slots_[i];
    if (s.node == kNoNode) return i;
    if (s.hash == hash && DnKey(Dn(s.node)) == key) {
      *found = true;
      return i;
    }
  }
}

uint32_t Model::Find(const std::string& key) const {
  if (slots_.empty()) return kNoNode;
  bool found = false;
  size_t i = SlotOf(HashOf(key), key, &found);
  return found ? slots_[i].node : kNoNode;
}

void Model::Grow() {
  std::vector<Slot> old = std::move(slots_);
  slots_.assign(old.empty() ? 64 : old.size() * 2, Slot{});
  size_t mask = slots_.size() - 1;
  for (const Slot& s : old) {
    if (s.node == kNoNode) continue;
    size_t i = s.hash & mask;
    while (slots_[i].node != kNoNode) i = (i + 1) & mask;
    slots_[i] = s;
  }
}

bool Model::Index(uint32_t node, const std::string& key) {
  // At most half full, so that a probe meets a free slot soon.
  if ((indexed_ + 1) * 2 > slots_.size()) Grow();
  uint32_t hash = HashOf(key);
  bool found = false;
  size_t i = SlotOf(hash, key, &found);
  if (found) return false;
  slots_[i] = Slot{node, hash};
  ++indexed_;
  return true;
}

HRESULT FailWithCode(HRESULT hr, DWORD code) {
  SetAdsLastError(code, code == 0 ? WString() : ToW(TextOf(code)), ToW("LDAP Provider"));
  return hr;
}

// Facility-7 failures leave their Win32 code; others the HRESULT itself.
HRESULT Fail(HRESULT hr) {
  DWORD code = HRESULT_FACILITY(hr) == FACILITY_WIN32 ? HRESULT_CODE(hr) : static_cast<DWORD>(hr);
  return FailWithCode(hr, code);
}

namespace {

class Object final : public ComObject, public IADs, public IADsContainer {
 public:
  Object(ModelPtr model, uint32_t node, WString server)
      : model_(std::move(model)), node_(node), server_(std::move(server)) {}

  HRESULT QueryInterface(REFIID riid, void** out) override {
    bool container = Me().offersContainer;
    HRESULT planned = S_OK;  // a view the description makes fail
    if (riid == IID_IADs) planned = Faults().iads;
    if (riid == IID_IADsContainer && container) planned = Faults().container;
    if (planned != S_OK && out != nullptr) {
      *out = nullptr;
      return Fail(planned);
    }
    return QueryDirectoryViews(*this, riid, this, container ? this : nullptr, out);
  }
  ULONG AddRef() override { return AddRefImpl(); }
  ULONG Release() override { return ReleaseImpl(); }

  HRESULT get_Class(BSTR* retval) override {
    if (retval == nullptr) return E_POINTER;
    *retval = nullptr;
    if (Faults().getClass != 0) return Fail(Faults().getClass);
    return Answer(model_->classes[Me().cls].name, retval);
  }

  // "LDAP://", the server part of the bind that reached the object followed
  // by "/" (none for a serverless bind), then the distinguished name.
  HRESULT get_ADsPath(BSTR* retval) override {
    if (retval == nullptr) return E_POINTER;
    *retval = nullptr;
    if (Faults().getADsPath != 0) return Fail(Faults().getADsPath);
    if (model_->ExtraOf(node_).hasPath) return Answer(model_->ExtraOf(node_).path, retval);
    WString path = ToW("LDAP://");
    if (!server_.empty()) path += server_ + static_cast<WCHAR>('/');
    path += EscapeDnForPath(model_->Dn(node_));
    return Answer(path, retval);
  }

  HRESULT Get(BSTR bstrName, VARIANT* pvProp) override {
    if (pvProp == nullptr) return E_POINTER;
    VariantInit(pvProp);
    if (bstrName == nullptr) return Fail(E_ADS_PROPERTY_NOT_FOUND);
    const Node& me = Me();
    const Extra& extra = model_->ExtraOf(node_);
    std::string key = Key(FromWide(bstrName));
    auto planned = extra.faults.getByName.find(key);
    if (planned != extra.faults.getByName.end()) return Fail(planned->second);
    if (extra.faults.get != 0) return Fail(extra.faults.get);
    Value v;
    auto given = extra.values.find(key);
    if (given != extra.values.end()) {
      v = given->second;
    } else if (key == "name") {
      v.kind = Value::Kind::String;
      v.text = model_->Name(node_);
    } else if (key == "distinguishedname") {
      v.kind = Value::Kind::String;
      v.text = model_->Dn(node_);
    } else if (key == "objectclass") {
      v.kind = Value::Kind::String;
      v.text = model_->classes[me.cls].name;
    } else if (key == "samaccountname" && model_->classes[me.cls].user && me.nameSize != 0) {
      // A user's account is its name unless the description names another.
      v.kind = Value::Kind::String;
      v.text = model_->Name(node_);
    }
    switch (v.kind) {
      case Value::Kind::Missing: return Fail(E_ADS_PROPERTY_NOT_FOUND);
      case Value::Kind::Integer:
        V_VT(pvProp) = VT_I4;
        V_I4(pvProp) = v.number;
        return S_OK;
      case Value::Kind::String: {
        BSTR s = AllocBstr(v.text);
        if (s == nullptr) return Fail(E_OUTOFMEMORY);
        V_VT(pvProp) = VT_BSTR;
        V_BSTR(pvProp) = s;
        return S_OK;
      }
    }
    return E_FAIL;
  }

  HRESULT get__NewEnum(IUnknown** retval) override;

 private:
  const Node& Me() const { return model_->nodes[node_]; }
  const ObjectFaults& Faults() const { return model_->ExtraOf(node_).faults; }
  static HRESULT Answer(const WString& s, BSTR* retval) {
    *retval = AllocBstr(s);
    return *retval == nullptr ? Fail(E_OUTOFMEMORY) : S_OK;
  }

  ModelPtr model_;
  uint32_t node_;
  WString server_;
};

class Enumerator final : public ComObject, public IEnumVARIANT {
 public:
  Enumerator(ModelPtr model, uint32_t node, WString server)
      : model_(std::move(model)), node_(node), server_(std::move(server)) {}

  HRESULT QueryInterface(REFIID riid, void** out) override {
    return QueryEnumeratorView(*this, riid, this, out);
  }
  ULONG AddRef() override { return AddRefImpl(); }
  ULONG Release() override { return ReleaseImpl(); }

  HRESULT Next(ULONG celt, VARIANT* rgVar, ULONG* pCeltFetched) override {
    if (pCeltFetched != nullptr) *pCeltFetched = 0;
    if (rgVar == nullptr) return E_POINTER;
    const Node& me = model_->nodes[node_];
    ++calls_;
    for (const NextFault& f : model_->ExtraOf(node_).faults.next)
      if (f.at == calls_) return FailWithCode(f.hr, f.error);
    ULONG n = 0;
    while (n < celt && pos_ < me.kidCount) {
      void* child = nullptr;
      HRESULT hr = MakeObject(model_, model_->kids[me.kids + pos_], server_, IID_IDispatch, &child);
      if (FAILED(hr)) break;
      ++pos_;
      VariantInit(&rgVar[n]);
      V_VT(&rgVar[n]) = VT_DISPATCH;
      V_DISPATCH(&rgVar[n]) = static_cast<IDispatch*>(child);
      ++n;
    }
    if (pCeltFetched != nullptr) *pCeltFetched = n;
    if (n == 0 && pos_ < me.kidCount) return Fail(E_OUTOFMEMORY);
    return n == celt ? S_OK : S_FALSE;
  }

 private:
  ModelPtr model_;
  uint32_t node_;
  WString server_;
  size_t pos_ = 0;
  long calls_ = 0;
};

HRESULT Object::get__NewEnum(IUnknown** retval) {
  if (retval == nullptr) return E_POINTER;
  *retval = nullptr;
  if (Faults().enumerator != 0) return Fail(Faults().enumerator);
  auto* e = new (std::nothrow) Enumerator(model_, node_, server_);
  if (e == nullptr) return Fail(E_OUTOFMEMORY);
  *retval = static_cast<IEnumVARIANT*>(e);
  return S_OK;
}

}  // namespace

HRESULT MakeObject(const ModelPtr& model, uint32_t node, const WString& server, REFIID riid,
                   void** out) {
  *out = nullptr;
  auto* o = new (std::nothrow) Object(model, node, server);
  if (o == nullptr) return Fail(E_OUTOFMEMORY);
  HRESULT hr = o->QueryInterface(riid, out);
  o->Release();
  return hr;
}

}  // namespace vzplat::sim::dir
