// The simulated directory and resolver as the directory routines rely on them:
// binding, object views, enumeration, extended errors, host lookups.
#include <gtest/gtest.h>

#include <vector>

#include "com_ptr.h"
#include "support/records.h"
#include "support/sim.h"

using vztest::U8;
using vztest::W;

namespace {

// SetUp loads this network, so changing an entry can shift several tests. The odd entries are
// there to be hit: WS02 refuses its IADs view, WS03 has the number 7 as its name, Flat is no
// container, Flaky fails its second Next, and ws02 is a known host with no address. Sales must
// stay the domain's first child, because one test fetches a single child and expects it.
const char* const kNet = R"({
  "directory": {
    "answers": {"down.example": 8250, "partner.example": 8235},
    "domains": [{
      "dns": "corp.example", "netbios": "CORP", "servers": ["dc1.corp.example"],
      "children": [
        {"class": "organizationalUnit", "name": "Sales", "children": [
          {"class": "computer", "name": "WS01"},
          {"class": "computer", "name": "WS02", "fail": {"IADs": "0x80004002"}},
          {"class": "computer", "name": "WS03", "values": {"name": 7}}
        ]},
        {"class": "container", "name": "Users", "children": [
          {"class": "user", "name": "Administrator"},
          {"class": "user", "name": "Dora Disabled", "sAMAccountName": "Dora"}
        ]},
        {"class": "group", "name": "Flat", "container": false},
        {"class": "container", "name": "Flaky", "fail": {"Next": {"at": 2, "hr": 8240}},
         "children": [{"class": "container", "name": "A"}, {"class": "container", "name": "B"}]}
      ]
    }]
  },
  "accounts": {
    "domains": [{"name": "CORP", "dns": "corp.example"}],
    "users": [
      {"name": "Administrator", "domain": "CORP", "password": "Adm1n!"},
      {"name": "Dora", "domain": "CORP", "password": "pw", "state": "disabled"}
    ]
  },
  "hosts": {
    "search": ["corp.example"],
    "hosts": [
      {"name": "ws01.corp.example", "addresses": ["10.1.2.3", "192.168.0.9"]},
      {"name": "ws02.corp.example", "addresses": []},
      {"name": "busy.corp.example", "error": 11002}
    ]
  }
})";

class Directory : public vztest::SimTest {
 protected:
  void SetUp() override { LoadNetwork(kNet); }

  static HRESULT Bind(const char* path, const char* user, const char* password, REFIID riid,
                      void** out) {
    auto p = W(path), u = W(user ? user : ""), w = W(password ? password : "");
    return ADsOpenObject(p.c_str(), user ? u.c_str() : nullptr, password ? w.c_str() : nullptr,
                         ADS_SECURE_AUTHENTICATION, riid, out);
  }

  static std::string ClassOf(IADs* ads) {
    vz::Bstr cls;
    EXPECT_EQ(ads->get_Class(cls.Out()), S_OK);
    return U8(cls.Get());
  }

  static std::string PathOf(IADs* ads) {
    vz::Bstr path;
    EXPECT_EQ(ads->get_ADsPath(path.Out()), S_OK);
    return U8(path.Get());
  }

  // Names of the children, one Next call each.
  static std::vector<std::string> Children(IADsContainer* c, HRESULT* last) {
    // Names are gathered in the order in which the enumerator gives them, so callers can compare
    // the whole vector and check order and count together.
    std::vector<std::string> names;
    vz::Enumerator e;
    EXPECT_EQ(ADsBuildEnumerator(c, e.Out()), S_OK);
    for (;;) {
      // The variant is made anew in each pass, so a child from the pass before can't be mistaken
      // for the current one.
      vz::Variant v;
      // Starts at 7, a count that asking for one element can't give, so the checks for 0 and 1
      // below prove that the call wrote it.
      ULONG fetched = 7;
      *last = ADsEnumerateNext(e.Get(), 1, v.Get(), &fetched);
      // Whatever is not S_OK ends the walk, be it S_FALSE at the end or a failure. The caller
      // tells them apart through last, and the names gathered so far are still returned.
      if (*last != S_OK) {
        EXPECT_EQ(fetched, 0u);
        break;
      }
      EXPECT_EQ(fetched, 1u);
      EXPECT_EQ(V_VT(v.Get()), VT_DISPATCH);
      vz::ComPtr<IADs> ads;
      // A child without an IADs view is noted as "?" and the walk goes on, so the result keeps one
      // entry for each child fetched.
      if (FAILED(V_DISPATCH(v.Get())->QueryInterface(IID_IADs, ads.OutVoid()))) {
        names.push_back("?");
        continue;
      }
      vz::Bstr name(VZ_W("name"));
      vz::Variant value;
      // The result of Get is not checked here. A value without text becomes "#", which is how the
      // number 7 in WS03's name shows up in the list.
      ads->Get(name.Get(), value.Get());
      names.push_back(value.Text() ? U8(value.Text()) : "#");
    }
    return names;
  }
};

TEST_F(Directory, BindAnswersPerPathAndCredentials) {
  struct Case {
    const char* path;
    const char* user;
    const char* password;
    HRESULT hr;
  } cases[] = {
      {"LDAP://corp.example", "Administrator", "Adm1n!", S_OK},
      {"ldap://CORP.example", "CORP\\administrator", "Adm1n!", S_OK},
      {"LDAP://CORP", "administrator@corp.example", "Adm1n!", S_OK},
      {"LDAP://dc1.corp.example/OU=Sales,DC=corp,DC=example", "Administrator", "Adm1n!", S_OK},
      {"LDAP://ou=sales,dc=corp,dc=example", nullptr, nullptr, S_OK},
      {"LDAP://corp.example", "Administrator", "wrong", HRESULT_FROM_WIN32(1326)},
      {"LDAP://corp.example", "Nobody", "Adm1n!", HRESULT_FROM_WIN32(1326)},
      {"LDAP://corp.example", "Dora", "pw", HRESULT_FROM_WIN32(1331)},
      // The domain a user name gives must be the bound one.
      {"LDAP://corp.example", "administrator@CORP", "Adm1n!", S_OK},
      {"LDAP://corp.example", "administrator@elsewhere.example", "Adm1n!",
       HRESULT_FROM_WIN32(1326)},
      {"LDAP://corp.example", "OTHER\\Administrator", "Adm1n!", HRESULT_FROM_WIN32(1326)},
      {"LDAP://corp.example", "Administrator@", "Adm1n!", HRESULT_FROM_WIN32(1326)},
      {"LDAP://elsewhere.example", "Administrator", "Adm1n!", HRESULT_FROM_WIN32(1355)},
      {"LDAP://down.example", "Administrator", "Adm1n!", HRESULT_FROM_WIN32(8250)},
      {"LDAP://partner.example", "Administrator", "Adm1n!", HRESULT_FROM_WIN32(8235)},
      {"LDAP://dc9.corp.example/DC=corp,DC=example", "Administrator", "Adm1n!",
       HRESULT_FROM_WIN32(8250)},
      {"LDAP://OU=Nowhere,DC=corp,DC=example", nullptr, nullptr, HRESULT_FROM_WIN32(8240)},
      {"corp.example", "Administrator", "Adm1n!", E_ADS_BAD_PATHNAME},
      {"LDAP://", nullptr, nullptr, E_ADS_BAD_PATHNAME},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    vz::ComPtr<IADsContainer> obj;
    EXPECT_EQ(Bind(c.path, c.user, c.password, IID_IADsContainer, obj.OutVoid()), c.hr);
    EXPECT_EQ(obj.Get() != nullptr, c.hr == S_OK);
    DWORD code = 99;
    WCHAR text[260], provider[260];
    ASSERT_EQ(ADsGetLastError(&code, text, 260, provider, 260), S_OK);
    if (c.hr == S_OK) {
      EXPECT_EQ(code, 0u);
    } else {
      EXPECT_EQ(code, HRESULT_FACILITY(c.hr) == 7 ? HRESULT_CODE(c.hr) : static_cast<DWORD>(c.hr));
      EXPECT_EQ(U8(provider), "LDAP Provider");
      EXPECT_FALSE(U8(text).empty());
    }
  }
}

// Both read the one account database, so a bind and a log-on with the same
// credentials answer alike, whatever the account's state.
TEST_F(Directory, BindAndLogonAgree) {
  LoadNetwork(R"({
    "directory": {"domains": [{"dns": "corp.example", "netbios": "CORP"}]},
    "accounts": {
      "domains": [{"name": "CORP", "dns": "corp.example"}],
      "users": [
        {"name": "ann", "domain": "CORP", "password": "Ann-1"},
        {"name": "dis", "domain": "CORP", "password": "Dis-1", "state": "disabled"},
        {"name": "exp", "domain": "CORP", "password": "Exp-1", "state": "expired"},
        {"name": "res", "domain": "CORP", "password": "Res-1", "state": "restricted"},
        {"name": "hrs", "domain": "CORP", "password": "Hrs-1", "state": "logon_hours"},
        {"name": "wks", "domain": "CORP", "password": "Wks-1", "state": "workstation"},
        {"name": "lck", "domain": "CORP", "password": "Lck-1", "state": "locked"}]}})");
  struct Case {
    const char* user;
    const char* password;
    DWORD code;
  } cases[] = {
      {"ann", "Ann-1", 0},    {"CORP\\ann", "Ann-1", 0}, {"ANN@corp.example", "Ann-1", 0},
      {"ann", "ann-1", 1326}, {"nobody", "Ann-1", 1326}, {"dis", "Dis-1", 1331},
      {"dis", "wrong", 1326}, {"exp", "Exp-1", 1330},    {"res", "Res-1", 1327},
      {"hrs", "Hrs-1", 1328}, {"wks", "Wks-1", 1329},    {"lck", "Lck-1", 1909},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.user);
    vz::ComPtr<IADs> obj;
    EXPECT_EQ(Bind("LDAP://corp.example", c.user, c.password, IID_IADs, obj.OutVoid()),
              c.code == 0 ? S_OK : HRESULT_FROM_WIN32(c.code));
    DWORD extended = 99;
    WCHAR text[260], provider[260];
    ASSERT_EQ(ADsGetLastError(&extended, text, 260, provider, 260), S_OK);
    EXPECT_EQ(extended, c.code);

    HANDLE token = nullptr;
    BOOL ok = LogonUserW(W(c.user).c_str(), nullptr, W(c.password).c_str(), LOGON32_LOGON_NETWORK,
                         LOGON32_PROVIDER_DEFAULT, &token);
    EXPECT_EQ(ok != FALSE, c.code == 0);
    if (ok) {
      EXPECT_TRUE(CloseHandle(token));
    } else {
      EXPECT_EQ(GetLastError(), c.code);
    }
  }
}

// Without an account of the bound domain only the thread's own identity binds.
TEST_F(Directory, WithoutAnAccountOnlyTheThreadBinds) {
  // The first network has no accounts section. The second has an Administrator with the very
  // password used below, but in LAB, so matching on name and password without the domain would
  // wrongly let the bind through.
  const char* nets[] = {
      R"({"directory": {"domains": [{"dns": "corp.example", "netbios": "CORP"}]}})",
      R"({"directory": {"domains": [{"dns": "corp.example", "netbios": "CORP"}]},
          "accounts": {"domains": [{"name": "LAB", "dns": "lab.example"}],
                       "users": [{"name": "Administrator", "domain": "LAB", "password": "Adm1n!"}]}})",
  };
  for (const char* net : nets) {
    SCOPED_TRACE(net);
    LoadNetwork(net);
    vz::ComPtr<IADs> obj;
    EXPECT_EQ(Bind("LDAP://corp.example", "Administrator", "Adm1n!", IID_IADs, obj.OutVoid()),
              HRESULT_FROM_WIN32(1326));
    // With null credentials no account is looked up, so the same path that has just refused
    // Administrator binds.
    EXPECT_EQ(Bind("LDAP://corp.example", nullptr, nullptr, IID_IADs, obj.OutVoid()), S_OK);
  }
}

TEST_F(Directory, PathsCarryTheServerPartOfTheBind) {
  struct Case {
    const char* bind;
    const char* child;
  } cases[] = {
      {"LDAP://corp.example", "LDAP://corp.example/OU=Sales,DC=corp,DC=example"},
      {"LDAP://dc1.corp.example/DC=corp,DC=example",
       "LDAP://dc1.corp.example/OU=Sales,DC=corp,DC=example"},
      {"LDAP://DC=corp,DC=example", "LDAP://OU=Sales,DC=corp,DC=example"},
  };
  for (const Case& c : cases) {
    vz::ComPtr<IADsContainer> domain;
    ASSERT_EQ(ADsGetObject(W(c.bind).c_str(), IID_IADsContainer, domain.OutVoid()), S_OK);
    vz::Enumerator e;
    ASSERT_EQ(ADsBuildEnumerator(domain.Get(), e.Out()), S_OK);
    vz::Variant v;
    ULONG fetched = 0;
    ASSERT_EQ(ADsEnumerateNext(e.Get(), 1, v.Get(), &fetched), S_OK);
    vz::ComPtr<IADs> sales;
    ASSERT_EQ(V_DISPATCH(v.Get())->QueryInterface(IID_IADs, sales.OutVoid()), S_OK);
    EXPECT_EQ(PathOf(sales.Get()), c.child);
    EXPECT_EQ(ClassOf(sales.Get()), "organizationalUnit");
    vz::Bstr dn(VZ_W("distinguishedName"));
    vz::Variant value;
    ASSERT_EQ(sales->Get(dn.Get(), value.Get()), S_OK);
    EXPECT_EQ(U8(value.Text()), "OU=Sales,DC=corp,DC=example");
  }
}

TEST_F(Directory, EnumerationGivesEachChildInOrderAndPlannedFailures) {
  vz::ComPtr<IADsContainer> sales;
  ASSERT_EQ(ADsGetObject(W("LDAP://OU=Sales,DC=corp,DC=example").c_str(), IID_IADsContainer,
                         sales.OutVoid()),
            S_OK);
  HRESULT last = 0;
  // WS02 offers no IADs view; WS03's name is not a string.
  EXPECT_EQ(Children(sales.Get(), &last), (std::vector<std::string>{"WS01", "?", "#"}));
  EXPECT_EQ(last, S_FALSE);

  vz::ComPtr<IADsContainer> flaky;
  ASSERT_EQ(ADsGetObject(W("LDAP://CN=Flaky,DC=corp,DC=example").c_str(), IID_IADsContainer,
                         flaky.OutVoid()),
            S_OK);
  for (int round = 0; round < 2; ++round) {  // counted per enumerator
    EXPECT_EQ(Children(flaky.Get(), &last), (std::vector<std::string>{"A"}));
    EXPECT_EQ(last, HRESULT_FROM_WIN32(8240));
    DWORD code = 0;
    WCHAR text[260], provider[260];
    ASSERT_EQ(ADsGetLastError(&code, text, 260, provider, 260), S_OK);
    EXPECT_EQ(code, 8240u);
  }

  vzplat::PlanFault("ADsEnumerateNext", 2, E_FAIL);
  EXPECT_EQ(Children(sales.Get(), &last), (std::vector<std::string>{"WS01"}));
  EXPECT_EQ(last, E_FAIL);
}

TEST_F(Directory, AReferenceHandsOutTheObjectItNames) {
  LoadNetwork(R"({"directory": {"domains": [{"dns": "x.example", "children": [
    {"class": "organizationalUnit", "name": "Loop", "children": [{"ref": "ou=loop,dc=x,dc=example"},
                                                                 {"ref": "CN=Later,DC=x,DC=example"}]},
    {"class": "container", "name": "Later"}]}]}})");
  vz::ComPtr<IADsContainer> loop;
  ASSERT_EQ(
      ADsGetObject(W("LDAP://OU=Loop,DC=x,DC=example").c_str(), IID_IADsContainer, loop.OutVoid()),
      S_OK);
  HRESULT last = 0;
  EXPECT_EQ(Children(loop.Get(), &last), (std::vector<std::string>{"Loop", "Later"}));
  const struct {
    const char* children;
    const char* error;
  } bad[] = {
      {R"({"ref": "CN=None,DC=x,DC=example"})",
       "directory: domains[0].children[0]: 'ref' names no object: cn=none,dc=x,dc=example"},
      {R"({"ref": "DC=x,DC=example", "class": "user"})",
       "directory: domains[0].children[0]: a 'ref' child holds nothing else"},
      {R"({"ref": 5})", "directory: domains[0].children[0]: 'ref' must be a distinguished name"},
  };
  for (const auto& b : bad) {
    std::string error;
    EXPECT_FALSE(vzplat::LoadNetworkJson(
        std::string(R"({"directory": {"domains": [{"dns": "x.example", "children": [)") +
            b.children + "]}]}}",
        &error));
    EXPECT_EQ(error, b.error);
  }
  std::string error;
  EXPECT_FALSE(vzplat::LoadNetworkJson(
      R"({"directory": {"domains": [{"dns": "x.example", "ref": "DC=x"}]}})", &error));
  EXPECT_EQ(error, "directory: domains[0]: a domain cannot be a 'ref'");
}

TEST_F(Directory, ObjectsOfferTheViewsTheirDescriptionGives) {
  vz::ComPtr<IADs> flat;
  ASSERT_EQ(ADsGetObject(W("LDAP://CN=Flat,DC=corp,DC=example").c_str(), IID_IADs, flat.OutVoid()),
            S_OK);
  vz::ComPtr<IADsContainer> view;
  EXPECT_EQ(flat->QueryInterface(IID_IADsContainer, view.OutVoid()), E_NOINTERFACE);
  EXPECT_EQ(ADsGetObject(W("LDAP://CN=Flat,DC=corp,DC=example").c_str(), IID_IADsContainer,
                         view.OutVoid()),
            E_NOINTERFACE);
  vz::Bstr missing(VZ_W("telephoneNumber"));
  vz::Variant value;
  EXPECT_EQ(flat->Get(missing.Get(), value.Get()), E_ADS_PROPERTY_NOT_FOUND);
  EXPECT_EQ(V_VT(value.Get()), VT_EMPTY);
}

TEST_F(Directory, UserObjectsNameTheirAccount) {
  // Administrator has no sAMAccountName in kNet, so its object name is used. Dora Disabled states
  // one, and that wins over the name.
  struct Case {
    const char* dn;
    const char* account;
  } cases[] = {
      {"LDAP://CN=Administrator,CN=Users,DC=corp,DC=example", "Administrator"},
      {"LDAP://CN=Dora Disabled,CN=Users,DC=corp,DC=example", "Dora"},
  };
  for (const Case& c : cases) {
    vz::ComPtr<IADs> user;
    ASSERT_EQ(ADsGetObject(W(c.dn).c_str(), IID_IADs, user.OutVoid()), S_OK);
    vz::Bstr sam(VZ_W("sAMAccountName"));
    vz::Variant value;
    ASSERT_EQ(user->Get(sam.Get(), value.Get()), S_OK);
    EXPECT_EQ(U8(value.Text()), c.account);
  }
}

TEST_F(Directory, ThreadIdentityAndMalformedSections) {
  LoadNetwork(R"({"directory": {"thread_bind_error": 1326, "domains": [{"dns": "x.example"}]}})");
  vz::ComPtr<IADs> obj;
  EXPECT_EQ(ADsGetObject(W("LDAP://x.example").c_str(), IID_IADs, obj.OutVoid()),
            HRESULT_FROM_WIN32(1326));
  const char* bad[] = {
      R"({"directory": {"domains": [{"dns": "x.example", "children": [{"name": "NoClass"}]}]}})",
      R"({"directory": {"domains": [{"dns": "x.example", "children": [{"class": "user", "name": "a"},
                                                                       {"class": "user", "name": "A"}]}]}})",
      R"({"directory": {"domains": [{"dns": "x.example", "fail": {"Sing": 5}}]}})",
      // Credentials belong to the accounts section.
      R"({"directory": {"domains": [{"dns": "x.example", "children": [
            {"class": "user", "name": "a", "password": "p"}]}]}})",
      R"({"directory": {"domains": [{"dns": "x.example", "netbios": "X"}]},
          "accounts": {"domains": [{"name": "X"}, {"name": "Y", "dns": "x.example"}]}})",
      R"({"hosts": {"hosts": [{"name": "a", "addresses": ["10.0.0.256"]}]}})",
  };
  for (const char* json : bad) {
    std::string error;
    EXPECT_FALSE(vzplat::LoadNetworkJson(json, &error)) << json;
    EXPECT_FALSE(error.empty());
  }
}

TEST_F(Directory, ResolverAnswersFirstAddressInNetworkOrder) {
  WSADATA data;
  ASSERT_EQ(WSAStartup(MAKEWORD(2, 2), &data), 0);
  hostent* h = gethostbyname("WS01");  // a short name under the search suffix
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(h->h_length, 4);
  const auto* a = reinterpret_cast<const unsigned char*>(h->h_addr_list[0]);
  EXPECT_EQ((std::vector<int>{a[0], a[1], a[2], a[3]}), (std::vector<int>{10, 1, 2, 3}));
  ASSERT_NE(h->h_addr_list[1], nullptr);
  EXPECT_EQ(h->h_addr_list[2], nullptr);
  // Each miss of a name states the platform's cause once, naming it and the
  // search domains a short name was tried under; the library's records stay
  // its own.
  const std::string kTried =
      "; a short name is tried under this machine's search domains: "
      "corp.example)";
  struct Miss {
    const char* name;
    int error;
    std::string stated;  // empty: no record
  } misses[] = {
      {"ws02", WSAHOST_NOT_FOUND, "ws02 does not resolve (no host of that name, 11001" + kTried},
      {"nothere", WSAHOST_NOT_FOUND,
       "nothere does not resolve (no host of that name, 11001" + kTried},
      {"busy", 11002,
       "busy does not resolve (the name server did not answer in time, 11002" + kTried},
      {"gone.corp.example", WSAHOST_NOT_FOUND,
       "gone.corp.example does not resolve (no host of that name, 11001)"},
      {"", WSAHOST_NOT_FOUND, ""}};
  for (const Miss& m : misses) {
    vztest::RecordCapture capture;
    EXPECT_EQ(gethostbyname(m.name), nullptr) << m.name;
    EXPECT_EQ(WSAGetLastError(), m.error) << m.name;
    std::vector<std::string> stated;
    for (const vztest::FullRec& r : capture.Full())
      if (r.module == "vzplatform" && r.rec.label == "Cause") stated.push_back(r.rec.message);
    std::vector<std::string> expected;
    if (!m.stated.empty()) expected.push_back("name-unresolved (resolver): " + m.stated);
    EXPECT_EQ(stated, expected) << m.name;
    EXPECT_TRUE(capture.Records().empty()) << m.name;
  }
  EXPECT_EQ(WSACleanup(), 0);
}

}  // namespace
