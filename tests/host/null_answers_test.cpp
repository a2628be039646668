// Platform calls that report success but hand back no object: the directory
// exports take them as failures and call nothing through null.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>

#include "com_ptr.h"
#include "core/backend.h"
#include "core/state.h"
#include "support/recs.h"
#include "support/sim.h"
#include "vereroz.h"

using vztest::Rec;
using vztest::Recs;
using vztest::U8;
using vztest::W;
using namespace vztest::levels;

namespace {

// Drives the directory exports against COM calls that return S_OK with a null pointer, checking
// status, outline and records. The first test swaps the backend's directory area for one that
// binds to a small fake tree, in which the bound object, its enumerator and its child share a
// Hollow value picking the call that answers with nothing. The second test keeps the simulated
// directory and plans S_OK as the answer of a bind or an enumerator. The network is loaded before
// either test, and an installed area must be put back before the next goes in.
const char* const kNetwork = R"({"directory": {"domains": [{"dns": "corp.example", "children": [
    {"class": "organizationalUnit", "name": "U"}, {"class": "computer", "name": "PC"}]}]},
  "accounts": {"domains": [{"name": "CORP", "dns": "corp.example"}], "users": [
    {"name": "Admin", "domain": "CORP", "password": "pw", "privilege": "admin"}]},
  "hosts": {"hosts": [{"name": "PC", "addresses": ["10.0.0.1"]}]}})";

// Which answer of the bound object's tree comes back hollow.
enum class Hollow { ElementView, ContainerView, Enumerator };

// A bound object with one child of the given class (the class is the
// child's, the bound object a domain); the child's IADs or
// IADsContainer view, or the bound object's enumerator, is a success without
// an object.
class Object final : public vzplat::ComObject, public IADs, public IADsContainer {
 public:
  Object(Hollow hollow, bool child, std::string cls)
      : hollow_(hollow), child_(child), cls_(std::move(cls)) {}

  HRESULT QueryInterface(REFIID riid, void** out) override {
    *out = nullptr;
    bool hollow = child_ && ((riid == IID_IADs && hollow_ == Hollow::ElementView) ||
                             (riid == IID_IADsContainer && hollow_ == Hollow::ContainerView));
    if (hollow) return S_OK;
    if (riid == IID_IUnknown || riid == IID_IDispatch || riid == IID_IADs) {
      *out = static_cast<IADs*>(this);
    } else if (riid == IID_IADsContainer) {
      *out = static_cast<IADsContainer*>(this);
    } else {
      return E_NOINTERFACE;
    }
    AddRefImpl();
    return S_OK;
  }
  ULONG AddRef() override { return AddRefImpl(); }
  ULONG Release() override { return ReleaseImpl(); }
  HRESULT get_Class(BSTR* out) override { return Text(child_ ? cls_ : "domainDNS", out); }
  HRESULT get_ADsPath(BSTR* out) override {
    return Text(child_ ? "LDAP://CN=C" : "LDAP://DC=corp", out);
  }
  HRESULT Get(BSTR name, VARIANT* value) override {
    VariantInit(value);
    std::string which = U8(name);
    V_VT(value) = VT_BSTR;
    V_BSTR(value) = vzplat::AllocBstr(W(which == "name" ? "C" : "CN=C"));
    return S_OK;
  }
  HRESULT get__NewEnum(IUnknown** out) override;

 private:
  static HRESULT Text(const std::string& s, BSTR* out) {
    *out = vzplat::AllocBstr(W(s));
    return S_OK;
  }
  Hollow hollow_;
  bool child_;
  std::string cls_;
};

// The bound object's children: one, then none.
class Children final : public vzplat::ComObject, public IEnumVARIANT {
 public:
  Children(Hollow hollow, std::string cls, bool empty)
      : hollow_(hollow), cls_(std::move(cls)), left_(empty ? 0 : 1) {}
  HRESULT QueryInterface(REFIID riid, void** out) override {
    *out = nullptr;
    if (!(riid == IID_IUnknown || riid == IID_IEnumVARIANT)) return E_NOINTERFACE;
    *out = static_cast<IEnumVARIANT*>(this);
    AddRefImpl();
    return S_OK;
  }
  ULONG AddRef() override { return AddRefImpl(); }
  ULONG Release() override { return ReleaseImpl(); }
  HRESULT Next(ULONG, VARIANT* v, ULONG* fetched) override {
    *fetched = 0;
    if (left_ == 0) return S_FALSE;
    --left_;
    VariantInit(v);
    V_VT(v) = VT_DISPATCH;
    V_DISPATCH(v) = static_cast<IADs*>(new Object(hollow_, true, cls_));
    *fetched = 1;
    return S_OK;
  }

 private:
  Hollow hollow_;
  std::string cls_;
  int left_;
};

HRESULT Object::get__NewEnum(IUnknown** out) {
  *out = nullptr;
  // S_OK with a null enumerator, for the bound object alone. A child falls through and gets an
  // enumerator with nothing in it.
  if (!child_ && hollow_ == Hollow::Enumerator) return S_OK;
  *out = static_cast<IEnumVARIANT*>(new Children(hollow_, cls_, child_));
  return S_OK;
}

// Binds answer the hollow tree while it is installed.
class HollowDirectory : public vzplat::DirectoryArea {
 public:
  HollowDirectory(Hollow hollow, std::string cls) : hollow_(hollow), cls_(std::move(cls)) {}
  // Ignores path, credentials and flags: a bind to any name reaches a fresh tree.
  HRESULT OpenObject(LPCWSTR, LPCWSTR, LPCWSTR, DWORD, REFIID riid, void** out) override {
    auto* root = new Object(hollow_, false, cls_);
    HRESULT hr = root->QueryInterface(riid, out);
    // QueryInterface took a reference for the caller, so this drops the creating one; without it
    // the root would outlive its last user.
    root->Release();
    return hr;
  }
  HRESULT GetObjectAsThread(LPCWSTR path, REFIID riid, void** out) override {
    return OpenObject(path, nullptr, nullptr, 0, riid, out);
  }

 private:
  Hollow hollow_;
  std::string cls_;
};

class NullAnswers : public vztest::SimTest {
 protected:
  void SetUp() override { LoadNetwork(kNetwork); }
  void TearDown() override {
    // Null when the test has already put the directory back. Otherwise, as after a fatal assertion
    // in the loop, the simulated directory returns before the base class tears down.
    if (saved_) vzplat::Current()->directory = std::move(saved_);
    SimTest::TearDown();
  }
  // Holds one saved area. A second call without a restore between would overwrite saved_ with the
  // hollow directory and destroy the simulated one.
  void Install(Hollow hollow, const char* cls) {
    saved_ = std::move(vzplat::Current()->directory);
    vzplat::Current()->directory = std::make_unique<HollowDirectory>(hollow, cls);
  }

  struct Walk {
    bool ok;
    VEREROZ_STATUS status;
    std::string outline;
    Recs records;
  };
  // Runs the container export once and flattens its answer, so that a case can compare plain
  // values after the list is gone. The outline joins the top-level names and marks a node that has
  // children: a lone leaf C reads "C", with a child list it would read "C(...)".
  static Walk Containers() {
    auto d = W("corp.example"), u = W("Admin"), p = W("pw");
    OBJECTINFO_LIST* list = nullptr;
    // A start value the tests do not expect, so a status the export left unwritten shows up.
    VEREROZ_STATUS status = 99;
    vztest::RecordCapture cap;
    bool ok = GetAllContainerObjectsForDomain(d.c_str(), u.c_str(), p.c_str(), &list, &status) != 0;
    std::string outline;
    for (const OBJECTINFO_LIST* n = list; n != nullptr; n = n->pNext)
      outline += U8(n->wszCommonName) + (n->pChildList != nullptr ? "(...)" : "");
    // Copied before the list is freed, so the tail of the records belongs to the export itself.
    Recs records = cap.Records();
    if (list != nullptr) DeletObjectInfoList(list);
    return {ok, status, outline, records};
  }
  static bool Has(const Recs& recs, const Rec& r) {
    for (const Rec& x : recs)
      if (x == r) return true;
    return false;
  }

  std::unique_ptr<vzplat::DirectoryArea> saved_;
};

TEST_F(NullAnswers, HollowViewsAndEnumeratorsOfTheWalkedTree) {
  const char* kWalk = "GetAllObjects";
  struct Case {
    const char* what;
    Hollow hollow;
    const char* cls;
    bool ok;
    const char* outline;
    Recs tail;  // the last records of the walk
  } cases[] = {
      {"element without its IADs view",
       Hollow::ElementView,
       "organizationalUnit",
       false,
       "",
       {{E, kWalk, "QueryInterface Failed"},
        {E, "GetAllContainerObjectsForDomain", "GetAllObjects Failed Error Code: 0"}}},
      // Tested as a container it has not: not listed, and no test runs.
      {"group without its container view",
       Hollow::ContainerView,
       "group",
       true,
       "",
       {{E, "GetAllObjects pADs->get_Class ->", "group"}, {I, kWalk, "Exit"}}},
      // Listed, but there is nothing to walk into.
      {"unit without its container view",
       Hollow::ContainerView,
       "organizationalUnit",
       true,
       "C",
       {{I, "GetAllObjects ADS Path:", "LDAP://CN=C"}, {I, kWalk, "Exit"}}},
      {"bound object without an enumerator",
       Hollow::Enumerator,
       "organizationalUnit",
       false,
       "",
       {{I, kWalk, "Before ADsBuildEnumerator"},
        {E, kWalk, "ADsBuildEnumerator Failed Error Code: 0X80004002"},
        {E, "GetAllContainerObjectsForDomain", "GetAllObjects Failed Error Code: 0"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Install(c.hollow, c.cls);
    Walk w = Containers();
    EXPECT_EQ(w.ok, c.ok);
    EXPECT_EQ(w.status, c.ok ? VEREROZ_SUCCESS : VEREROZ_ENUMERATION_FAILED);
    EXPECT_EQ(w.outline, c.outline);
    size_t n = c.tail.size() + (c.ok ? 1 : 0);  // a success ends with the export's "Exit"
    ASSERT_GE(w.records.size(), n);
    EXPECT_EQ(Recs(w.records.end() - static_cast<long>(n), w.records.end() - (c.ok ? 1 : 0)),
              c.tail);
    vzplat::Current()->directory = std::move(saved_);
    ExpectBalanced(true);
  }
}

// A planned answer of 0 is a success that hands back nothing.
TEST_F(NullAnswers, BindsAndEnumeratorsPlannedAsSuccessWithoutAnObject) {
  const Rec noInterface{E, "GetAllContainerObjectsForDomain",
                        "ADsOpenObject Failed Error Code: 16386, hr: 0x80004002"};
  vzplat::PlanFault("ADsOpenObject", 1, S_OK);
  Walk w = Containers();
  EXPECT_FALSE(w.ok);
  EXPECT_EQ(w.status, VEREROZ_FAILURE);
  EXPECT_EQ(w.records.back(), noInterface);

  vzplat::PlanFault("ADsBuildEnumerator", 1, S_OK);
  w = Containers();
  EXPECT_FALSE(w.ok);
  EXPECT_EQ(w.status, VEREROZ_ENUMERATION_FAILED);
  EXPECT_TRUE(
      Has(w.records, {E, "GetAllObjects", "ADsBuildEnumerator Failed Error Code: 0X80004002"}));

  auto d = W("corp.example"), u = W("Admin"), p = W("pw");
  VEREROZ_STATUS status = 99;
  {
    vzplat::PlanFault("ADsOpenObject", 1, S_OK);
    vztest::RecordCapture cap;
    VZ_WCHAR path[300] = {};
    EXPECT_FALSE(GetADSPathOfObject(d.c_str(), u.c_str(), p.c_str(), path, 300, &status));
    EXPECT_EQ(status, VEREROZ_SERVER_UNREACHABLE);
    EXPECT_EQ(cap.Records().back(),
              (Rec{E, "GetADSPathOfObject", "ADsOpenObject Failed Error Code: 0X80004002"}));
  }
  {
    vzplat::PlanFault("ADsOpenObject", 1, S_OK);
    vztest::RecordCapture cap;
    EXPECT_FALSE(
        ValidateDomainUser(d.c_str(), W("Admin@corp.example").c_str(), p.c_str(), &status));
    EXPECT_EQ(status, VEREROZ_VALIDATION_FAILED);
    EXPECT_TRUE(cap.Mentions("ADsOpenObject Failed Error Code: 0X80004002"));
  }
  struct Case {
    const char* operation;
    VEREROZ_STATUS status;
    Rec record;
  } computers[] = {
      {"ADsGetObject",
       VEREROZ_FAILURE,
       {E, "GetAllComputersForObject", "ADsGetObject Failed Error Code: 16386, hr: 0x80004002"}},
      {"ADsBuildEnumerator",
       VEREROZ_ENUMERATION_FAILED,
       {E, "GetAllComputers", "ADsGetObject Failed Error Code: 0x80004002"}},
  };
  for (const Case& c : computers) {
    SCOPED_TRACE(c.operation);
    vzplat::PlanFault(c.operation, 1, S_OK);
    vztest::RecordCapture cap;
    COMPUTERINFO_LIST* list = nullptr;
    EXPECT_FALSE(GetAllComputersForObject(d.c_str(), &list, &status));
    EXPECT_EQ(status, c.status);
    EXPECT_TRUE(Has(cap.Records(), c.record)) << c.record.message;
    vzplat::ClearFaults();
  }
}

}  // namespace
