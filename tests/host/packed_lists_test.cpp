// The long lists of a description (a directory's trees, the hosts) are read
// from the events the parser packs rather than from a document: objects deep
// in a tree, held with their DN derived from their parent's, and hosts far
// down the list answer and are refused as the first ones are.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "com_ptr.h"
#include "support/sim.h"

using vztest::U8;
using vztest::W;

namespace {

struct Refusal {
  const char* json;
  const char* error;
};

void ExpectRefused(const Refusal& c) {
  SCOPED_TRACE(c.json);
  std::string error;
  EXPECT_FALSE(vzplat::LoadNetworkJson(c.json, &error));
  EXPECT_EQ(error, c.error);
}

class PackedLists : public vztest::SimTest {};

// Objects below a domain's own are read from the lists the parser packs:
// their refusals name the same places as the domain's own.
TEST_F(PackedLists, RefusalsDeepInATreeNameTheirPlace) {
  const Refusal cases[] = {
      {R"({"directory": {"domains": [{"dns": "x.example", "children": [{"class": "container",
           "name": "A", "children": [{"class": "user", "name": "B"}, {"class": "user", "name": "C",
           "name": "D"}]}]}]}})",
       "directory.domains[0].children[0].children[1]: the member \"name\" is given twice"},
      {R"({"directory": {"domains": [{"dns": "x.example", "children": [{"class": "container",
           "name": "A", "children": ["B"]}]}]}})",
       "directory: domains[0].children[0].children[0]: an object is a JSON object"},
      {R"({"directory": {"domains": [{"dns": "x.example", "children": [{"class": "container",
           "name": "A", "children": {"class": "user"}}]}]}})",
       "directory: domains[0].children[0]: 'children' must be an array"},
      {R"({"directory": {"domains": [{"dns": "x.example", "children": [{"class": "container",
           "name": "A", "children": [{"class": "user", "name": "B", "values": {"n": 1.5}}]}]}]}})",
       "directory: domains[0].children[0].children[0].values.n: a value is a string, an integer "
       "or null"},
      {R"({"directory": {"domains": [{"dns": "x.example", "children": [{"class": "container",
           "name": "A", "children": [{"ref": "DC=x,DC=example", "children": []}]}]}]}})",
       "directory: domains[0].children[0].children[0]: a 'ref' child holds nothing else"},
      // The same DN however it is spelt: case, and "\2C" for ",".
      {R"({"directory": {"domains": [{"dns": "x.example", "children": [{"class":
           "organizationalUnit", "name": "O", "children": [{"class": "user", "name": "Sales"},
           {"class": "user", "name": "sales"}]}]}]}})",
       "directory: domains[0].children[0].children[1]: duplicate distinguished name "
       "CN=sales,OU=O,DC=x,DC=example"},
      {R"({"directory": {"domains": [{"dns": "x.example", "children": [{"class":
           "organizationalUnit", "name": "O", "children": [{"class": "user", "name": "a,b"},
           {"class": "user", "dn": "cn=A\\2Cb,ou=o,DC=x,DC=example"}]}]}]}})",
       "directory: domains[0].children[0].children[1]: duplicate distinguished name "
       "cn=A\\2Cb,ou=o,DC=x,DC=example"},
      {R"({"directory": {"domains": [{"dns": "x.example", "children": [{"class": "container",
           "dn": "CN=Whole,DC=x,DC=example", "children": [{"class": "user", "name": "u v"}]},
           {"class": "user", "dn": "cn=U V,cn=whole,dc=x,dc=example"}]}]}})",
       "directory: domains[0].children[1]: duplicate distinguished name "
       "cn=U V,cn=whole,dc=x,dc=example"},
  };
  for (const Refusal& c : cases) ExpectRefused(c);
}

// Three levels down, with names that need escaping, a DN given whole, an
// RDN attribute of its own and values of each kind.
TEST_F(PackedLists, DeepObjectsAnswerAsDescribed) {
  LoadNetwork(R"({"directory": {"domains": [{"dns": "x.example", "children": [
    {"class": "organizationalUnit", "name": "Sales", "children": [
      {"class": "container", "name": "a,b", "children": [
        {"class": "user", "name": " Lead#", "values": {"n": -5, "s": "t\u00e9", "z": null}},
        {"class": "computer", "name": "PC1", "rdn": "uid", "fail": {"Get:x": -2147467259}}
      ]},
      {"class": "container", "dn": "CN=Elsewhere,DC=x,DC=example", "children": [
        {"class": "group", "name": "G"}]}
    ]}]}]}})");
  struct Case {
    const char* bind;  // another spelling of the object's DN
    const char* path;  // get_ADsPath
    const char* cls;
  } cases[] = {
      {"LDAP://ou=SALES,dc=X,dc=example", "LDAP://OU=Sales,DC=x,DC=example", "organizationalUnit"},
      {"LDAP://CN=a\\2Cb,OU=Sales,DC=x,DC=example", "LDAP://CN=a\\,b,OU=Sales,DC=x,DC=example",
       "container"},
      {"LDAP://cn=\\20lead\\#,cn=A\\,B,ou=sales,dc=x,dc=example",
       "LDAP://CN=\\ Lead#,CN=a\\,b,OU=Sales,DC=x,DC=example", "user"},
      {"LDAP://UID=pc1,CN=a\\,b,OU=Sales,DC=x,DC=example",
       "LDAP://uid=PC1,CN=a\\,b,OU=Sales,DC=x,DC=example", "computer"},
      {"LDAP://cn=g,cn=elsewhere,dc=x,dc=example", "LDAP://CN=G,CN=Elsewhere,DC=x,DC=example",
       "group"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bind);
    vz::ComPtr<IADs> ads;
    ASSERT_EQ(ADsGetObject(W(c.bind).c_str(), IID_IADs, ads.OutVoid()), S_OK);
    vz::Bstr path, cls;
    ASSERT_EQ(ads->get_ADsPath(path.Out()), S_OK);
    EXPECT_EQ(U8(path.Get()), c.path);
    ASSERT_EQ(ads->get_Class(cls.Out()), S_OK);
    EXPECT_EQ(U8(cls.Get()), c.cls);
  }
  vz::ComPtr<IADs> user;
  ASSERT_EQ(ADsGetObject(W("LDAP://CN=\\ Lead#,CN=a\\,b,OU=Sales,DC=x,DC=example").c_str(),
                         IID_IADs, user.OutVoid()),
            S_OK);
  struct Value {
    const char* name;
    HRESULT hr;
    VARTYPE type;
    std::string text;  // of a string, or the integer in decimal
  } values[] = {
      {"n", S_OK, VT_I4, "-5"},
      {"S", S_OK, VT_BSTR, "t\u00e9"},
      {"z", E_ADS_PROPERTY_NOT_FOUND, VT_EMPTY, ""},
      {"sAMAccountName", S_OK, VT_BSTR, " Lead#"},
      {"distinguishedName", S_OK, VT_BSTR, "CN=\\ Lead#,CN=a\\,b,OU=Sales,DC=x,DC=example"},
  };
  for (const Value& v : values) {
    SCOPED_TRACE(v.name);
    vz::Bstr name(W(v.name).c_str());
    vz::Variant got;
    HRESULT hr = user->Get(name.Get(), got.Get());
    EXPECT_EQ(hr, v.hr);
    EXPECT_EQ(V_VT(got.Get()), v.type);
    if (v.type == VT_I4) {
      EXPECT_EQ(std::to_string(V_I4(got.Get())), v.text);
    } else if (v.type == VT_BSTR) {
      EXPECT_EQ(U8(got.Text()), v.text);
    }
  }
  vz::ComPtr<IADs> pc;
  ASSERT_EQ(ADsGetObject(W("LDAP://uid=PC1,CN=a\\,b,OU=Sales,DC=x,DC=example").c_str(), IID_IADs,
                         pc.OutVoid()),
            S_OK);
  vz::Bstr x(VZ_W("x"));
  vz::Variant none;
  EXPECT_EQ(pc->Get(x.Get(), none.Get()), static_cast<HRESULT>(0x80004005));
}

// Each value keeps its kind through the packed list, as a refusal that shows
// it proves; the hosts before and after a host that answers an error keep
// their own addresses.
TEST_F(PackedLists, HostsDownTheListAnswerAndAreRefusedAsDescribed) {
  const Refusal cases[] = {
      {R"({"hosts": {"hosts": [{"name": "a"}, {"name": "b", "addresses": [10]}]}})",
       "hosts: hosts[1]: not a dotted IPv4 address: 10"},
      {R"({"hosts": {"hosts": [{"name": "a"}, {"name": "b", "addresses": [-1.5]}]}})",
       "hosts: hosts[1]: not a dotted IPv4 address: -1.5"},
      {R"({"hosts": {"hosts": [{"name": "a"}, {"name": "b", "addresses": [{"x": [true, null]}]}]}})",
       "hosts: hosts[1]: not a dotted IPv4 address: {\"x\":[true,null]}"},
      {R"({"hosts": {"hosts": [{"name": "a"}, {"name": "b", "name": "c"}]}})",
       "hosts.hosts[1]: the member \"name\" is given twice"},
      {R"({"hosts": {"hosts": [{"name": "a"}, {"name": "A"}]}})",
       "hosts: hosts[1]: name described twice: A"},
  };
  for (const Refusal& c : cases) ExpectRefused(c);
  LoadNetwork(R"({"hosts": {"hosts": [
    {"name": "one.example", "addresses": ["10.0.0.1", "10.0.0.2"]},
    {"name": "busy.example", "error": 11002, "addresses": ["10.0.0.3"]},
    {"name": "three.example", "aliases": ["third.example"], "addresses": ["10.0.0.4"]}]}})");
  struct Case {
    const char* name;
    std::vector<std::string> addresses;  // empty: none answered
  } lookups[] = {
      {"one.example", {"10.0.0.1", "10.0.0.2"}},
      {"busy.example", {}},
      {"third.example", {"10.0.0.4"}},
  };
  WSADATA data;
  ASSERT_EQ(WSAStartup(MAKEWORD(2, 2), &data), 0);
  for (const Case& c : lookups) {
    SCOPED_TRACE(c.name);
    hostent* h = gethostbyname(c.name);
    std::vector<std::string> got;
    for (char** a = h != nullptr ? h->h_addr_list : nullptr; a != nullptr && *a != nullptr; ++a) {
      auto* b = reinterpret_cast<unsigned char*>(*a);
      got.push_back(std::to_string(b[0]) + "." + std::to_string(b[1]) + "." + std::to_string(b[2]) +
                    "." + std::to_string(b[3]));
    }
    EXPECT_EQ(got, c.addresses);
  }
  WSACleanup();
}

}  // namespace
