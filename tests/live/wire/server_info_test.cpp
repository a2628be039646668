// The server-type call's messages, against what a Samba file server answered
// (recorded from one); the whole call against a fake server's side of the
// pipe, held to its deadline and its count of fragments; and the order of
// the ways a server is asked.
#include "live/samba/server_info.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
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
  std::string stub, why;
  bool last = false;
  EXPECT_TRUE(TakeResponseFragment(pdu, 2, &stub, &last, &why)) << why;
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
  std::string why;
  EXPECT_TRUE(BindAccepted(kAck, 1, &why)) << why;
  ServiceInfo info;
  ASSERT_TRUE(ReadServerInfo101(Stub(kAnswer), &info, &why)) << why;
  EXPECT_EQ(info.platformId, 500u);
  EXPECT_EQ(info.versionMajor, 6u);
  EXPECT_EQ(info.versionMinor, 1u);
  EXPECT_EQ(info.type, 0x809a03u);
  EXPECT_EQ(info.comment, "proto comment");
}

TEST(ServerInfoWire, RefusalsAndDamagedMessagesAreNoAnswer) {
  // The bind: refused by the server (a nak), its context rejected, an answer
  // to another call, one cut short.
  std::string nak = kAck;
  nak[2] = 13;
  std::string rejected = kAck;
  rejected[44] = 2;  // the first result: provider rejection
  std::string otherCall = kAck;
  otherCall[12] = 2;
  struct {
    std::string ack;
    const char* reason;
  } binds[] = {{nak, "type 13"},
               {rejected, "rejected"},
               {otherCall, "call 2, not 1"},
               {std::string(kAck, 0, 40), "cut short"}};
  for (const auto& b : binds) {
    std::string why;
    EXPECT_FALSE(BindAccepted(b.ack, 1, &why)) << b.reason;
    EXPECT_NE(why.find(b.reason), std::string::npos) << why;
  }

  // The answer: a fault, another call, a length that is not the message's.
  std::string stub, why;
  bool last = false;
  std::string fault = kAnswer;
  fault[2] = 3;
  EXPECT_FALSE(TakeResponseFragment(fault, 2, &stub, &last, &why));
  EXPECT_FALSE(TakeResponseFragment(kAnswer, 3, &stub, &last, &why));
  EXPECT_NE(why.find("call 2, not 3"), std::string::npos) << why;
  EXPECT_FALSE(TakeResponseFragment(kAnswer.substr(0, kAnswer.size() - 1), 2, &stub, &last, &why));
  EXPECT_EQ(stub, "");

  // A refusal in the answer's status (access denied), another level, and
  // every answer cut short.
  std::string whole = Stub(kAnswer);
  std::string denied = whole;
  denied[denied.size() - 4] = 5;
  std::string level = whole;
  level[0] = 100;
  ServiceInfo info;
  EXPECT_FALSE(ReadServerInfo101(denied, &info, &why));
  EXPECT_NE(why.find("WERROR 5"), std::string::npos) << why;
  EXPECT_FALSE(ReadServerInfo101(level, &info, &why));
  for (size_t n = 0; n < whole.size(); ++n)
    EXPECT_FALSE(ReadServerInfo101(whole.substr(0, n), &info, &why)) << n;
  EXPECT_EQ(info.type, 0u) << "a refused answer left its description";
}

// A response fragment of call 2 carrying stub.
std::string Response(const std::string& stub, bool last) {
  std::string pdu = kAnswer.substr(0, 24) + stub;
  pdu[3] = static_cast<char>(last ? 2 : 0);
  pdu[8] = static_cast<char>(pdu.size() & 0xff);
  pdu[9] = static_cast<char>(pdu.size() >> 8);
  return pdu;
}

// The server's side of the pipe: its nth message (the bind's answer first)
// from a script, which gives none when the server is done. Each read waits
// `pause` and gives at most `piece` bytes of the message.
class FakeServer final : public RpcPipe {
 public:
  // How many messages it sends at most: a call that has not stopped by
  // then would not have stopped at all.
  static constexpr size_t kGivesUp = 20000;

  FakeServer(std::function<std::string(size_t)> script, std::chrono::milliseconds pause,
             size_t piece)
      : script_(std::move(script)), pause_(pause), piece_(piece) {}
  bool Write(const std::string&, std::string*) override { return true; }
  bool Read(size_t most, std::string* piece, std::string* why) override {
    std::this_thread::sleep_for(pause_);
    if (at_ == message_.size()) {
      message_ = sent_ < kGivesUp ? script_(sent_) : std::string();
      at_ = 0;
      if (message_.empty()) {
        *why = "the fake server closed the pipe";
        return false;
      }
      ++sent_;
    }
    size_t n = std::min({most, piece_, message_.size() - at_});
    *piece = message_.substr(at_, n);
    at_ += n;
    return true;
  }
  size_t Sent() const { return sent_; }

 private:
  std::function<std::string(size_t)> script_;
  std::chrono::milliseconds pause_;
  size_t piece_;
  std::string message_;
  size_t at_ = 0;
  size_t sent_ = 0;
};

TEST(ServerInfoWire, TheCallEndsAtItsDeadlineAndItsCountOfFragments) {
  using std::chrono::milliseconds;
  const std::string whole = Stub(kAnswer);
  // The answer's stub spread over n fragments, the first ones empty.
  auto spread = [whole](size_t n) {
    return [whole, n](size_t i) {
      if (i == 0) return kAck;
      if (i > n) return std::string();
      size_t from = whole.size() * (i - 1) / n, to = whole.size() * i / n;
      return Response(whole.substr(from, to - from), i == n);
    };
  };
  struct Case {
    const char* what;
    std::function<std::string(size_t)> script;
    milliseconds pause;  // before each read: each read well within its own limit
    size_t piece;
    milliseconds deadline;
    const char* reason;  // nullptr: the description is read
  } cases[] = {
      {"an answer in one fragment", spread(1), milliseconds(0), 4280, milliseconds(2000), nullptr},
      {"an answer in as many fragments as are taken", spread(kMostFragments), milliseconds(0), 4280,
       milliseconds(2000), nullptr},
      {"an answer in one fragment more", spread(kMostFragments + 1), milliseconds(0), 4280,
       milliseconds(2000), "more than 64 fragments"},
      {"an endless run of empty fragments",
       [](size_t i) { return i == 0 ? kAck : Response("", false); }, milliseconds(0), 4280,
       milliseconds(2000), "more than 64 fragments"},
      {"a bind's answer to another call",
       [](size_t i) {
         std::string ack = kAck;
         ack[12] = 7;
         return i == 0 ? ack : kAnswer;
       },
       milliseconds(0), 4280, milliseconds(2000), "call 7, not 1"},
      // 48 reads of 4 bytes, 40 ms each: about 2 s in all.
      {"a slow trickle of the answer", spread(1), milliseconds(40), 4, milliseconds(500),
       "time ran out"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FakeServer server(c.script, c.pause, c.piece);
    ServiceInfo info;
    std::string why;
    auto start = std::chrono::steady_clock::now();
    bool ok = ExchangeServerInfo(server, "PROTO", start + c.deadline, &info, &why);
    auto took = std::chrono::duration_cast<milliseconds>(std::chrono::steady_clock::now() - start);
    // Past the deadline by one read at most, and a little.
    EXPECT_LT(took.count(), (c.deadline + c.pause + milliseconds(100)).count());
    EXPECT_LE(server.Sent(), kMostFragments + 1);
    if (c.reason == nullptr) {
      EXPECT_TRUE(ok) << why;
      EXPECT_EQ(info.comment, "proto comment");
    } else {
      EXPECT_FALSE(ok);
      EXPECT_NE(why.find(c.reason), std::string::npos) << why;
      EXPECT_EQ(info.type, 0u);
    }
  }
}

TEST(ServerInfoWire, TicketFirstThenAnonymouslyAndAnonymouslyAloneWithout) {
  EXPECT_EQ(AskingWays(true), (std::vector<Asking>{Asking::ProcessIdentity, Asking::Anonymous}));
  EXPECT_EQ(AskingWays(false), std::vector<Asking>{Asking::Anonymous});
}

}  // namespace
