// The server-type call's messages, against what a Samba file server answered
// (recorded from one), and the order of the ways a server is asked.
#include "live/samba/server_info.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace vzplat::live;

namespace {

std::string Bytes(const std::string& hex) {
  std::string out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2)
    out.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return out;
}

// A bind's acknowledgement and the answer to NetrServerGetInfo(101) of a
// server named PROTO, comment "proto comment", as the server sent them.
const std::string kAck = Bytes(
    "05000c03100000004400000001000000b810b81043d300000d005c706970655c737276737663000001000000000000"
    "00045d888aeb1cc9119fe808002b10486002000000");
const std::string kAnswer = Bytes(
    "05000203100000007c0000000200000064000000000000006500000004000200f401000008000200060000000100"
    "0000039a80000c000200060000000000000006000000500052004f0054004f0000000e000000000000000e0000"
    "00700072006f0074006f00200063006f006d006d0065006e007400000000000000");

std::string Stub(const std::string& pdu) {
  std::string stub;
  bool last = false;
  EXPECT_TRUE(TakeResponseFragment(pdu, 2, &stub, &last));
  EXPECT_TRUE(last);
  return stub;
}

TEST(ServerInfoWire, MessagesCarryTheirLengthAndCall) {
  std::string bind = SrvsvcBind(7);
  ASSERT_EQ(bind.size(), 72u);
  EXPECT_EQ(bind.substr(0, 4), Bytes("05000b03"));  // 5.0, bind, first and last fragment
  EXPECT_EQ(bind.substr(8, 8), Bytes("4800000007000000"));
  // The interface: srvsvc 3.0.
  EXPECT_EQ(bind.substr(32, 20), Bytes("c84f324b7016d30112785a47bf6ee18803000000"));

  std::string request = ServerGetInfoRequest(2, "WG");
  // \\WG and its terminator: five units, padded to four bytes; then level 101.
  EXPECT_EQ(request.substr(24), Bytes("00000200050000000000000005000000"
                                      "5c005c00570047000000000065000000"));
  EXPECT_EQ(static_cast<size_t>(static_cast<unsigned char>(request[8])), request.size());
  EXPECT_EQ(request.substr(20, 4), Bytes("00001500"));  // context 0, operation 21
}

TEST(ServerInfoWire, AnswerGivesTheServersDescription) {
  EXPECT_TRUE(BindAccepted(kAck));
  ServiceInfo info;
  ASSERT_TRUE(ReadServerInfo101(Stub(kAnswer), &info));
  EXPECT_EQ(info.platformId, 500u);
  EXPECT_EQ(info.versionMajor, 6u);
  EXPECT_EQ(info.versionMinor, 1u);
  EXPECT_EQ(info.type, 0x809a03u);
  EXPECT_EQ(info.comment, "proto comment");
}

TEST(ServerInfoWire, RefusalsAndDamagedMessagesAreNoAnswer) {
  // The bind: refused by the server (a nak), its context rejected, another call's type.
  std::string nak = kAck;
  nak[2] = 13;
  std::string rejected = kAck;
  rejected[44] = 2;  // the first result: provider rejection
  for (const std::string& ack : {nak, rejected, std::string(kAck, 0, 40)})
    EXPECT_FALSE(BindAccepted(ack));

  // The answer: a fault, another call, a length that is not the message's.
  std::string stub;
  bool last = false;
  std::string fault = kAnswer;
  fault[2] = 3;
  EXPECT_FALSE(TakeResponseFragment(fault, 2, &stub, &last));
  EXPECT_FALSE(TakeResponseFragment(kAnswer, 3, &stub, &last));
  EXPECT_FALSE(TakeResponseFragment(kAnswer.substr(0, kAnswer.size() - 1), 2, &stub, &last));
  EXPECT_EQ(stub, "");

  // A refusal in the answer's status (access denied), another level, and
  // every answer cut short.
  std::string whole = Stub(kAnswer);
  std::string denied = whole;
  denied[denied.size() - 4] = 5;
  std::string level = whole;
  level[0] = 100;
  ServiceInfo info;
  EXPECT_FALSE(ReadServerInfo101(denied, &info));
  EXPECT_FALSE(ReadServerInfo101(level, &info));
  for (size_t n = 0; n < whole.size(); ++n)
    EXPECT_FALSE(ReadServerInfo101(whole.substr(0, n), &info)) << n;
  EXPECT_EQ(info.type, 0u) << "a refused answer left its description";
}

TEST(ServerInfoWire, TicketFirstThenAnonymouslyAndAnonymouslyAloneWithout) {
  EXPECT_EQ(AskingWays(true), (std::vector<Asking>{Asking::ProcessIdentity, Asking::Anonymous}));
  EXPECT_EQ(AskingWays(false), std::vector<Asking>{Asking::Anonymous});
}

}  // namespace
