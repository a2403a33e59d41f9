#include <gtest/gtest.h>

#include <poll.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "control_fixture.h"
#include "link/faults.h"
#include "scenario/scenario_format.h"
#include "scenario/station_names.h"
#include "traffic/protocol_decoder.h"
#include "support/pcap_file.h"
#include "traffic/capture.h"

namespace vak {
namespace {

using nlohmann::json;
using testing_support::ControlRig;

// The replies a master must see for `polls` polls of an idle module 1 with
// `settings`: what a twin of the module's faults decides, reply by reply.
std::vector<FaultDecision> Expected(const FaultSettings& settings, const std::string& reply, int polls) {
  ModuleFaults twin;
  twin.Set(settings, 0);
  std::vector<FaultDecision> decisions;
  for (int k = 0; k < polls; ++k) decisions.push_back(twin.Decide(0, reply, 0));
  return decisions;
}

json SettingsJson(const FaultSettings& f) {
  return {{"seed", f.Seed},           {"drop", f.Drop},         {"delay", f.Delay},
          {"delay_ms", {f.DelayMinMs, f.DelayMaxMs}},             {"bad_lrc", f.BadLrc},
          {"duplicate", f.Duplicate}, {"truncate", f.Truncate}, {"wrong_address", f.WrongAddress}};
}

struct FaultCase {
  const char* name;
  FaultSettings settings;
  const char* mark;  // the fault every struck reply carries
};

FaultSettings With(uint64_t seed, double FaultSettings::*field, double p) {
  FaultSettings f;
  f.Seed = seed;
  f.*field = p;
  return f;
}

// Waits until the traffic holds `count` frames: every datagram sent has been
// answered (or dropped) by the exchange. The frames.
json WaitForFrames(ControlRig& rig, size_t count) {
  json frames;
  for (int k = 0; k < 500; ++k) {
    frames = rig.Read("/traffic?since=0")["frames"];
    if (frames.size() >= count) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(frames.size(), count);
  return frames;
}

// A snapshot without the master port's number, which differs from rig to rig.
std::string WithoutMasterPort(std::string snapshot) {
  const std::string key = "\"master_port\":";
  for (size_t at = snapshot.find(key); at != std::string::npos; at = snapshot.find(key, at)) {
    const size_t end = snapshot.find_first_not_of("0123456789", at + key.size());
    snapshot.erase(at, end - at);
  }
  return snapshot;
}

class FaultKinds : public testing::TestWithParam<FaultCase> {};

// The master sees exactly the faults the seed gives, reply by reply, and the
// traffic marks each one; a second run with the same seed sees the same.
TEST_P(FaultKinds, MasterSeesExactlyWhatTheSeedGives) {
  const FaultCase& c = GetParam();
  constexpr int kPolls = 1500;
  std::vector<std::vector<std::string>> runs;
  for (int run = 0; run < 2; ++run) {
    ControlRig rig;
    ASSERT_TRUE(rig.Started()) << rig.Error();
    rig.Do("/modules/1/switch", {{"on", true}});
    rig.Drain(1);
    const std::string reply = ControlRig::NoReport(1);
    httplib::Client client = rig.Client();
    auto put = client.Put((std::string(kControlPrefix) + "/modules/1/faults").c_str(), rig.Headers(),
                          SettingsJson(c.settings).dump(), "application/json");
    ASSERT_TRUE(put);
    ASSERT_EQ(put->status, 200) << put->body;

    const std::vector<FaultDecision> expected = Expected(c.settings, reply, kPolls);
    const size_t framesBefore = rig.Read("/traffic?since=0")["frames"].size();
    std::vector<std::string> seen;
    int struck = 0;
    for (const FaultDecision& d : expected) {
      rig.master.SendTo(rig.MasterPort(), testing_support::RequestFrame(testing_support::Body(0, "01")));
      if (!d.Marks.empty()) ++struck;
      if (!d.Send) continue;  // nothing comes; the next poll's reply is the next to read
      for (int copy = 0; copy < d.Copies; ++copy) {
        const std::optional<std::string> got = rig.master.Receive();
        ASSERT_TRUE(got.has_value());
        EXPECT_EQ(*got, d.Bytes);
        seen.push_back(*got);
      }
    }
    const bool duplicate = std::string(c.mark) == kFaultDuplicate;
    const json frames = WaitForFrames(rig, framesBefore + 2 * kPolls + (duplicate ? struck : 0));
    // Nothing more than the seed gave is waiting.
    EXPECT_FALSE(rig.master.HasPending());
    EXPECT_GT(struck, kPolls / 100) << "the case strikes too seldom to show anything";
    EXPECT_LT(struck, kPolls) << "the case strikes every reply";

    int marked = 0;
    for (const json& frame : frames) {
      if (frame["fault"].is_string()) {
        ++marked;
        EXPECT_NE(frame["fault"].get<std::string>().find(c.mark), std::string::npos) << frame;
      }
    }
    EXPECT_EQ(marked, duplicate ? 2 * struck : struck);
    runs.push_back(seen);
  }
  EXPECT_EQ(runs[0], runs[1]);
}

const FaultCase kFaultCases[] = {
    {"drop", With(7, &FaultSettings::Drop, 0.1), kFaultDrop},
    {"bad_lrc", With(8, &FaultSettings::BadLrc, 0.1), kFaultBadLrc},
    {"duplicate", With(9, &FaultSettings::Duplicate, 0.05), kFaultDuplicate},
    {"truncate", With(10, &FaultSettings::Truncate, 0.1), kFaultTruncate},
    {"wrong_address", With(11, &FaultSettings::WrongAddress, 0.1), kFaultWrongAddress},
    {"delay", [] {
       FaultSettings f;
       f.Seed = 12;
       f.Delay = 0.02;
       f.DelayMinMs = 1;
       f.DelayMaxMs = 5;
       return f;
     }(), kFaultDelay},
};
INSTANTIATE_TEST_SUITE_P(All, FaultKinds, testing::ValuesIn(kFaultCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Faults, SilentModuleAnswersNothingUntilItsTimeHasPassed) {
  ControlRig rig;  // the manual clock: the silence ends when the clock says
  ASSERT_TRUE(rig.Started()) << rig.Error();
  rig.Do("/modules/1/switch", {{"on", true}});
  rig.Drain(1);
  httplib::Client client = rig.Client();
  auto put = client.Put((std::string(kControlPrefix) + "/modules/1/faults").c_str(), rig.Headers(),
                        R"({"silent_s": 3})", "application/json");
  ASSERT_TRUE(put && put->status == 200);
  EXPECT_EQ(rig.Read("/modules/1")["faults"], true);
  for (int k = 0; k < 3; ++k) {
    rig.master.SendTo(rig.MasterPort(), testing_support::RequestFrame(testing_support::Body(0, "01")));
  }
  // All three taken before the clock moves: an advance lets the master in
  // between its steps, so a poll still on its way could land after the
  // silence.
  const auto silentSoFar = [&rig] {
    const json traffic = rig.Read("/traffic?since=0");
    int silent = 0;
    for (const json& frame : traffic["frames"]) silent += frame["fault"] == kFaultSilent ? 1 : 0;
    return silent;
  };
  for (int i = 0; i < 500 && silentSoFar() < 3; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  rig.Advance(2999);
  EXPECT_FALSE(rig.master.HasPending());
  rig.Advance(1);
  EXPECT_FALSE(rig.Poll(1).empty());
  const json frames = rig.Read("/traffic?since=0")["frames"];
  int silent = 0;
  for (const json& frame : frames) silent += frame["fault"] == kFaultSilent ? 1 : 0;
  EXPECT_EQ(silent, 3);
}

// The station cannot know what the wire did: after a run whose every reply
// was dropped, it is exactly as after the same run with none dropped.
TEST(Faults, ActOnTheWireOnly) {
  std::vector<std::string> snapshots;
  for (const bool drop : {false, true}) {
    ControlRig rig;
    ASSERT_TRUE(rig.Started()) << rig.Error();
    rig.Do("/modules/1/switch", {{"on", true}, {"mode", "automatic"}});
    if (drop) {
      httplib::Client client = rig.Client();
      auto put = client.Put((std::string(kControlPrefix) + "/modules/1/faults").c_str(), rig.Headers(),
                            R"({"seed": 1, "drop": 1})", "application/json");
      ASSERT_TRUE(put && put->status == 200);
    }
    rig.Do(rig.NozzlePath(1, 1, 1) + "/lift");
    rig.Advance(5000);
    rig.Do(rig.NozzlePath(1, 1, 1) + "/hang-up");
    rig.Advance(1000);
    // The sale report and every other reply of these polls go nowhere when dropped.
    const size_t before = rig.Read("/traffic?since=0")["frames"].size();
    for (int k = 0; k < 6; ++k) {
      rig.master.SendTo(rig.MasterPort(), testing_support::RequestFrame(testing_support::Body(0, "01")));
      if (!drop) rig.master.Receive();
    }
    WaitForFrames(rig, before + 12);
    httplib::Client client = rig.Client();
    client.Delete((std::string(kControlPrefix) + "/modules/1/faults").c_str(), rig.Headers());
    EXPECT_FALSE(rig.master.HasPending());
    // Two rigs, two ports: the rest must be the same.
    snapshots.push_back(WithoutMasterPort(rig.Snapshot({1})));
    // The sale report may be gone with the line, as on a real one; the
    // master reconciles from the totalizer, which is exact either way.
    std::string report;
    for (const std::string& r : rig.Command(1, "06", 1, 1)) {
      if (r.size() == 22 && r.compare(3, 2, "04") == 0) report = r;
    }
    ASSERT_FALSE(report.empty());
    const uint64_t totalizer = rig.Pump(1, 1)["nozzles"][0]["totalizer_ml"].get<uint64_t>();
    char digits[24];
    std::snprintf(digits, sizeof digits, "%08llu", static_cast<unsigned long long>((totalizer + 5) / 10));
    EXPECT_EQ(report.substr(9, 8), digits) << report;
  }
  EXPECT_EQ(snapshots[0], snapshots[1]);
}

// A master that, like a real one, polls again when a reply does not come,
// throws away what is not a whole frame of the module it polled, and tells
// sales apart by their sequence character.
class RetryingMaster {
 public:
  explicit RetryingMaster(ControlRig& rig) : rig_(rig) {}

  // Sends `datagram` and reads what comes within a short wait; a reply that
  // comes later is read with the next exchange: it is known by its content.
  void Exchange(const std::string& datagram) {
    rig_.master.SendTo(rig_.MasterPort(), datagram);
    Collect(std::chrono::milliseconds(60));
  }
  void Poll() { Exchange(testing_support::RequestFrame(testing_support::Body(0, "01"))); }

  // Reads until nothing has come for `quiet`.
  void Collect(std::chrono::milliseconds quiet) {
    pollfd waiting{rig_.master.Descriptor(), POLLIN, 0};
    while (::poll(&waiting, 1, static_cast<int>(quiet.count())) > 0) {
      const std::optional<std::string> got = rig_.master.Receive();
      if (got) Read(*got);
    }
  }

  std::map<int, int64_t> sales;  // sequence character → volume in millilitres, each sale once
  int64_t lastTotalizer = -1;     // hundredths of a litre, from the newest totalizer reply

 private:
  void Read(const std::string& bytes) {
    const DecodedFrame frame = DecodeDatagram(bytes);
    if (frame.Kind != FrameKind::Reply || frame.Module != 0 || !frame.LrcOk || bytes.back() != '\x03') return;
    if (const DecodedField* seq = frame.Find("sequence"); seq != nullptr && testing_support::IsSaleReport(bytes)) {
      const DecodedField* volume = frame.Find("volume");
      ASSERT_NE(volume, nullptr);
      const int64_t ml = std::stoll(volume->Value);
      const auto [at, fresh] = sales.emplace(std::stoi(seq->Value), ml);
      if (!fresh) {
        EXPECT_EQ(at->second, ml) << "the same sale read twice with another volume";
      }
    } else if (frame.Code == "04") {
      if (const DecodedField* t = frame.Find("totalizer")) lastTotalizer = std::stoll(t->Value);
    }
  }

  ControlRig& rig_;
};

struct RetryCase {
  const char* name;
  const char* settings;
  bool lossless;  // nothing the master needs can be lost on this line
};

class RetryOnAFaultyLine : public testing::TestWithParam<RetryCase> {};

// Eight fills of different lengths on a line with faults. On a line that only
// delays or doubles replies, a master that waits and polls again reads every
// sale, once. On one that loses replies, a sale report that is lost is not
// sent again (the station cannot know it was lost): the master tells it by
// the gap in the sequence characters, and the totalizer, which it reads
// again until a whole reply comes, gives the lost fuel exactly.
TEST_P(RetryOnAFaultyLine, MasterAccountsForEverySale) {
  const RetryCase& c = GetParam();
  constexpr int kFills = 8;
  ControlRig rig;
  ASSERT_TRUE(rig.Started()) << rig.Error();
  rig.Do("/modules/1/switch", {{"on", true}, {"mode", "automatic"}});
  rig.Drain(1);
  const int64_t startMl = rig.Pump(1, 1)["nozzles"][0]["totalizer_ml"].get<int64_t>();
  httplib::Client client = rig.Client();
  auto put = client.Put((std::string(kControlPrefix) + "/modules/1/faults").c_str(), rig.Headers(),
                        c.settings, "application/json");
  ASSERT_TRUE(put && put->status == 200);

  RetryingMaster master{rig};
  std::map<int, int64_t> fills;  // sequence character → volume, as the station made them
  for (int k = 1; k <= kFills; ++k) {
    rig.Do(rig.NozzlePath(1, 1, 1) + "/lift");
    rig.Advance(2000 + 700 * k);
    rig.Do(rig.NozzlePath(1, 1, 1) + "/hang-up");
    rig.Advance(1000);
    // The master polls on until the module has had nothing to report for a
    // second of ticks: the pump is back at rest.
    for (int polls = 0, quiet = 0; quiet < 5; ++polls) {
      ASSERT_LT(polls, 200) << "fill " << k << " never settles";
      master.Poll();
      rig.Advance(200);
      const json pump = rig.Pump(1, 1);
      quiet = pump["report_code"] == 0 && pump["phase"] == "idle" ? quiet + 1 : 0;
    }
    fills['0' + k] = rig.Pump(1, 1)["sale_volume_ml"].get<int64_t>();
  }
  // The master asks for the totalizer until a whole reply comes.
  for (int asks = 0; master.lastTotalizer < 0; ++asks) {
    ASSERT_LT(asks, 100);
    master.Exchange(testing_support::RequestFrame(testing_support::PumpBody(0, "06", 0, '1')));
    master.Poll();
  }
  master.Collect(std::chrono::milliseconds(500));  // late replies come in too

  const int64_t grownMl = rig.Pump(1, 1)["nozzles"][0]["totalizer_ml"].get<int64_t>() - startMl;
  int64_t madeMl = 0, readMl = 0, missingMl = 0;
  for (const auto& [seq, ml] : fills) {
    madeMl += ml;
    if (master.sales.contains(seq)) {
      EXPECT_EQ(master.sales[seq], ml) << "sale " << seq;
      readMl += ml;
    } else {
      missingMl += ml;
    }
  }
  EXPECT_EQ(grownMl, madeMl);
  for (const auto& [seq, ml] : master.sales) EXPECT_TRUE(fills.contains(seq)) << "no fill " << seq;
  if (c.lossless) {
    EXPECT_EQ(master.sales.size(), fills.size());
  } else {
    EXPECT_LT(master.sales.size(), fills.size()) << "the seed loses no sale: the case shows nothing";
    // What the master makes of the gap: the totalizer's growth less what it read.
    const int64_t masterSeesMl = master.lastTotalizer * 10 - (startMl + 5) / 10 * 10 - readMl;
    EXPECT_NEAR(masterSeesMl, missingMl, 10) << "one hundredth of a litre is the totalizer's step";
  }
}

const RetryCase kRetryCases[] = {
    {"late_and_doubled", R"({"seed": 3, "delay": 0.3, "delay_ms": [5, 60], "duplicate": 0.2})", true},
    {"lossy", R"({"seed": 5, "drop": 0.3, "bad_lrc": 0.15, "truncate": 0.1, "wrong_address": 0.1, "delay": 0.2, "delay_ms": [5, 60], "duplicate": 0.1})", false},
};
INSTANTIATE_TEST_SUITE_P(All, RetryOnAFaultyLine, testing::ValuesIn(kRetryCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Faults, BadSettingsAreRefusedAndChangeNothing) {
  ControlRig rig;
  ASSERT_TRUE(rig.Started()) << rig.Error();
  httplib::Client client = rig.Client();
  const std::string path = std::string(kControlPrefix) + "/modules/2/faults";
  auto put = [&](const std::string& body) {
    auto result = client.Put(path.c_str(), rig.Headers(), body, "application/json");
    return result ? result->status : 0;
  };
  ASSERT_EQ(put(R"({"seed": 3, "drop": 0.5})"), 200);
  const json before = rig.Read("/modules/2/faults");
  const char* bad[] = {
      R"({"drop": 1.5})",           R"({"drop": -0.1})",          R"({"bad_lrc": "half"})",
      R"({"delay_ms": [400, 50]})", R"({"delay_ms": [-1, 50]})",  R"({"delay_ms": [50]})",
      R"({"delay_ms": [0, 600000]})", R"({"silent_s": -1})",      R"({"seed": -1})",
      R"({"dropp": 0.1})",          R"([1, 2])",                  R"({"truncate": 2})",
      R"({"seed": 18446744073709551616})", R"({"seed": 1.5})",
  };
  for (const char* body : bad) {
    SCOPED_TRACE(body);
    EXPECT_EQ(put(body), 400);
    EXPECT_EQ(rig.Read("/modules/2/faults"), before);
  }
  // Every seed a generator takes is kept exactly, the largest too.
  ASSERT_EQ(put(R"({"seed": 18446744073709551615})"), 200);
  EXPECT_EQ(rig.Read("/modules/2/faults")["faults"]["seed"].get<uint64_t>(), UINT64_MAX);
  auto outside = client.Put((std::string(kControlPrefix) + "/modules/5/faults").c_str(), rig.Headers(),
                            R"({"drop": 0.1})", "application/json");
  ASSERT_TRUE(outside);
  EXPECT_EQ(outside->status, 404) << "module 5 of 4";
}

// The control API and a scenario's "faults" line read the same fields with
// one reader: what an HTTP client is told of a refused field is what a
// scenario is told of it, word for word. Only the wrappers differ: the API
// refuses an unknown field before looking at any other, a scenario line
// after its known fields; unsound settings are refused by the desk for the
// API and by the scenario with its own prefix.
TEST(Faults, TheApiAndAScenarioReadFaultSettingsAlike) {
  struct Case {
    const char* fields;  // inside the body's braces and the line's
    const char* api;     // the API's 400 message
    const char* scenario;
  };
  const Case cases[] = {
      {R"("seed": -1)", R"("seed" must be a whole number from 0 to 18446744073709551615)", nullptr},
      {R"("seed": 1.5)", R"("seed" must be a whole number from 0 to 18446744073709551615)", nullptr},
      {R"("seed": 18446744073709551616)", R"("seed" must be a whole number from 0 to 18446744073709551615)",
       nullptr},
      {R"("bad_lrc": "half")", R"("bad_lrc" must be a number from 0 to 1)", nullptr},
      {R"("wrong_address": null)", R"("wrong_address" must be a number from 0 to 1)", nullptr},
      {R"("silent_s": 1.5)", R"("silent_s" must be a whole number)", nullptr},
      {R"("silent_s": -1)", R"("silent_s" must be from 0 to 86400)", nullptr},
      {R"("silent_s": 86401)", R"("silent_s" must be from 0 to 86400)", nullptr},
      {R"("delay_ms": [50])", R"("delay_ms" must be [least, most] in whole milliseconds)", nullptr},
      {R"("delay_ms": [5, 9.5])", R"("delay_ms" must be [least, most] in whole milliseconds)", nullptr},
      {R"("delay_ms": [400, 50])", R"("delay_ms" must be [least, most] with 0 <= least <= most <= 60000)",
       nullptr},
      {R"("delay_ms": [0, 600000])", R"("delay_ms" must be [least, most] with 0 <= least <= most <= 60000)",
       nullptr},
      // The first field refused, in the reader's order.
      {R"("delay_ms": [1], "silent_s": -1, "drop": "x", "seed": -1)",
       R"("seed" must be a whole number from 0 to 18446744073709551615)", nullptr},
      {R"("delay_ms": [1], "silent_s": -1, "truncate": "x")", R"("truncate" must be a number from 0 to 1)",
       nullptr},
      // An unknown field: first for the API, last for a scenario line.
      {R"("seed": -1, "dropp": 0.1)", R"(unknown field "dropp")",
       R"("seed" must be a whole number from 0 to 18446744073709551615)"},
      {R"("dropp": 0.1)", R"(unknown field "dropp")", R"(unknown field "dropp")"},
      // Read, then unsound together.
      {R"("drop": 1.5)", R"("drop" must be a probability from 0 to 1)",
       R"(unsound faults: "drop" must be a probability from 0 to 1)"},
  };
  ControlRig rig;
  ASSERT_TRUE(rig.Started()) << rig.Error();
  httplib::Client client = rig.Client();
  const std::string path = std::string(kControlPrefix) + "/modules/2/faults";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fields);
    const std::string object = std::string("{") + c.fields + "}";
    auto put = client.Put(path.c_str(), rig.Headers(), object, "application/json");
    ASSERT_TRUE(put);
    EXPECT_EQ(put->status, 400);
    EXPECT_EQ(json::parse(put->body, nullptr, false).value("error", ""), c.api) << put->body;

    ScenarioError error;
    const std::string line = std::string(R"({"at_ms": 0, "action": "faults", "module": 2, )") + c.fields + "}";
    EXPECT_FALSE(ParseScenario(line, 2, &error));
    EXPECT_EQ(error.Reason, c.scenario != nullptr ? c.scenario : c.api);
  }

  // Settings both take, the largest seed among them, are the same settings.
  const std::string fields =
      R"("seed": 18446744073709551615, "drop": 0.25, "delay": 0.5, "delay_ms": [5, 9], "bad_lrc": 0.125, )"
      R"("duplicate": 0.0625, "truncate": 0.03125, "wrong_address": 1, "silent_s": 86400)";
  auto put = client.Put(path.c_str(), rig.Headers(), "{" + fields + "}", "application/json");
  ASSERT_TRUE(put);
  ASSERT_EQ(put->status, 200) << put->body;
  ScenarioError error;
  const auto steps = ParseScenario(R"({"at_ms": 0, "action": "faults", "module": 2, )" + fields + "}", 2, &error);
  ASSERT_TRUE(steps) << error.Text();
  ASSERT_EQ(steps->size(), 1u);
  ASSERT_TRUE(steps->front().Action.Faults);
  json fromScenario = json::object();
  PutFaultSettings(fromScenario, *steps->front().Action.Faults);
  EXPECT_EQ(rig.Read("/modules/2/faults")["faults"], fromScenario);
  EXPECT_EQ(fromScenario["seed"].get<uint64_t>(), UINT64_MAX);
}

// A capture marks each injected fault with a packet of its own, so a
// capture tells them from faults of the master.
TEST(Faults, CaptureMarksEveryInjectedFault) {
  ControlRig rig;
  ASSERT_TRUE(rig.Started()) << rig.Error();
  rig.Do("/modules/1/switch", {{"on", true}});
  rig.Drain(1);
  rig.Do("/capture", {{"file", "faults.pcap"}});
  httplib::Client client = rig.Client();
  auto put = client.Put((std::string(kControlPrefix) + "/modules/1/faults").c_str(), rig.Headers(),
                        R"({"seed": 5, "drop": 0.3, "bad_lrc": 0.3})", "application/json");
  ASSERT_TRUE(put && put->status == 200);
  FaultSettings settings;
  settings.Seed = 5;
  settings.Drop = 0.3;
  settings.BadLrc = 0.3;
  const std::vector<FaultDecision> expected = Expected(settings, ControlRig::NoReport(1), 40);
  for (const FaultDecision& d : expected) {
    rig.master.SendTo(rig.MasterPort(), testing_support::RequestFrame(testing_support::Body(0, "01")));
    if (d.Send) rig.master.Receive();
  }
  rig.Do("/capture", {{"stop", true}});
  const auto packets = testing_support::ReadPcap(rig.Folder() + "/faults.pcap");
  size_t at = 0;
  for (const FaultDecision& d : expected) {
    ASSERT_LT(at, packets.size());
    EXPECT_EQ(packets[at++].destinationPort, rig.MasterPort());  // the poll
    if (!d.Marks.empty()) {
      ASSERT_LT(at, packets.size());
      EXPECT_EQ(packets[at].sourceAddress, kFaultMarkerAddress);
      EXPECT_EQ(packets[at].payload, std::string(kFaultMarkerPrefix) + d.Mark() + " VAK 1");
      ++at;
    }
    if (d.Send) {
      ASSERT_LT(at, packets.size());
      EXPECT_EQ(packets[at++].payload, d.Bytes);
    }
  }
  EXPECT_EQ(at, packets.size());
}

}  // namespace
}  // namespace vak

namespace vak {
namespace {

// Setting and clearing faults are operator actions: a recording keeps them.
TEST(Faults, SettingAndClearingAreRecorded) {
  testing_support::ControlRig rig;
  ASSERT_TRUE(rig.Started()) << rig.Error();
  rig.Do("/record", {{"file", "faults.jsonl"}});
  httplib::Client client = rig.Client();
  const std::string path = std::string(kControlPrefix) + "/modules/3/faults";
  auto put = client.Put(path.c_str(), rig.Headers(), R"({"seed": 4, "drop": 0.25, "delay_ms": [5, 9]})",
                        "application/json");
  ASSERT_TRUE(put && put->status == 200);
  auto cleared = client.Delete(path.c_str(), rig.Headers());
  ASSERT_TRUE(cleared && cleared->status == 200);
  rig.Do("/record", {{"stop", true}});
  std::vector<nlohmann::json> lines;
  std::istringstream file(testing_support::ReadBytes(rig.Folder() + "/faults.jsonl"));
  for (std::string line; std::getline(file, line);) lines.push_back(nlohmann::json::parse(line));
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0]["action"], "faults");
  EXPECT_EQ(lines[0]["module"], 3);
  EXPECT_EQ(lines[0]["seed"], 4);
  EXPECT_EQ(lines[0]["drop"], 0.25);
  EXPECT_EQ(lines[0]["delay_ms"], nlohmann::json::array({5, 9}));
  EXPECT_EQ(lines[1]["action"], "clear_faults");
  EXPECT_EQ(lines[1]["module"], 3);
}

}  // namespace
}  // namespace vak
