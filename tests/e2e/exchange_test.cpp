// The master's view of the simulator: real datagrams over 127.0.0.1 through
// the endpoint and the exchange thread, one reply (or none) per datagram, in
// order. Silence is shown by sending a status poll behind the silent
// datagram: the first thing to come back must be the poll's reply.
#include <gtest/gtest.h>

#include <functional>

#include "e2e/exchange_rig.h"
#include "support/bytes.h"

namespace vak {
namespace {

using namespace testing_support;

class Exchange : public testing::Test {
 protected:
  void SetUp() override {
    {
      std::lock_guard g(rig.station.Lock());
      rig.station.Modules[0].SwitchedOn = 1;
    }
    ASSERT_TRUE(rig.Start());
  }

  // Runs `change` on the station as the user-interface thread would.
  void OnStation(const std::function<void(Station&)>& change) {
    std::lock_guard g(rig.station.Lock());
    change(rig.station);
  }

  ExchangeRig rig;
};

TEST_F(Exchange, StatusPollIsAnsweredWithTheExactFrame) {
  OnStation([](Station& s) { s.Modules[0].Pumps[0].ReportCode = StateIdle; });
  EXPECT_EQ(Hex(*rig.Ask(kPoll1)), Hex(kIdle1));
  // The report was taken: the next poll has nothing to report.
  EXPECT_EQ(Hex(*rig.Ask(kPoll1)), Hex(kNoReport1));

  EXPECT_EQ(rig.Monitor(), (std::vector<std::string>{"RX: " + kPoll1, "TX: " + kIdle1,
                                                      "RX: " + kPoll1, "TX: " + kNoReport1}));
  EXPECT_EQ(Hex(rig.LogFile()), Hex("14:05:09:047 TX: " + kIdle1 + "\r\n" +
                                    "14:05:09:047 TX: " + kNoReport1 + "\r\n"));
  OnStation([](Station& s) { EXPECT_EQ(s.Modules[0].AwaitingAck, 1); });
}

TEST_F(Exchange, ReplyIsShownLoggedSentAndShownInThatOrder) {
  ASSERT_TRUE(rig.Send(kPoll1));
  // Wait for the whole cycle before reading the reply, so the timeline sees
  // the datagram still queued at the master.
  const std::vector<TimelineEvent> events = rig.timeline.WaitFor(3);
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[0].kind, TimelineEvent::Monitor);
  EXPECT_EQ(events[0].line, "RX: " + kPoll1);
  EXPECT_FALSE(events[0].datagramWaiting);
  EXPECT_EQ(events[1].kind, TimelineEvent::Log);
  EXPECT_FALSE(events[1].datagramWaiting) << "the reply went out before it was logged";
  EXPECT_EQ(events[2].kind, TimelineEvent::Monitor);
  EXPECT_EQ(events[2].line, "TX: " + kNoReport1);
  EXPECT_TRUE(events[2].datagramWaiting) << "the TX line was shown before the reply was sent";
  EXPECT_EQ(rig.master.Receive(), kNoReport1);
}

// Datagrams that must stay unanswered, each followed by a poll of module 1.
struct SilentCase {
  const char* name;
  std::string datagram;
  bool shownInMonitor;
  std::function<void(Station&)> setup;
  std::string pollReply = kNoReport1;  // what the poll behind it gets
};

const SilentCase kSilentCases[] = {
    {"empty_datagram", "", false, nullptr},
    {"no_stx", "hello\xF0" "34", true, nullptr},
    {"cut_after_first_digit", "\x02" "1\xF6" "01\xF0" "3", true, nullptr},
    {"switched_off_module_poll", kPoll2, true, nullptr},
    {"unknown_command", Framed("1\xF6" "99\xF0"), true, nullptr},
    {"command_answered_by_a_later_poll_only", Framed("1\xF6" "13\xF7" "1\xF0"), true,
     [](Station& s) { s.Modules[0].Pumps[0].State = StateIdle; }, kIdle1},
    {"address_beyond_the_last_module", Framed("A\xF6" "01\xF0"), true, nullptr},
    {"off_line_module_wrong_lrc", "\x02" "2\xF6" "01\xF0" "00", true,
     [](Station& s) {
       s.Modules[1].SwitchedOn = 1;
       s.Modules[1].OffLine = 1;
     }},
    {"off_line_box_checked_poll", kPoll2, true,
     [](Station& s) {
       s.Modules[1].SwitchedOn = 1;
       s.Switches[1].OffLine = true;
     }},
};

class Silence : public testing::TestWithParam<SilentCase> {
 protected:
  ExchangeRig rig;
};

TEST_P(Silence, NothingIsSentAndOnlyTheRxLineShown) {
  const SilentCase& c = GetParam();
  const std::string& expectedPollReply = c.pollReply;
  {
    std::lock_guard g(rig.station.Lock());
    rig.station.Modules[0].SwitchedOn = 1;
    if (c.setup) c.setup(rig.station);
  }
  ASSERT_TRUE(rig.Start());
  ASSERT_TRUE(rig.Send(c.datagram));
  EXPECT_EQ(Hex(*rig.Ask(kPoll1)), Hex(expectedPollReply));

  std::vector<std::string> expected;
  if (c.shownInMonitor) expected.push_back("RX: " + c.datagram);
  expected.push_back("RX: " + kPoll1);
  expected.push_back("TX: " + expectedPollReply);
  EXPECT_EQ(rig.Monitor(), expected);
  EXPECT_EQ(rig.LogFile(), "14:05:09:047 TX: " + expectedPollReply + "\r\n");
}

INSTANTIATE_TEST_SUITE_P(Datagrams, Silence, testing::ValuesIn(kSilentCases),
                         [](const auto& i) { return std::string(i.param.name); });

// Checksum errors are answered with bare texts, whatever the module's switch.
struct ChecksumCase {
  const char* name;
  std::string datagram;
  std::string answer;
};

const ChecksumCase kChecksumCases[] = {
    {"high_digit", "\x02" "1\xF6" "01\xF0" "44", "Erro LRC1"},
    {"low_digit", "\x02" "1\xF6" "01\xF0" "35", "Erro LRC2"},
    {"lower_case_digit", "\x02" "1\xF6" "01\xF0" "3b", "Erro LRC2"},
    {"switched_off_module", "\x02" "3\xF6" "01\xF0" "04", "Erro LRC1"},
    {"stray_bytes_before_the_frame", "xx\x02" "1\xF6" "01\xF0" "30", "Erro LRC2"},
};

class Checksum : public Exchange, public testing::WithParamInterface<ChecksumCase> {};

TEST_P(Checksum, AnsweredWithTheBareErrorText) {
  const ChecksumCase& c = GetParam();
  const std::optional<std::string> answer = rig.Ask(c.datagram);
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ(*answer, c.answer);
  EXPECT_EQ(answer->size(), 9u);
  // The station is unchanged and still answers.
  EXPECT_EQ(Hex(*rig.Ask(kPoll1)), Hex(kNoReport1));
  EXPECT_EQ(rig.Monitor(), (std::vector<std::string>{"RX: " + c.datagram, "RX: " + kPoll1,
                                                      "TX: " + kNoReport1}));
  EXPECT_EQ(rig.LogFile(), "14:05:09:047 TX: " + kNoReport1 + "\r\n");
}

INSTANTIATE_TEST_SUITE_P(Errors, Checksum, testing::ValuesIn(kChecksumCases),
                         [](const auto& i) { return std::string(i.param.name); });

TEST_F(Exchange, AcknowledgementWithAWrongChecksumStillCounts) {
  ASSERT_EQ(Hex(*rig.Ask(kPoll1)), Hex(kNoReport1));  // module 1 now awaits the acknowledgement
  // ACK (0x06) at raw position 5, address '1' at position 1; LRC should be "30".
  const std::string ack = "\x02" "1\xF6" "12\x06\xF0" "00";
  EXPECT_EQ(rig.Ask(ack), "Erro LRC1");
  EXPECT_EQ(Hex(*rig.Ask(kPoll1)), Hex(kAckReply1));
  // Without a reply awaiting it, an ACK changes nothing.
  OnStation([](Station& s) { s.Modules[0].AwaitingAck = 0; });
  EXPECT_EQ(rig.Ask(ack), "Erro LRC1");
  EXPECT_EQ(Hex(*rig.Ask(kPoll1)), Hex(kNoReport1));
}

TEST_F(Exchange, AcknowledgementOfAnOffLineModuleIsTakenSilently) {
  ASSERT_EQ(Hex(*rig.Ask(kPoll1)), Hex(kNoReport1));
  OnStation([](Station& s) { s.Switches[0].OffLine = true; });
  ASSERT_TRUE(rig.Send(kPoll1));  // ignored, and marks the module off-line
  const std::string ack = "\x02" "1\xF6" "12\x06\xF0" "00";
  ASSERT_TRUE(rig.Send(ack));  // not answered, but taken
  // Both RX lines shown (after the first exchange's three events) means both
  // cycles hold or have released the station lock; the switch waits for it.
  ASSERT_EQ(rig.timeline.WaitFor(5).size(), 5u);
  OnStation([](Station& s) { s.Switches[0].OffLine = false; });
  EXPECT_EQ(Hex(*rig.Ask(kPoll1)), Hex(kAckReply1));
}

TEST_F(Exchange, ReplyMarksTheModuleOfTheLastStatusPoll) {
  OnStation([](Station& s) { s.Modules[1].SwitchedOn = 1; });
  ASSERT_EQ(Hex(*rig.Ask(kPoll2)), Hex(kNoReport2));
  OnStation([](Station& s) { s.Modules[1].AwaitingAck = 0; });
  // "23" to module 1 is answered with module 1's acknowledge reply, but the
  // module waiting for the master's ACK is still that of the last poll.
  EXPECT_EQ(Hex(*rig.Ask(Framed("1\xF6" "23\xF7" "1\xF0"))), Hex(kAckReply1));
  OnStation([](Station& s) {
    EXPECT_EQ(s.Modules[0].AwaitingAck, 0);
    EXPECT_EQ(s.Modules[1].AwaitingAck, 1);
  });
}

TEST_F(Exchange, RepliesGoToTheLatestSender) {
  OnStation([](Station& s) { s.Modules[1].SwitchedOn = 1; });
  UdpMaster second;
  ASSERT_TRUE(rig.Send(kPoll1));
  ASSERT_EQ(Hex(*rig.master.Receive()), Hex(kNoReport1));
  ASSERT_TRUE(second.SendTo(rig.port, kPoll2));
  EXPECT_EQ(Hex(*second.Receive()), Hex(kNoReport2));
  // The first master's next datagram is its own reply: nothing of the second
  // master's exchange reached it.
  EXPECT_EQ(Hex(*rig.Ask(kPoll1)), Hex(kNoReport1));
}

TEST_F(Exchange, FullSizeDatagramIsReadToItsLastByteAndNoFurther) {
  const std::string filler(kReceiveBufferSize - kPoll1.size(), 'x');
  EXPECT_EQ(Hex(*rig.Ask(filler + kPoll1)), Hex(kNoReport1));
  // One byte more pushes the last LRC digit beyond the buffer: no frame.
  ASSERT_TRUE(rig.Send("x" + filler + kPoll1));
  EXPECT_EQ(Hex(*rig.Ask(kPoll1)), Hex(kNoReport1));

  const std::vector<std::string> monitor = rig.Monitor();
  ASSERT_EQ(monitor.size(), 5u);
  EXPECT_EQ(monitor[0], "RX: " + filler + kPoll1);
  EXPECT_EQ(monitor[2], "RX: x" + filler + kPoll1.substr(0, kPoll1.size() - 1));
  EXPECT_EQ(monitor[3], "RX: " + kPoll1);
}

TEST_F(Exchange, FailedReceiveStopsTheThreadQuietly) {
  ASSERT_EQ(Hex(*rig.Ask(kPoll1)), Hex(kNoReport1));
  const size_t linesBefore = rig.Monitor().size();
  rig.server.Close();  // the blocked receive fails
  while (rig.thread.Running()) std::this_thread::yield();
  EXPECT_EQ(rig.Monitor().size(), linesBefore);
  EXPECT_TRUE(rig.view.messages.empty());
  EXPECT_EQ(rig.server.LastError(), "Error transmitting data.");  // the error text could not go
}

}  // namespace
}  // namespace vak
