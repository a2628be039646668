// SRV lookups through the system resolver, pointed at a fake DNS server on
// loopback.
#include "live/lookup.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fake_dns.h"

namespace {

using vzplat::live::DnsServer;
using vzplat::live::LookupSrv;

const char* kDcSrv = "_ldap._tcp.dc._msdcs.lab.test";

DnsServer At(const vzwire::FakeDns& dns) {
  DnsServer s;
  s.address = htonl(INADDR_LOOPBACK);
  s.port = dns.Port();
  return s;
}

TEST(LookupSrv, AnAnswerOfThousandsOfRecordsOverTcpIsReadWhole) {
  // 2,400 controllers: an answer of some 64 KB, only whole over TCP.
  std::vector<std::string> names;
  for (int i = 1; i <= 2400; ++i) names.push_back("dc" + std::to_string(i));
  vzwire::FakeDns dns("127.0.0.1", 0, {{kDcSrv, names}});
  ASSERT_TRUE(dns.Bound());
  DnsServer server = At(dns);
  auto got = LookupSrv(kDcSrv, &server);
  ASSERT_EQ(got.size(), names.size());
  EXPECT_EQ(got.front().host, "dc1.lab.test");
  EXPECT_EQ(got.back().host, "dc2400.lab.test");
  EXPECT_EQ(got.back().port, 389);
}

TEST(LookupSrv, NamesThatAreNoDnsNamesAreNeitherAskedNorTaken) {
  struct Case {
    const char* name;
    std::string asked;
    std::vector<std::string> targets;  // their first labels, raw
    std::vector<std::string> kept;
    bool queried;
  };
  const std::string evil = std::string("_ldap._tcp.x.evil.example.\0.lab.test", 36);
  const std::vector<Case> cases = {
      {"plain targets", kDcSrv, {"dc1", "dc-2_x"}, {"dc1.lab.test", "dc-2_x.lab.test"}, true},
      {"a target with a NUL, a dot or a space in a label",
       kDcSrv,
       {std::string("dc\0x", 4), "a.b", "a b", "dc3"},
       {"dc3.lab.test"},
       true},
      {"a question cut at its NUL", evil, {}, {}, false},
      {"a question with an empty label", "_ldap._tcp..lab.test", {}, {}, false},
      {"a question with a label over 63 bytes",
       "_ldap." + std::string(64, 'a') + ".lab.test",
       {},
       {},
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    vzwire::FakeDns dns("127.0.0.1", 0, {{c.asked, c.targets}});
    ASSERT_TRUE(dns.Bound());
    DnsServer server = At(dns);
    std::vector<std::string> hosts;
    for (const auto& t : LookupSrv(c.asked, &server)) hosts.push_back(t.host);
    EXPECT_EQ(hosts, c.kept);
    EXPECT_EQ(dns.Queries() > 0, c.queried);
  }
}

}  // namespace
