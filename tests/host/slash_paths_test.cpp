// Distinguished names holding "/": every form a console sends binds, and every
// path handed out (by get_ADsPath and by the exports) binds again.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "com_ptr.h"
#include "support/sim.h"
#include "vereroz.h"

using vztest::U8;
using vztest::W;

namespace {

const char* const kNet = R"({
  "directory": {"domains": [{"dns": "corp.example", "servers": ["dc1.corp.example"], "children": [
    {"class": "organizationalUnit", "name": "A/B", "children": [
      {"class": "computer", "name": "SLASH1"},
      {"class": "organizationalUnit", "name": "C/D", "children": [{"class": "computer", "name": "SLASH2"}]}
    ]},
    {"class": "organizationalUnit", "name": "Plain", "children": [{"class": "computer", "name": "PLAIN1"}]},
    {"class": "organizationalUnit", "name": "E\\F, G/H", "children": [{"class": "computer", "name": "BACK1"}]}
  ]}]},
  "accounts": {"domains": [{"name": "CORP", "dns": "corp.example"}],
               "users": [{"name": "Admin", "domain": "CORP", "password": "pw"}]},
  "hosts": {"search": ["corp.example"], "hosts": [
    {"name": "slash1.corp.example", "addresses": ["10.0.0.1"]},
    {"name": "slash2.corp.example", "addresses": ["10.0.0.2"]},
    {"name": "plain1.corp.example", "addresses": ["10.0.0.3"]},
    {"name": "back1.corp.example", "addresses": ["10.0.0.4"]}]}
})";

class SlashPaths : public vztest::SimTest {
 protected:
  void SetUp() override { LoadNetwork(kNet); }
};

// The computer names of a path, or "status N".
std::string Computers(const std::string& path) {
  COMPUTERINFO_LIST* list = nullptr;
  VEREROZ_STATUS status = 99;
  if (!GetAllComputersForObject(W(path).c_str(), &list, &status))
    return "status " + std::to_string(status);
  std::string names;
  for (auto* n = list; n != nullptr; n = n->pNext)
    names += (names.empty() ? "" : " ") + U8(n->wszComputerName);
  DeleteComputerList(&list);
  return names;
}

std::string PathOf(const std::string& in, uint32_t units = 300) {
  // The '#' filling shows afterwards whether the call wrote anything, and the 0 in the last unit
  // gives the text an end within the buffer. units must be at least 2, or that 0 would replace the
  // '#' that buf[0] is checked for.
  std::vector<VZ_WCHAR> buf(units, u'#');
  buf.back() = 0;
  VEREROZ_STATUS status = 99;
  if (!GetADSPathOfObject(W(in).c_str(), W("Admin").c_str(), W("pw").c_str(), buf.data(), units,
                          &status))
    return "status " + std::to_string(status) + (buf[0] == u'#' ? " untouched" : " written");
  return U8(buf.data());
}

// Lists a container before its children and those before its next sibling; a null list adds
// nothing, which ends the recursion.
void Collect(const OBJECTINFO_LIST* n, std::vector<std::string>* paths) {
  for (; n != nullptr; n = n->pNext) {
    paths->push_back(U8(n->wszADsPath));
    Collect(n->pChildList, paths);
  }
}

TEST_F(SlashPaths, EveryFormOfTheNameBindsAndAnswersTheEscapedPath) {
  const std::string dn = "OU=C/D,OU=A/B,DC=corp,DC=example";
  const std::string escaped = "OU=C\\/D,OU=A\\/B,DC=corp,DC=example";
  struct Case {
    std::string in, out;
  } cases[] = {
      {"LDAP://" + escaped, "LDAP://" + escaped},
      {"LDAP://" + dn, "LDAP://" + escaped},  // what a console that does not escape sends
      {"ldap://dc1.corp.example/" + escaped, "LDAP://dc1.corp.example/" + escaped},
      {"LDAP://dc1.corp.example/" + dn, "LDAP://dc1.corp.example/" + escaped},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    auto p = W(c.in);
    vz::ComPtr<IADs> ads;
    ASSERT_EQ(ADsGetObject(p.c_str(), IID_IADs, ads.OutVoid()), S_OK);
    vz::Bstr path;
    ASSERT_EQ(ads->get_ADsPath(path.Out()), S_OK);
    EXPECT_EQ(U8(path.Get()), c.out);
    vz::ComPtr<IADs> again;
    EXPECT_EQ(ADsGetObject(path.Get(), IID_IADs, again.OutVoid()), S_OK);
  }
  // A server part never holds "=": the text before an unescaped "/" of a
  // serverless name is not taken for a server.
  vz::ComPtr<IADs> ads;
  EXPECT_EQ(
      ADsGetObject(W("LDAP://OU=A/Missing,DC=corp,DC=example").c_str(), IID_IADs, ads.OutVoid()),
      HRESULT_FROM_WIN32(ERROR_DS_NO_SUCH_OBJECT));
}

TEST_F(SlashPaths, EveryContainerPathOfTheWalkBindsAgain) {
  OBJECTINFO_LIST* tree = nullptr;
  VEREROZ_STATUS status = 99;
  ASSERT_TRUE(GetAllContainerObjectsForDomain(W("corp.example").c_str(), W("Admin").c_str(),
                                              W("pw").c_str(), &tree, &status));
  std::vector<std::string> paths;
  Collect(tree, &paths);
  DeletObjectInfoList(tree);
  const std::map<std::string, std::string> expected = {
      {"LDAP://corp.example/OU=A\\/B,DC=corp,DC=example", "SLASH1"},
      {"LDAP://corp.example/OU=C\\/D,OU=A\\/B,DC=corp,DC=example", "SLASH2"},
      {"LDAP://corp.example/OU=Plain,DC=corp,DC=example", "PLAIN1"},
      // A name holding "\\" and "," is escaped in its DN as a directory writes it.
      {"LDAP://corp.example/OU=E\\\\F\\, G\\/H,DC=corp,DC=example", "BACK1"},
  };
  ASSERT_EQ(paths.size(), expected.size());
  for (const auto& p : paths) {
    SCOPED_TRACE(p);
    auto it = expected.find(p);
    ASSERT_NE(it, expected.end());
    EXPECT_EQ(Computers(p), it->second);
    // The export's own answer (the serverless name) binds again too.
    std::string own = PathOf(p);
    EXPECT_EQ(own, "LDAP://" + p.substr(p.find('/', 7) + 1));
    EXPECT_EQ(PathOf(own), own);
    EXPECT_EQ(Computers(own), it->second);
  }
}

TEST_F(SlashPaths, TheObjectPathEscapesItsSlashesAndMustFitEscaped) {
  const std::string escaped = "LDAP://OU=C\\/D,OU=A\\/B,DC=corp,DC=example";
  for (const std::string in : {"corp.example/OU=C/D,OU=A/B,DC=corp,DC=example",
                               "LDAP://OU=C\\/D,OU=A\\/B,DC=corp,DC=example"}) {
    SCOPED_TRACE(in);
    // The first form gets the prefix here, with its server and bare slashes; the second is whole
    // already. Both must give the same serverless, escaped path.
    std::string name = in.rfind("LDAP://", 0) == 0 ? in : "LDAP://" + in;
    EXPECT_EQ(PathOf(name), escaped);
  }
  // The escaped path and its terminator must fit; else the buffer stays as it was.
  auto units = static_cast<uint32_t>(escaped.size());
  // The path has 41 characters, the two backslashes included: 42 units take it with its
  // terminator, 41 do not.
  EXPECT_EQ(PathOf(escaped, units + 1), escaped);
  EXPECT_EQ(PathOf(escaped, units), "status 2 untouched");
}

}  // namespace
