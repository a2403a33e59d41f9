/*
 * Runs the capture endpoint of the control API against a simulator on a manual clock. The first
 * test plays polls from a UDP master, stops the capture, then reads the pcap file back and
 * compares payloads, ports and timestamps in order. The second sends requests that must be refused
 * and checks after each that the running state has not changed. The capture must be stopped before
 * its file is read.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "control_fixture.h"
#include "support/pcap_file.h"
#include "traffic/pcap_writer.h"

namespace vak {
namespace {

using nlohmann::json;
using testing_support::ControlRig;
using testing_support::ReadPcap;
using testing_support::ReadPacket;

constexpr uint32_t kLoopback = 0x7F000001;

TEST(Capture, WritesEveryDatagramBothWaysWithPortsAndTheSimulatorsClock) {
  ControlRig rig;
  ASSERT_TRUE(rig.Started()) << rig.Error();
  rig.Do("/modules/1/switch", {{"on", true}});
  const json started = rig.Do("/capture", {{"file", "run.pcap"}});
  EXPECT_EQ(started["running"], true);

  std::vector<std::string> sent, replies;
  for (int k = 0; k < 3; ++k) {
    sent.push_back(testing_support::RequestFrame(testing_support::Body(0, "01")));
    replies.push_back(rig.Ask(sent.back()));
    // A missing reply would shift each later packet against the expected list, so the test ends
    // here.
    ASSERT_FALSE(replies.back().empty());
  }
  // A datagram that gets no answer is captured too.
  sent.push_back(testing_support::RequestFrame(testing_support::Body(5, "01")));
  rig.master.SendTo(rig.MasterPort(), sent.back());
  // Taken before the clock moves: an advance lets the master in between
  // its steps, so a datagram still on its way would be stamped later.
  for (int i = 0; i < 500 && rig.Read("/capture")["packets"] < 7; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  rig.Advance(1500);  // the manual clock moves the packets' time
  sent.push_back(testing_support::RequestFrame(testing_support::Body(0, "01")));
  replies.push_back(rig.Ask(sent.back()));

  const json stopped = rig.Do("/capture", {{"stop", true}});
  EXPECT_EQ(stopped["running"], false);
  EXPECT_EQ(stopped["packets"], 9);

  int linkType = 0;
  const std::vector<ReadPacket> packets = ReadPcap(rig.Folder() + "/run.pcap", &linkType);
  EXPECT_EQ(linkType, DLT_RAW);
  const std::vector<std::string> expected{sent[0], replies[0], sent[1], replies[1], sent[2],
                                          replies[2], sent[3], sent[4], replies[3]};
  ASSERT_EQ(packets.size(), expected.size());
  const EpochTime start = EpochOf(testing_support::kRigClockStart);
  for (size_t k = 0; k < packets.size(); ++k) {
    SCOPED_TRACE(k);
    const ReadPacket& p = packets[k];
    EXPECT_EQ(p.payload, expected[k]);
    // The UDP length field counts its own 8-byte header as well as the payload.
    EXPECT_EQ(p.udpLength, 8 + expected[k].size());
    EXPECT_EQ(p.sourceAddress, kLoopback);
    EXPECT_EQ(p.destinationAddress, kLoopback);
    // sent[0], sent[1], sent[2] and sent[4] hold the same bytes, so comparing with sent[0] covers
    // all four polls; sent[3] differs by its address.
    const bool fromMaster = expected[k] == sent[0] || expected[k] == sent[3];
    EXPECT_EQ(fromMaster ? p.sourcePort : p.destinationPort, rig.master.Port());
    EXPECT_EQ(fromMaster ? p.destinationPort : p.sourcePort, rig.MasterPort());
    // Packets 7 and 8 follow the 1500 ms advance: one second and 500000 microseconds past the
    // start.
    EXPECT_EQ(p.seconds, start.Seconds + (k >= 7 ? 1 : 0));
    EXPECT_EQ(p.microseconds, k >= 7 ? 500000 : 0);
  }
}

TEST(Capture, RefusesBadRequestsWithoutChangingTheRunningCapture) {
  ControlRig rig;
  ASSERT_TRUE(rig.Started()) << rig.Error();
  struct BadCase {
    const char* body;
    int status;
  };
  // A path may not leave the capture folder: in a/../../up.pcap the first .. undoes a and the
  // second climbs out. The last case is a well-formed request whose folder does not exist, hence
  // 500 rather than 400.
  const BadCase cases[] = {
      {R"({"file": "/tmp/elsewhere.pcap"})", 400},
      {R"({"file": "../up.pcap"})", 400},
      {R"({"file": "a/../../up.pcap"})", 400},
      {R"({"file": ".."})", 400},
      {R"({"file": ""})", 400},
      {R"({"file": 7})", 400},
      {R"({"stop": false})", 400},
      {R"({"file": "x.pcap", "stop": true})", 400},
      {R"({})", 400},
      {R"({"file": "x.pcap", "append": true})", 400},
      {R"({"file": "no-such-folder/x.pcap"})", 500},
  };
  for (const BadCase& c : cases) {
    SCOPED_TRACE(c.body);
    EXPECT_EQ(rig.Post("/capture", c.body).status, c.status);
    EXPECT_EQ(rig.Read("/capture")["running"], false);
  }
  rig.Do("/capture", {{"file", "first.pcap"}});
  EXPECT_EQ(rig.Post("/capture", R"({"file": "second.pcap"})").status, 409);
  // The refused second start must not have replaced the file; a substring match allows for a
  // folder in front of the name.
  EXPECT_NE(rig.Read("/capture")["file"].get<std::string>().find("first.pcap"), std::string::npos);
  rig.Do("/capture", {{"stop", true}});
  // Stopping twice is harmless; a new capture can start after it.
  EXPECT_EQ(rig.Do("/capture", {{"stop", true}})["running"], false);
  EXPECT_EQ(rig.Do("/capture", {{"file", "second.pcap"}})["running"], true);
}

}  // namespace
}  // namespace vak
