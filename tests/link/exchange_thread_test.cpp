// Single exchange cycles driven without the thread, on an endpoint that is
// not open, so every send fails.
#include "link/exchange_thread.h"

#include <gtest/gtest.h>

#include "e2e/exchange_rig.h"

namespace vak {
namespace {

using namespace testing_support;

class ClosedLinkCycle : public testing::Test {
 protected:
  void SetUp() override {
    rig.station.Modules[0].SwitchedOn = 1;
    rig.station.Modules[0].Pumps[0].ReportCode = StateIdle;
  }
  void Handle(const std::string& datagram) {
    rig.thread.HandleDatagram(reinterpret_cast<const uint8_t*>(datagram.data()),
                              static_cast<int32_t>(datagram.size()));
  }
  ExchangeRig rig;  // never started
};

TEST_F(ClosedLinkCycle, FailedReplyIsLoggedShownAndStillCounts) {
  ASSERT_FALSE(rig.thread.Running());
  Handle(kPoll1);

  const std::vector<TimelineEvent> events = rig.timeline.Events();
  ASSERT_EQ(events.size(), 4u);
  EXPECT_EQ(events[0].line, "RX: " + kPoll1);
  EXPECT_EQ(events[1].kind, TimelineEvent::Log);  // logged before the send was tried
  EXPECT_EQ(events[2].line, "ERRO AO ENVIAR RESPOSTA");
  EXPECT_EQ(events[3].line, "TX: " + kIdle1);
  EXPECT_EQ(rig.LogFile(), "14:05:09:047 TX: " + kIdle1 + "\r\n");
  EXPECT_EQ(rig.server.LastError(), "Error transmitting data.");
  // The handler's work stays: the report was taken and the module awaits its ACK.
  EXPECT_EQ(rig.station.Modules[0].Pumps[0].ReportCode, 0);
  EXPECT_EQ(rig.station.Modules[0].AwaitingAck, 1);
}

TEST_F(ClosedLinkCycle, FailedErrorTextShowsNothing) {
  Handle("\x02" "1\xF6" "01\xF0" "44");
  EXPECT_EQ(rig.view.monitor, (std::vector<std::string>{"RX: \x02" "1\xF6" "01\xF0" "44"}));
  EXPECT_EQ(rig.server.LastError(), "Error transmitting data.");
  EXPECT_EQ(rig.LogFile(), "");
}

TEST_F(ClosedLinkCycle, StaleBytesOfALongerDatagramAreNotRead) {
  // A long datagram, then a short one: the short one's cycle must not see
  // the tail of the long one behind it.
  Handle("xxxxxxxxxxxxxxxxxxxxxxxxxxxxxx");
  Handle("\x02" "1\xF6");
  EXPECT_EQ(rig.view.monitor.back(), "RX: \x02" "1\xF6");
  // Nor its acknowledgement byte: the short one is no acknowledgement.
  Handle("xxxxx\x06" "xxxxxxxx");
  rig.station.Modules[0].AwaitingAck = 1;
  Handle("\x02" "1\xF6");
  EXPECT_EQ(rig.station.Modules[0].AwaitingAck, 1);
}

TEST_F(ClosedLinkCycle, AcknowledgementNeverOverwritesAWaitingSale) {
  ModuleRecord& m = rig.station.Modules[0];
  m.AwaitingAck = 1;
  m.Pumps[0].ReportCode = StateSaleFinished;
  Handle("\x02" "1\xF6" "12\x06\xF0" "00");  // ACK at position 5, checksum wrong
  EXPECT_EQ(m.AwaitingAck, 0);
  EXPECT_EQ(m.Pumps[0].ReportCode, StateSaleFinished);
}

}  // namespace
}  // namespace vak
