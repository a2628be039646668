// The simulated router: provider names, which container an open names, the
// enumeration buffer contract and failures planned in the description.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "support/sim.h"

using vztest::U8;
using vztest::W;

namespace {

// Network that SetUp loads for the tests below. A netType may be a hex string or a plain number,
// and 3014656 is 0x002E0000. The null name and the provider with no entries are deliberate cases.
// The first provider's 25-character name, CORP, LAB and LAB's comment also set the byte counts in
// EntriesThatDoNotFitStayForTheNextRead, so a change to them must be made there too.
const char* const kNetwork = R"({"network": {"providers": [
  {"name": "Microsoft Windows Network", "netType": "0x00020000", "entries": [
    {"name": "CORP", "entries": [
      {"name": "\\\\CORP-DC01", "displayType": "server", "entries": [
        {"name": "\\\\CORP-DC01\\NETLOGON", "displayType": "share"}]}]},
    {"name": "LAB", "comment": "Test lab"},
    {"name": null, "displayType": "generic"},
    {"name": "WORKGROUP"}]},
  {"name": "Web Client Network", "netType": 3014656, "comment": "Web folders",
   "failures": {"open": {"code": 1208, "extended": {"code": 53, "text": "No web path."}}}},
  {"name": "Flaky Network", "netType": "0x00400000",
   "entries": [{"name": "ONE"}, {"name": "TWO"}],
   "failures": {"enumerate": {"code": 1208, "call": 2,
                "extended": {"code": 64, "text": "Gone.", "provider": "Flaky"}},
                "close": 5}}
]}})";

// An owned copy of one enumerated record. The record's strings point into the read buffer, which
// the next read overwrites, so they are copied out before comparing.
struct Entry {
  DWORD displayType;
  DWORD usage;
  std::string remote;  // "(none)" for no name
  std::string comment;
  std::string provider;
  bool operator==(const Entry& o) const {
    return displayType == o.displayType && usage == o.usage && remote == o.remote &&
           comment == o.comment && provider == o.provider;
  }
};

// GoogleTest finds this by argument-dependent lookup and uses it to show entries when a comparison
// fails.
void PrintTo(const Entry& e, std::ostream* os) {
  *os << "{" << e.displayType << ", " << e.usage << ", " << e.remote << ", " << e.comment << ", "
      << e.provider << "}";
}

// Keeps a null string apart from an empty one: null becomes "(none)", an empty string stays "".
std::string Str(LPCWSTR s) { return s == nullptr ? "(none)" : U8(s); }

// Open gives a handle and ReadAll drains it without closing it, so a test that opens one closes it
// itself with WNetCloseEnum.
class SimMpr : public vztest::SimTest {
 protected:
  void SetUp() override { LoadNetwork(kNetwork); }

  // Reads a whole enumeration in one large buffer, checking each string lies
  // inside the buffer after the records.
  std::vector<Entry> ReadAll(HANDLE h) {
    std::vector<Entry> out;
    // Aligned for the pointers in NETRESOURCEW. Being static, it is shared by all calls of
    // ReadAll, which is why entries are copied out before returning.
    alignas(8) static unsigned char buffer[16384];
    for (;;) {
      // Both are in-out arguments, so they are set again for each read. 0xFFFFFFFF asks for as
      // many entries as fit.
      DWORD count = 0xFFFFFFFF, size = sizeof buffer;
      DWORD r = WNetEnumResourceW(h, &count, buffer, &size);
      if (r == ERROR_NO_MORE_ITEMS) break;
      EXPECT_EQ(r, NO_ERROR);
      // EXPECT_EQ does not stop the function, so this break keeps a failed read from being parsed
      // or repeated forever.
      if (r != NO_ERROR) break;
      auto* recs = reinterpret_cast<NETRESOURCEW*>(buffer);
      for (DWORD i = 0; i < count; ++i) {
        for (LPWSTR s : {recs[i].lpRemoteName, recs[i].lpComment, recs[i].lpProvider}) {
          if (s == nullptr) continue;
          auto* p = reinterpret_cast<unsigned char*>(s);
          // Records come first and the strings follow them: with 4 records, no string may start
          // before byte 4 * sizeof(NETRESOURCEW).
          EXPECT_GE(p, buffer + count * sizeof(NETRESOURCEW));
          EXPECT_LT(p, buffer + sizeof buffer);
        }
        EXPECT_EQ(recs[i].dwScope, RESOURCE_GLOBALNET);
        EXPECT_EQ(recs[i].lpLocalName, nullptr);
        out.push_back({recs[i].dwDisplayType, recs[i].dwUsage, Str(recs[i].lpRemoteName),
                       Str(recs[i].lpComment), Str(recs[i].lpProvider)});
      }
    }
    return out;
  }

  // A null argument leaves its field null, which is a different request from an empty name. p and
  // r own the text that nr points to, so they must live until the call returns.
  DWORD Open(const char* provider, const char* remote, HANDLE* h) {
    auto p = W(provider == nullptr ? "" : provider);
    auto r = W(remote == nullptr ? "" : remote);
    NETRESOURCEW nr{};
    nr.lpProvider = provider == nullptr ? nullptr : &p[0];
    nr.lpRemoteName = remote == nullptr ? nullptr : &r[0];
    // Passes a record even when both names are null, unlike the top-of-network test, which passes
    // no record at all. Both are expected to list the providers.
    return WNetOpenEnumW(RESOURCE_GLOBALNET, RESOURCETYPE_ANY, 0, &nr, h);
  }
};

TEST_F(SimMpr, ProviderNameFollowsTheSizeContract) {
  WCHAR name[64];
  DWORD size = 64;
  ASSERT_EQ(WNetGetProviderNameW(WNNC_NET_LANMAN, name, &size), NO_ERROR);
  EXPECT_EQ(U8(name), "Microsoft Windows Network");
  // The size is given in characters and may be rewritten by the call, so it is set again before
  // the next one.
  size = 64;
  ASSERT_EQ(WNetGetProviderNameW(WNNC_NET_LANMAN | 0x1, name, &size), NO_ERROR)
      << "the version is ignored";

  size = 25;  // the name without room for its terminator
  EXPECT_EQ(WNetGetProviderNameW(WNNC_NET_LANMAN, name, &size), ERROR_MORE_DATA);
  // 25 characters and the terminator make 26, and the next call shows that exactly this size is
  // enough.
  EXPECT_EQ(size, 26u);
  size = 26;
  EXPECT_EQ(WNetGetProviderNameW(WNNC_NET_LANMAN, name, &size), NO_ERROR);

  size = 64;
  EXPECT_EQ(WNetGetProviderNameW(0x00990000, name, &size), ERROR_NO_NETWORK);
}

TEST_F(SimMpr, TopOfTheNetworkListsTheProvidersNetworks) {
  HANDLE h = nullptr;
  ASSERT_EQ(WNetOpenEnumW(RESOURCE_GLOBALNET, RESOURCETYPE_ANY, 0, nullptr, &h), NO_ERROR);
  // The count goes up by one for an open handle; a failed open must leave it at 0, as a later test
  // checks.
  EXPECT_EQ(vzplat::Outstanding(vzplat::Resource::EnumHandle), 1);
  const DWORD net = RESOURCEDISPLAYTYPE_NETWORK, box = RESOURCEUSAGE_CONTAINER;
  // Providers come in the order described. One without a comment gives a null pointer, read here
  // as "(none)".
  EXPECT_EQ(ReadAll(h),
            (std::vector<Entry>{
                {net, box, "Microsoft Windows Network", "(none)", "Microsoft Windows Network"},
                {net, box, "Web Client Network", "Web folders", "Web Client Network"},
                {net, box, "Flaky Network", "(none)", "Flaky Network"}}));
  EXPECT_EQ(WNetCloseEnum(h), NO_ERROR);
  EXPECT_EQ(WNetCloseEnum(h), ERROR_INVALID_HANDLE);
}

TEST_F(SimMpr, OpenNamesItsContainer) {
  struct Case {
    const char* provider;
    const char* remote;
    DWORD answer;
    std::vector<std::string> names;
  };
  const std::vector<std::string> lanman = {"CORP", "LAB", "(none)", "WORKGROUP"};
  // Names match whatever their case, and a remote name is found at any depth, with or without its
  // provider. A given provider limits the search, so CORP under Flaky Network is a bad name. LAB
  // has no entries but still opens, as an empty container, while the share exists and is refused
  // as no container.
  const Case cases[] = {
      {nullptr,
       nullptr,
       NO_ERROR,
       {"Microsoft Windows Network", "Web Client Network", "Flaky Network"}},
      {"Microsoft Windows Network", nullptr, NO_ERROR, lanman},
      {"microsoft windows NETWORK", nullptr, NO_ERROR, lanman},
      {"Microsoft Windows Network", "Microsoft Windows Network", NO_ERROR, lanman},
      {nullptr, "MICROSOFT WINDOWS NETWORK", NO_ERROR, lanman},
      {nullptr, "corp", NO_ERROR, {"\\\\CORP-DC01"}},
      {"Microsoft Windows Network", "\\\\corp-dc01", NO_ERROR, {"\\\\CORP-DC01\\NETLOGON"}},
      {"Microsoft Windows Network", "LAB", NO_ERROR, {}},
      {"Flaky Network", "CORP", ERROR_BAD_NET_NAME, {}},
      {nullptr, "NOWHERE", ERROR_BAD_NET_NAME, {}},
      {"No Such Network", nullptr, ERROR_BAD_PROVIDER, {}},
      {nullptr, "\\\\CORP-DC01\\NETLOGON", ERROR_NOT_CONTAINER, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.provider ? c.provider : "-") + " / " + (c.remote ? c.remote : "-"));
    HANDLE h = nullptr;
    ASSERT_EQ(Open(c.provider, c.remote, &h), c.answer);
    if (c.answer != NO_ERROR) {
      // A refused open must not leave a handle behind.
      EXPECT_EQ(h, nullptr);
      continue;
    }
    std::vector<std::string> names;
    for (const Entry& e : ReadAll(h)) names.push_back(e.remote);
    EXPECT_EQ(names, c.names);
    EXPECT_EQ(WNetCloseEnum(h), NO_ERROR);
  }
}

TEST_F(SimMpr, EntriesThatDoNotFitStayForTheNextRead) {
  HANDLE h = nullptr;
  ASSERT_EQ(Open("Microsoft Windows Network", nullptr, &h), NO_ERROR);
  // Every entry carries its own copy of the provider name, so both sizes below include it. With
  // 48-byte records and 2-byte characters, provider is 52, corp is 48 + 10 + 52 = 110 and lab is
  // 48 + 8 + 18 + 52 = 126. CORP has no comment, which takes no bytes.
  const DWORD provider = (25 + 1) * sizeof(WCHAR);
  const DWORD corp = sizeof(NETRESOURCEW) + 5 * sizeof(WCHAR) + provider;
  const DWORD lab = sizeof(NETRESOURCEW) + 4 * sizeof(WCHAR) + 9 * sizeof(WCHAR) + provider;
  alignas(8) unsigned char buffer[1024];

  // Not even the first fits: the size needed comes back, nothing is taken.
  DWORD count = 0xFFFFFFFF, size = corp - 1;
  EXPECT_EQ(WNetEnumResourceW(h, &count, buffer, &size), ERROR_MORE_DATA);
  EXPECT_EQ(size, corp);

  // Room for CORP and LAB exactly: two come back, the others wait.
  count = 0xFFFFFFFF;
  size = corp + lab;
  // The fill makes an untouched byte recognizable, so the check at buffer[corp + lab] can see a
  // write one byte too far.
  std::memset(buffer, 0xCC, sizeof buffer);
  ASSERT_EQ(WNetEnumResourceW(h, &count, buffer, &size), NO_ERROR);
  ASSERT_EQ(count, 2u);
  auto* recs = reinterpret_cast<NETRESOURCEW*>(buffer);
  // CORP still comes first, which shows that the read refused for want of room did not move past
  // it.
  EXPECT_EQ(U8(recs[0].lpRemoteName), "CORP");
  EXPECT_EQ(U8(recs[1].lpRemoteName), "LAB");
  EXPECT_EQ(U8(recs[1].lpComment), "Test lab");
  EXPECT_EQ(buffer[corp + lab], 0xCC) << "nothing is written past the size given";

  // A count limits the read as the buffer does.
  count = 1;
  size = sizeof buffer;
  ASSERT_EQ(WNetEnumResourceW(h, &count, buffer, &size), NO_ERROR);
  ASSERT_EQ(count, 1u);
  EXPECT_EQ(recs[0].lpRemoteName, nullptr);
  EXPECT_EQ(recs[0].dwDisplayType, RESOURCEDISPLAYTYPE_GENERIC);

  count = 0xFFFFFFFF;
  // The size is not set again here, so the read before must have left a value large enough for
  // WORKGROUP.
  ASSERT_EQ(WNetEnumResourceW(h, &count, buffer, &size), NO_ERROR);
  ASSERT_EQ(count, 1u);
  EXPECT_EQ(U8(recs[0].lpRemoteName), "WORKGROUP");
  EXPECT_EQ(WNetEnumResourceW(h, &count, buffer, &size), ERROR_NO_MORE_ITEMS);
  // The end is a lasting state: reading again gives the same answer, and the handle stays valid
  // until it is closed.
  EXPECT_EQ(WNetEnumResourceW(h, &count, buffer, &size), ERROR_NO_MORE_ITEMS);
  EXPECT_EQ(WNetCloseEnum(h), NO_ERROR);
  EXPECT_EQ(WNetEnumResourceW(h, &count, buffer, &size), ERROR_INVALID_HANDLE);
}

TEST_F(SimMpr, DescribedFailuresAnswerAndLeaveTheExtendedError) {
  HANDLE h = nullptr;
  // The described code 1208 is ERROR_EXTENDED_ERROR, which sends the caller to WNetGetLastErrorA
  // for the details.
  EXPECT_EQ(Open("Web Client Network", nullptr, &h), ERROR_EXTENDED_ERROR);
  EXPECT_EQ(vzplat::Outstanding(vzplat::Resource::EnumHandle), 0);
  DWORD code = 0;
  char text[64], provider[64];
  WNetGetLastErrorA(&code, text, sizeof text, provider, sizeof provider);
  EXPECT_EQ(code, 53u);
  EXPECT_STREQ(text, "No web path.");
  // The description names no provider in this extended error, so the failing provider's own name
  // is given. The enumerate failure below names "Flaky" and gets that instead.
  EXPECT_STREQ(provider, "Web Client Network");

  // The second read of a handle fails; the close answers 5 and still closes.
  ASSERT_EQ(Open("Flaky Network", nullptr, &h), NO_ERROR);
  alignas(8) unsigned char buffer[512];
  // A count of 1 takes ONE alone, so TWO is still unread when the second call fails.
  DWORD count = 1, size = sizeof buffer;
  EXPECT_EQ(WNetEnumResourceW(h, &count, buffer, &size), NO_ERROR);
  EXPECT_EQ(WNetEnumResourceW(h, &count, buffer, &size), ERROR_EXTENDED_ERROR);
  WNetGetLastErrorA(&code, text, sizeof text, provider, sizeof provider);
  EXPECT_EQ(code, 64u);
  EXPECT_STREQ(text, "Gone.");
  EXPECT_STREQ(provider, "Flaky");
  EXPECT_EQ(WNetEnumResourceW(h, &count, buffer, &size), NO_ERROR);
  // The failed read took no entry: the third call goes on with TWO, and the planned failure is not
  // repeated.
  EXPECT_EQ(U8(reinterpret_cast<NETRESOURCEW*>(buffer)->lpRemoteName), "TWO");
  EXPECT_EQ(WNetCloseEnum(h), 5u);
  EXPECT_EQ(vzplat::Outstanding(vzplat::Resource::EnumHandle), 0);
}

TEST_F(SimMpr, NoNetworkWithoutTheSection) {
  // Replaces the network loaded by SetUp with a description that has no network section.
  LoadNetwork("{}");
  HANDLE h = nullptr;
  EXPECT_EQ(WNetOpenEnumW(RESOURCE_GLOBALNET, RESOURCETYPE_ANY, 0, nullptr, &h), ERROR_NO_NETWORK);
  WCHAR name[8];
  DWORD size = 8;
  EXPECT_EQ(WNetGetProviderNameW(WNNC_NET_LANMAN, name, &size), ERROR_NO_NETWORK);
}

TEST_F(SimMpr, MalformedSectionsAreRefusedWithTheirPlace) {
  struct Case {
    const char* section;
    const char* reason;
  };
  // Each reason is a fragment to be found in the message. Names that differ only in case count as
  // duplicates, as "A" and "a" do. An entry must state its name, even if as null like the one in
  // kNetwork, and a failure code of 0 is refused because it would mean success.
  const Case cases[] = {
      {R"({"providers": [{"name": "A"}]})", "network.providers[0]: a provider needs"},
      {R"({"providers": [{"name": "A", "netType": 1}, {"name": "a", "netType": 2}]})",
       "network.providers[1].name"},
      {R"({"providers": [{"name": "A", "netType": 1}, {"name": "B", "netType": 1}]})",
       "network.providers[1].netType"},
      {R"({"providers": [{"name": "A", "netType": 1, "entries": [{"name": "X", "displayType": "castle"}]}]})",
       "network.providers[0].entries[0].displayType: unknown value \"castle\""},
      {R"({"providers": [{"name": "A", "netType": 1, "entries": [{"displayType": "domain"}]}]})",
       "entries[0]: an entry needs a \"name\""},
      {R"({"providers": [{"name": "A", "netType": 1, "entries": [{"name": "S", "displayType": "share",
           "entries": []}]}]})",
       "only a container holds entries"},
      {R"({"providers": [{"name": "A", "netType": 1, "failures": {"open": 0}}]})", "failures.open"},
      {R"({"providers": [{"name": "A", "netType": 1, "failures": {"shut": 5}}]})",
       "unknown member \"shut\""},
      {R"({"provider": []})", "network: unknown member \"provider\""},
  };
  for (const Case& c : cases) {
    std::string error;
    // The section is wrapped as the value of "network", which is why the paths in the messages
    // start there.
    EXPECT_FALSE(vzplat::LoadNetworkJson(std::string(R"({"network": )") + c.section + "}", &error))
        << c.section;
    EXPECT_NE(error.find(c.reason), std::string::npos) << error;
  }
}

}  // namespace
