// Distinguished names in every spelling a directory may hand out: each path
// written from one (by the platform's get_ADsPath, by GetADSPathOfObject and
// by the container walk) reads back as the same name, RDN by RDN, and binds
// the same object again.
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "com_ptr.h"
#include "core/adspath.h"
#include "nlohmann/json.hpp"
#include "support/sim.h"
#include "vereroz.h"

using vztest::U8;
using vztest::W;

namespace {

// A name as generated: what it means and how it is written.
struct Dn {
  std::vector<vzplat::DnRdn> rdns;
  std::string written;
};

std::string Hex(const std::string& bytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  for (char c : bytes) {
    auto b = static_cast<unsigned char>(c);
    out += '\\';
    out += kDigits[b >> 4];
    out += kDigits[b & 15];
  }
  return out;
}

// Random names over the characters that mean something in a DN or a path,
// each written in a form a directory may use for it.
class Names {
 public:
  explicit Names(unsigned seed) : rng_(seed) {}

  Dn Next() {
    Dn dn;
    size_t count = 1 + Pick(3);
    for (size_t r = 0; r < count; ++r) {
      vzplat::DnRdn rdn;
      size_t atvs = Pick(5) == 0 ? 2 : 1;
      for (size_t a = 0; a < atvs; ++a) {
        if (a > 0) dn.written += '+';
        static const char* const kTypes[] = {"OU", "cn", "Dc", "O", "2.5.4.3"};
        vzplat::DnAttribute atv;
        atv.type = kTypes[Pick(5)];
        dn.written += atv.type + "=";
        size_t length = 1 + Pick(5);
        for (size_t i = 0; i < length; ++i) {
          std::string c = kChars[Pick(sizeof kChars / sizeof kChars[0])];
          atv.value += c;
          dn.written += Spell(c, i == 0, i + 1 == length);
        }
        rdn.push_back(atv);
      }
      dn.rdns.push_back(rdn);
      if (r + 1 < count) dn.written += ',';
    }
    return dn;
  }

 private:
  size_t Pick(size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(rng_); }

  std::string Spell(const std::string& c, bool first, bool last) {
    bool must = c.size() == 1 && std::string(",+\"\\<>;").find(c[0]) != std::string::npos;
    must = must || (c == " " && (first || last)) || (c == "#" && first);
    size_t form = Pick(3);
    if (c == "/") return form == 0 ? "/" : form == 1 ? "\\/" : Hex(c);
    if (must) return form == 0 ? Hex(c) : "\\" + c;
    return form == 0 ? Hex(c) : c;
  }

  static constexpr const char* kChars[] = {"a",  "Z", " ",  "/", "\\",       ",",           "+",
                                           "\"", "<", ">",  ";", "=",        "#",           "x",
                                           "7",  "-", "\\", "/", "\xc3\xa9", "\xe4\xb8\xad"};
  std::mt19937 rng_;
};

std::string Show(const std::vector<vzplat::DnRdn>& rdns) {
  std::string out;
  for (const auto& rdn : rdns) {
    out += "[";
    for (const auto& a : rdn) out += "(" + a.type + "|" + a.value + ")";
    out += "]";
  }
  return out;
}

std::string Upper(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  return s;
}

// The same name: the same attribute types (in any case) and values, RDN by RDN.
void ExpectSameName(const std::string& dn, const Dn& want) {
  std::vector<vzplat::DnRdn> got;
  ASSERT_TRUE(vzplat::ParseDn(W(dn), &got)) << dn;
  for (auto& rdn : got)
    for (auto& a : rdn) a.type = Upper(a.type);
  std::vector<vzplat::DnRdn> expected = want.rdns;
  for (auto& rdn : expected)
    for (auto& a : rdn) a.type = Upper(a.type);
  EXPECT_EQ(Show(got), Show(expected)) << dn;
}

// The DN a path names, as the platform reads it.
std::string PathDn(const std::string& path) {
  vzplat::AdsPathParts parts;
  if (!vzplat::SplitAdsPath(W(path), &parts)) return "(no path: " + path + ")";
  return U8(parts.dn.c_str());
}

std::vector<Dn> HostileNames() {
  std::vector<Dn> names;
  std::set<std::string> seen;
  auto add = [&](Dn dn) {
    // One object per name, whatever its spelling.
    if (seen.insert(Upper(Show(dn.rdns))).second) names.push_back(dn);
  };
  // The name of the report, and its neighbours.
  add({{{{"OU", "A/B"}}, {{"DC", "x"}}}, "OU=A\\/B,DC=x"});
  add({{{{"OU", "A\\/B"}}, {{"DC", "x"}}}, "OU=A\\\\/B,DC=x"});
  add({{{{"OU", "A\\/C"}}, {{"DC", "x"}}}, "OU=A\\\\\\/C,DC=x"});
  add({{{{"OU", "A/D"}}, {{"DC", "x"}}}, "OU=A\\2FD,DC=x"});
  add({{{{"OU", "#lead "}}, {{"DC", "x"}}}, "OU=\\#lead\\ ,DC=x"});
  add({{{{"CN", "a,b"}, {"OU", "c/d"}}, {{"DC", "x"}}}, "CN=a\\,b+OU=c\\2fd,DC=x"});
  Names gen(23);
  for (int i = 0; i < 400; ++i) add(gen.Next());
  return names;
}

class DnRoundTrip : public vztest::SimTest {
 protected:
  void SetUp() override {
    names_ = HostileNames();
    nlohmann::json children = nlohmann::json::array();
    for (size_t i = 0; i < names_.size(); ++i)
      children.push_back({{"class", "organizationalUnit"},
                          {"name", "N" + std::to_string(i)},
                          {"dn", names_[i].written}});
    nlohmann::json net = {
        {"directory",
         {{"domains",
           {{{"dns", "corp.example"},
             {"servers", {"dc1.corp.example"}},
             {"children", children}}}}}},
        {"accounts",
         {{"domains", {{{"name", "CORP"}, {"dns", "corp.example"}}}},
          {"users", {{{"name", "Admin"}, {"domain", "CORP"}, {"password", "pw"}}}}}}};
    LoadNetwork(net.dump());
  }

  // GetADSPathOfObject's answer for a path, or the status.
  static std::string PathOf(const std::string& in) {
    std::vector<VZ_WCHAR> buf(1024, 0);
    VEREROZ_STATUS status = 99;
    if (!GetADSPathOfObject(W(in).c_str(), W("Admin").c_str(), W("pw").c_str(), buf.data(),
                            static_cast<uint32_t>(buf.size()), &status))
      return "status " + std::to_string(status);
    return U8(buf.data());
  }

  // The distinguished name of the object a path binds, or why it binds none.
  static std::string BoundDn(const std::string& path) {
    vz::ComPtr<IADs> ads;
    HRESULT hr = ADsGetObject(W(path).c_str(), IID_IADs, ads.OutVoid());
    if (FAILED(hr)) return "bind failed " + std::to_string(static_cast<DWORD>(hr));
    vz::Variant v;
    if (FAILED(ads->Get(vz::Bstr(W("distinguishedName").c_str()).Get(), v.Get())) ||
        v.Text() == nullptr)
      return "no name";
    return U8(v.Text());
  }

  std::vector<Dn> names_;
};

TEST_F(DnRoundTrip, EverySpellingReadsAsItsName) {
  for (const Dn& dn : names_) ExpectSameName(dn.written, dn);
  // Text that is no DN is refused, and keeps its spelling as a key.
  for (const char* bad : {"", "OU", "=a", "OU=a,", "OU=a\\", "OU=a+", "OU=a\\ff", "O\\U=a"}) {
    std::vector<vzplat::DnRdn> rdns;
    EXPECT_FALSE(vzplat::ParseDn(W(bad), &rdns)) << bad;
    EXPECT_EQ(U8(vzplat::CanonicalDn(W(bad)).c_str()), bad);
  }
}

TEST_F(DnRoundTrip, BothWritersGiveAPathThatBindsTheSameObject) {
  for (const Dn& dn : names_) {
    SCOPED_TRACE(dn.written);
    // The platform's writer, as get_ADsPath uses it.
    std::string path = "LDAP://" + U8(vzplat::EscapeDnForPath(W(dn.written)).c_str());
    ExpectSameName(PathDn(path), dn);
    EXPECT_EQ(BoundDn(path), dn.written);
    // The library's writer.
    std::string own = PathOf(path);
    ExpectSameName(PathDn(own), dn);
    EXPECT_EQ(BoundDn(own), dn.written);
    EXPECT_EQ(PathOf(own), own);
  }
}

TEST_F(DnRoundTrip, EveryPathOfTheWalkBindsItsObjectAgain) {
  OBJECTINFO_LIST* tree = nullptr;
  VEREROZ_STATUS status = 99;
  ASSERT_TRUE(GetAllContainerObjectsForDomain(W("corp.example").c_str(), W("Admin").c_str(),
                                              W("pw").c_str(), &tree, &status));
  std::map<std::string, std::string> pathOf;  // name -> path
  for (auto* n = tree; n != nullptr; n = n->pNext) pathOf[U8(n->wszCommonName)] = U8(n->wszADsPath);
  DeletObjectInfoList(tree);
  ASSERT_EQ(pathOf.size(), names_.size());
  for (size_t i = 0; i < names_.size(); ++i) {
    SCOPED_TRACE(names_[i].written);
    const std::string& path = pathOf["N" + std::to_string(i)];
    ExpectSameName(PathDn(path), names_[i]);
    EXPECT_EQ(BoundDn(path), names_[i].written);
    ExpectSameName(PathDn(PathOf(path)), names_[i]);
  }
}

}  // namespace
