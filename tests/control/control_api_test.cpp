// The control API over a real start-up, with a real UDP master on 127.0.0.1:
// whole fills played only through the API and read by the master, the
// off-line ring, every refusal leaving the station as it was, the token, the
// waits, the traffic feed and the event stream.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "control_fixture.h"
#include "support/bytes.h"

namespace vak {
namespace {

using namespace std::chrono_literals;
using testing_support::ControlRig;
using testing_support::Hex;
using testing_support::IsSaleReport;
using testing_support::json;
using testing_support::LowerHex;
using testing_support::ReportTime;
using testing_support::RequestFrame;
using testing_support::RigOptions;
using testing_support::StatusCode;

std::string ModulePath(int module) { return "/modules/" + std::to_string(module); }

// The master's acknowledgement rides on a status poll: ACK at raw position 5.
std::string PollWithAck(int module) {
  return RequestFrame(testing_support::Body(module - 1, "01", "\x06"));
}

class ControlApi : public testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(rig.Started()) << rig.Error(); }

  ControlRig rig;
};

// ---- a whole fill in each operation mode ----

enum class Authorise { ByTheLift, ByTheMaster, ByTheTags };

struct FillCase {
  const char* name;
  const char* mode;
  int module, pump, nozzle;
  Authorise authorise;
  uint8_t modeByte;          // position 94 of the sale report
  const char* attendantTag;  // as presented through the API; nullptr for none
  const char* customerTag;
  const char* attendantField;  // as the sale report carries them
  const char* customerField;
};

const char* const kNoTag = "0000000000000000";

const FillCase kFillCases[] = {
    {"automatic", "automatic", 1, 2, 4, Authorise::ByTheLift, ModeAutomatic, nullptr, nullptr,
     kNoTag, kNoTag},
    {"software_authorised_by_the_master", "software", 2, 1, 1, Authorise::ByTheMaster,
     ModeSoftware, nullptr, nullptr, kNoTag, kNoTag},
    {"card_with_both_tags", "card", 3, 4, 2, Authorise::ByTheTags, ModeCard, "A5B4C3D2E1F00918",
     " 00000000000000AB ", "a5b4c3d2e1f00918", "00000000000000ab"},
};

// 1000.004 litres: 100000.4 hundredths go out as 00100000; after the fill's
// 2.562 litres, 100256.6 go out rounded up as 00100257.
constexpr uint32_t kStartTotalizer = 1000004;
constexpr uint32_t kPrice = 4599;
// The pump tick that shares the main tick starting the fill, and 20 more.
constexpr uint32_t kFillVolume = 21 * kVolumePerTick;

class WholeFill : public testing::TestWithParam<FillCase> {
 protected:
  WholeFill() : rig(Options(GetParam())) {}
  void SetUp() override { ASSERT_TRUE(rig.Started()) << rig.Error(); }

  static RigOptions Options(const FillCase& c) {
    RigOptions options;
    options.pumpData = [c](Station& station) {
      NozzleRecord& nozzle = station.Modules[c.module - 1].Pumps[c.pump - 1].Nozzles[c.nozzle - 1];
      nozzle.Totalizer = kStartTotalizer;
      nozzle.PricePerLitre = kPrice;
    };
    return options;
  }

  ControlRig rig;
};

TEST_P(WholeFill, FromSwitchOnToTheSaleTheMasterReads) {
  const FillCase& c = GetParam();
  const std::string pumpPath = rig.PumpPath(c.module, c.pump);
  const std::string nozzlePath = rig.NozzlePath(c.module, c.pump, c.nozzle);
  ASSERT_EQ(rig.Pump(c.module, c.pump)["nozzles"][c.nozzle - 1]["totalizer_ml"], kStartTotalizer);

  const json module = rig.Do(ModulePath(c.module) + "/switch", {{"on", true}, {"mode", c.mode}});
  EXPECT_EQ(module["switched_on"], true);
  EXPECT_EQ(module["mode"], c.mode);
  // The first main tick: every pump reports idle, once.
  rig.Advance(1000);
  const std::vector<std::string> idle = rig.Drain(c.module);
  ASSERT_EQ(idle.size(), 4u);
  for (const std::string& report : idle) EXPECT_EQ(StatusCode(report), StateIdle) << Hex(report);

  json pump = rig.Do(nozzlePath + "/lift");
  EXPECT_EQ(pump["active_nozzle"], c.nozzle);
  if (c.authorise == Authorise::ByTheTags) {
    rig.Do(pumpPath + "/tag", {{"kind", "customer"}, {"text", c.customerTag}});
    pump = rig.Do(pumpPath + "/tag", {{"kind", "attendant"}, {"text", c.attendantTag}});
    EXPECT_EQ(pump["attendant_tag"], c.attendantField);
    EXPECT_EQ(pump["customer_tag"], c.customerField);
  }

  // Main ticks until the fill starts; the master answers what it is told.
  for (int second = 0; second < 4 && pump["phase"] != "dispensing"; ++second) {
    rig.Advance(1000);
    for (const std::string& report : rig.Drain(c.module)) {
      if (c.authorise == Authorise::ByTheMaster && StatusCode(report) == StateAwaitingAuth) {
        const std::vector<std::string> after = rig.Command(c.module, "10", c.pump, c.nozzle);
        ASSERT_FALSE(after.empty());
        EXPECT_EQ(StatusCode(after.front()), StateAuthorised) << Hex(after.front());
      }
    }
    pump = rig.Pump(c.module, c.pump);
  }
  ASSERT_EQ(pump["phase"], "dispensing");
  rig.Advance(2000);
  rig.Drain(c.module);
  pump = rig.Pump(c.module, c.pump);
  EXPECT_EQ(pump["volume_ml"], kFillVolume);
  EXPECT_EQ(pump["amount"], "11.782638");  // 2.562 litres at 4.599

  pump = rig.Do(nozzlePath + "/hang-up");
  EXPECT_EQ(pump["phase"], "finished");
  rig.Advance(1000);  // the main tick closes the fill
  const std::string sale = rig.Poll(c.module);
  ASSERT_TRUE(IsSaleReport(sale)) << Hex(sale);
  EXPECT_EQ(sale.substr(8, 1), "1");  // the first sale since switch-on
  EXPECT_EQ(sale.substr(9, 3), std::string("\xF7") + static_cast<char>('0' + c.pump) +
                                   static_cast<char>('0' + c.nozzle));
  EXPECT_EQ(sale.substr(13, 7), "0025623");
  EXPECT_EQ(sale.substr(21, 9), "001000002");
  EXPECT_EQ(sale.substr(31, 9), "001002572");
  EXPECT_EQ(sale.substr(41, 7), "0045993");
  EXPECT_EQ(sale.substr(48, 12), ReportTime(rig.ClockNow()));
  EXPECT_EQ(sale.substr(60, 16), c.attendantField);
  EXPECT_EQ(sale.substr(76, 16), c.customerField);
  EXPECT_EQ(sale[94], static_cast<char>(c.modeByte));
  EXPECT_EQ(Hex(rig.Ask(PollWithAck(c.module))),
            Hex(ControlRig::ModuleReplyFrame(c.module, "\xF6" "12\x06")));

  pump = rig.Pump(c.module, c.pump);
  EXPECT_EQ(pump["phase"], "idle");
  EXPECT_EQ(pump["active_nozzle"], nullptr);
  EXPECT_EQ(pump["sale_volume_ml"], kFillVolume);
  // The fill went to its own nozzle's totalizer and nowhere else.
  const json pumps = rig.Read(ModulePath(c.module))["pumps"];
  for (int p = 1; p <= kPumpsPerModule; ++p) {
    for (int n = 1; n <= kNozzlesPerPump; ++n) {
      const bool filled = p == c.pump && n == c.nozzle;
      EXPECT_EQ(pumps[p - 1]["nozzles"][n - 1]["totalizer_ml"],
                filled ? kStartTotalizer + kFillVolume : 0u)
          << "pump " << p << " nozzle " << n;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Modes, WholeFill, testing::ValuesIn(kFillCases),
                         [](const auto& i) { return std::string(i.param.name); });

// ---- the off-line ring ----

TEST_F(ControlApi, FillsOfASilentMasterWaitInTheRingUntilItPollsAgain) {
  rig.Do("/modules/1/switch", {{"on", true}, {"mode", "software"}});
  rig.Advance(49'000);
  EXPECT_EQ(rig.Read("/modules/1")["offline"], false);
  rig.Advance(1000);  // the fiftieth second without a word from the master
  EXPECT_EQ(rig.Read("/modules/1")["offline"], true);

  struct StoredFill {
    int pump, nozzle;
    uint32_t volume;
    std::string time;
  };
  // Off-line the module authorises the lift itself; one main tick later the
  // fill starts with its first pump tick.
  auto fill = [this](int pump, int nozzle, int seconds) {
    rig.Do(rig.NozzlePath(1, pump, nozzle) + "/lift");
    rig.Advance(1000);
    rig.Advance(1000);
    rig.Advance(seconds * 1000);
    const json running = rig.Pump(1, pump);
    EXPECT_EQ(running["phase"], "dispensing");
    rig.Do(rig.NozzlePath(1, pump, nozzle) + "/hang-up");
    rig.Advance(1000);  // closed, and stored
    return StoredFill{pump, nozzle, running["volume_ml"].get<uint32_t>(), rig.ClockNow()};
  };
  const StoredFill stored[] = {fill(1, 1, 1), fill(3, 2, 2)};
  EXPECT_EQ(stored[0].volume, 11 * kVolumePerTick);
  EXPECT_EQ(stored[1].volume, 21 * kVolumePerTick);

  json module = rig.Read("/modules/1");
  EXPECT_EQ(module["offline"], true);
  EXPECT_EQ(module["stored_sales"], 2);
  for (const json& pump : module["pumps"]) EXPECT_EQ(pump["phase"], "idle");

  // The master is back a while later: its polls bring the module on-line
  // and read the stored sales, oldest first, behind any pump report.
  rig.Advance(5000);
  std::vector<std::string> sales;
  for (const std::string& report : rig.Drain(1)) {
    if (IsSaleReport(report)) sales.push_back(report);
  }
  ASSERT_EQ(sales.size(), 2u);
  const char* const volumes[] = {"0013423", "0025623"};
  const char* const endTotalizers[] = {"000001342", "000002562"};
  for (size_t k = 0; k < 2; ++k) {
    const std::string& sale = sales[k];
    SCOPED_TRACE("stored sale " + std::to_string(k + 1));
    EXPECT_EQ(sale.substr(8, 1), "1");
    EXPECT_EQ(sale.substr(9, 3), std::string("\xF7") + static_cast<char>('0' + stored[k].pump) +
                                     static_cast<char>('0' + stored[k].nozzle));
    EXPECT_EQ(sale.substr(13, 7), volumes[k]);
    EXPECT_EQ(sale.substr(21, 9), "000000002");
    EXPECT_EQ(sale.substr(31, 9), endTotalizers[k]);
    EXPECT_EQ(sale.substr(48, 12), ReportTime(stored[k].time));  // when it was stored
    EXPECT_EQ(sale.substr(60, 32), std::string(32, '0'));
  }
  module = rig.Read("/modules/1");
  EXPECT_EQ(module["offline"], false);
  EXPECT_EQ(module["stored_sales"], 0);
}

// ---- refusals ----

// Each request is refused with its status, an {"error": ...} body, and no
// change anywhere: the station, the modules, the windows' controls and the
// operator's messages read the same before and after.
struct RefusalCase {
  const char* name;
  bool post;
  std::string path;
  std::string body;
  int status;
  std::string error = "";  // the exact text, when it matters
  bool realClock = false;
};

const std::string kTag = R"({"kind":"attendant","text":"3B5D7F9A2C4E6081"})";

const RefusalCase kRefusalCases[] = {
    {"module_beyond_the_count", false, "/modules/5", "", 404, "unknown module"},
    {"module_zero", false, "/modules/0", "", 404, "unknown module"},
    {"module_seventeen", false, "/modules/17", "", 404, "unknown module"},
    {"switch_of_a_module_beyond_the_count", true, "/modules/5/switch", R"({"on":true})", 404},
    {"pump_five", false, "/modules/1/pumps/5", "", 404, "unknown pump"},
    {"pump_zero_lift", true, "/modules/1/pumps/0/nozzles/1/lift", "", 404},
    {"nozzle_zero", true, "/modules/1/pumps/1/nozzles/0/lift", "", 404, "unknown nozzle"},
    {"nozzle_five", true, "/modules/2/pumps/1/nozzles/5/hang-up", "", 404},
    {"unknown_path", false, "/modules/1/pumps", "", 404, "unknown path"},
    {"unknown_action", true, "/modules/1/explode", "{}", 404, "unknown path"},
    {"module_not_a_number", false, "/modules/one", "", 404},
    {"bad_json", true, "/modules/3/switch", R"({"on": tru)", 400},
    {"body_not_an_object", true, "/modules/3/switch", R"([{"on":true}])", 400},
    {"on_is_a_string", true, "/modules/3/switch", R"({"on":"yes"})", 400},
    {"on_missing", true, "/modules/1/fast", "{}", 400},
    {"unknown_field", true, "/modules/1/offline", R"({"on":true,"forever":true})", 400},
    {"unknown_field_in_a_lift", true, "/modules/1/pumps/2/nozzles/1/lift", R"({"nozzle":1})", 400},
    {"unknown_model", true, "/modules/3/switch", R"({"on":true,"model":"shell"})", 400},
    {"mode_with_off", true, "/modules/1/switch", R"({"on":false,"mode":"card"})", 400},
    {"mode_change_while_on", true, "/modules/1/switch", R"({"on":true,"mode":"card"})", 409},
    {"model_change_while_on", true, "/modules/1/switch", R"({"on":true,"model":"wayne"})", 409},
    {"oversized_body", true, "/modules/3/switch",
     R"({"on":true})" + std::string(kControlBodyLimit, ' '), 413},
    {"lift_on_a_switched_off_module", true, "/modules/3/pumps/1/nozzles/1/lift", "", 409},
    {"lift_of_a_lifted_nozzle", true, "/modules/2/pumps/1/nozzles/1/lift", "", 409},
    {"lift_beside_a_lifted_nozzle", true, "/modules/2/pumps/1/nozzles/2/lift", "", 409},
    {"lift_while_the_sale_waits", true, "/modules/4/pumps/1/nozzles/1/lift", "", 409},
    {"hang_up_of_a_nozzle_down", true, "/modules/1/pumps/1/nozzles/1/hang-up", "", 409},
    {"tag_in_software_mode", true, "/modules/1/pumps/1/tag", kTag, 409},
    {"tag_with_no_nozzle_lifted", true, "/modules/2/pumps/2/tag", kTag, 409},
    {"tag_on_a_switched_off_module", true, "/modules/3/pumps/1/tag", kTag, 409},
    {"tag_too_short", true, "/modules/2/pumps/1/tag",
     R"({"kind":"attendant","text":"3B5D7F9A2C4E608"})", 400,
     "Tag Invalida! A Tag deve conter 16 caracteres!"},
    {"tag_with_a_g", true, "/modules/2/pumps/1/tag",
     R"({"kind":"customer","text":"3B5D7F9A2C4E608G"})", 400,
     "Tag Invalida! Utilize apenas números e caracteres entre 'a' e 'f'!"},
    {"tag_of_an_unknown_kind", true, "/modules/2/pumps/1/tag",
     R"({"kind":"manager","text":"3B5D7F9A2C4E6081"})", 400},
    {"negative_advance", true, "/clock/advance", R"({"ms":-1})", 400},
    {"fractional_advance", true, "/clock/advance", R"({"ms":1.5})", 400},
    {"advance_beyond_a_day", true, "/clock/advance", R"({"ms":86400001})", 400},
    {"time_not_a_date", true, "/clock/set", R"({"time":"yesterday"})", 400},
    {"time_on_the_thirtieth_of_february", true, "/clock/set", R"({"time":"2026-02-30T10:00:00"})",
     400},
    {"advance_with_the_real_clock", true, "/clock/advance", R"({"ms":1000})", 409, "", true},
    {"set_with_the_real_clock", true, "/clock/set", R"({"time":"2026-03-14T10:00:00"})", 409, "",
     true},
    {"wait_for_a_module_beyond_the_count", true, "/wait",
     R"({"module":5,"pump":1,"phase":"idle"})", 404},
    {"wait_for_a_phase_and_a_code", true, "/wait",
     R"({"module":1,"pump":1,"phase":"idle","report_code":12})", 400},
    {"wait_for_an_unknown_phase", true, "/wait", R"({"module":1,"pump":1,"phase":"empty"})", 400},
    {"traffic_of_module_seventeen", false, "/traffic?module=17", "", 400},
    {"traffic_of_a_module_beyond_the_count", false, "/traffic?module=9", "", 404, "unknown module"},
    {"a_get_of_a_post_path", false, "/clock/advance", "", 405},
    {"a_post_of_a_get_path", true, "/station", "{}", 405},
    {"traffic_since_a_word", false, "/traffic?since=first", "", 400},
    {"traffic_decoded_in_a_word", false, "/traffic?decoded=yes", "", 400},
    {"events_of_an_unknown_type", false, "/events?types=pump,gossip", "", 400,
     "unknown event type \"gossip\": traffic, fault, pump, module, panel, message or sale"},
};

class Refusal : public testing::TestWithParam<RefusalCase> {
 protected:
  Refusal() : rig(Options(GetParam())) {}

  static RigOptions Options(const RefusalCase& c) {
    RigOptions options;
    options.manualClock = !c.realClock;
    return options;
  }

  // Module 1 on in software mode; module 2 in card mode with pump 1's
  // nozzle 1 lifted; module 3 off; module 4 automatic with a fill hung up
  // and waiting to be closed and read.
  void PlayForecourt() {
    rig.Do("/modules/1/switch", {{"on", true}, {"mode", "software"}});
    rig.Do("/modules/2/switch", {{"on", true}, {"mode", "card"}});
    rig.Do(rig.NozzlePath(2, 1, 1) + "/lift");
    rig.Do("/modules/4/switch", {{"on", true}, {"mode", "automatic"}});
    rig.Do(rig.NozzlePath(4, 1, 1) + "/lift");
    rig.Advance(1000);
    rig.Do(rig.NozzlePath(4, 1, 1) + "/hang-up");
  }

  ControlRig rig;
};

TEST_P(Refusal, ChangesNothing) {
  const RefusalCase& c = GetParam();
  ASSERT_TRUE(rig.Started()) << rig.Error();
  // With the real clock the ticks run on their own: nothing is switched on.
  if (!c.realClock) PlayForecourt();
  const std::string before = rig.Snapshot({1, 2, 3, 4});

  const testing_support::ApiReply reply = c.post ? rig.Post(c.path, c.body) : rig.Get(c.path);
  EXPECT_EQ(reply.status, c.status) << reply.body;
  ASSERT_TRUE(reply.body.is_object()) << "the answer is not a JSON object";
  ASSERT_TRUE(reply.body.contains("error"));
  ASSERT_TRUE(reply.body["error"].is_string());
  if (!c.error.empty()) {
    EXPECT_EQ(reply.body["error"], c.error);
  }

  EXPECT_EQ(rig.Snapshot({1, 2, 3, 4}), before);
}

INSTANTIATE_TEST_SUITE_P(Requests, Refusal, testing::ValuesIn(kRefusalCases),
                         [](const auto& i) { return std::string(i.param.name); });

// The limit itself is still taken: only a body beyond it is refused.
TEST_F(ControlApi, BodyOfExactlyTheLimitIsTaken) {
  std::string body = R"({"on":true})";
  body.resize(kControlBodyLimit, ' ');
  const testing_support::ApiReply reply = rig.Post("/modules/1/fast", body);
  EXPECT_EQ(reply.status, 200) << reply.body;
  EXPECT_EQ(reply.body["fast"], true);
}

// ---- the token ----

TEST(ControlToken, OnlyTheRightBearerTokenPasses) {
  RigOptions options;
  options.token = "s3cret-T0ken";
  ControlRig rig(options);
  ASSERT_TRUE(rig.Started()) << rig.Error();
  const std::string before = rig.Snapshot({1});

  const char* const kRefused[] = {"",
                                  "Bearer wrong",
                                  "Bearer s3cret-T0ke",
                                  "Bearer s3cret-T0ken2",
                                  "Bearer ",
                                  "Basic s3cret-T0ken",
                                  "s3cret-T0ken"};
  for (const char* authorization : kRefused) {
    SCOPED_TRACE(std::string("Authorization: ") + authorization);
    rig.authorization = authorization;
    for (const testing_support::ApiReply& reply :
         {rig.Get("/station"), rig.Get("/modules/9"),
          rig.Post("/modules/1/switch", R"({"on":true})"),
          rig.Post("/clock/advance", R"({"ms":60000})")}) {
      EXPECT_EQ(reply.status, 401);
      EXPECT_EQ(reply.wwwAuthenticate, "Bearer");
      EXPECT_TRUE(reply.body.is_object() && reply.body["error"].is_string()) << reply.body;
    }
  }

  rig.authorization = "Bearer s3cret-T0ken";
  EXPECT_EQ(rig.Snapshot({1}), before);
  EXPECT_EQ(rig.Do("/modules/1/switch", {{"on", true}})["switched_on"], true);
}

// ---- waits ----

TEST_F(ControlApi, WaitAnswersAtOnceWhenTheConditionAlreadyHolds) {
  const auto start = std::chrono::steady_clock::now();
  const testing_support::ApiReply reply = rig.Post(
      "/wait", json{{"module", 2}, {"pump", 3}, {"phase", "idle"}, {"timeout_ms", 60'000}}.dump());
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  EXPECT_EQ(reply.status, 200) << reply.body;
  EXPECT_EQ(reply.body["pump"], 3);
  EXPECT_EQ(reply.body["phase"], "idle");
}

TEST_F(ControlApi, WaitGivesUpAfterItsTimeoutWith408AndThePump) {
  for (const int timeoutMs : {0, 300}) {
    SCOPED_TRACE("timeout " + std::to_string(timeoutMs) + " ms");
    const auto start = std::chrono::steady_clock::now();
    const testing_support::ApiReply reply = rig.Post(
        "/wait",
        json{{"module", 1}, {"pump", 1}, {"phase", "dispensing"}, {"timeout_ms", timeoutMs}}
            .dump());
    const auto elapsed = std::chrono::steady_clock::now() - start;
    EXPECT_GE(elapsed, std::chrono::milliseconds(timeoutMs));
    EXPECT_LT(elapsed, std::chrono::milliseconds(timeoutMs) + 5s);
    EXPECT_EQ(reply.status, 408) << reply.body;
    EXPECT_TRUE(reply.body["error"].is_string());
    EXPECT_EQ(reply.body["pump"]["pump"], 1);
    EXPECT_EQ(reply.body["pump"]["phase"], "idle");
  }
}

struct WakeCase {
  const char* name;
  json wait;
  // Another client's request that makes the condition hold.
  std::function<void(ControlRig&)> trigger;
};

const WakeCase kWakeCases[] = {
    {"phase_lifted_by_a_lift",
     {{"module", 1}, {"pump", 2}, {"phase", "lifted"}, {"timeout_ms", 10'000}},
     [](ControlRig& rig) { rig.Do(rig.NozzlePath(1, 2, 3) + "/lift"); }},
    {"idle_report_by_the_first_main_tick",
     {{"module", 1}, {"pump", 2}, {"report_code", StateIdle}, {"timeout_ms", 10'000}},
     [](ControlRig& rig) { rig.Advance(1000); }},
};

class WaitWakes : public testing::TestWithParam<WakeCase> {
 protected:
  ControlRig rig;
};

TEST_P(WaitWakes, WhenAnotherRequestMakesTheConditionHold) {
  const WakeCase& c = GetParam();
  ASSERT_TRUE(rig.Started()) << rig.Error();
  rig.Do("/modules/1/switch", {{"on", true}, {"mode", "software"}});
  // The other request comes a moment later, while the wait is already
  // waiting: a wait that is never woken runs into its timeout.
  constexpr auto kLater = 150ms;
  std::thread other([&] {
    std::this_thread::sleep_for(kLater);
    c.trigger(rig);
  });
  const auto start = std::chrono::steady_clock::now();
  const testing_support::ApiReply reply = rig.Post("/wait", c.wait.dump(), 20);
  const auto elapsed = std::chrono::steady_clock::now() - start;
  other.join();

  EXPECT_EQ(reply.status, 200) << reply.body;
  EXPECT_EQ(reply.body["pump"], 2);
  for (const char* field : {"phase", "report_code"}) {
    if (c.wait.contains(field)) {
      EXPECT_EQ(reply.body[field], c.wait[field]);
    }
  }
  EXPECT_GE(elapsed, kLater / 2);
  EXPECT_LT(elapsed, 5s);
}

INSTANTIATE_TEST_SUITE_P(Triggers, WaitWakes, testing::ValuesIn(kWakeCases),
                         [](const auto& i) { return std::string(i.param.name); });

// ---- traffic ----

TEST_F(ControlApi, TrafficShowsEachDatagramAsReceivedAndSent) {
  rig.Do("/modules/1/switch", {{"on", true}});
  rig.Do("/modules/2/switch", {{"on", true}});
  const std::string poll1 = RequestFrame(testing_support::Body(0, "01"));
  const std::string poll2 = RequestFrame(testing_support::Body(1, "01"));
  const std::string poll3 = RequestFrame(testing_support::Body(2, "01"));  // module 3 is off
  const std::string noise = "hello";
  const std::string first = rig.ClockNow();
  const std::string later = "2026-03-14T10:00:00.000";
  ASSERT_EQ(rig.Ask(poll1), ControlRig::NoReport(1));
  rig.Do("/clock/set", {{"time", later}});
  ASSERT_EQ(rig.Ask(poll2), ControlRig::NoReport(2));
  ASSERT_TRUE(rig.master.SendTo(rig.MasterPort(), poll3));
  ASSERT_TRUE(rig.master.SendTo(rig.MasterPort(), noise));
  ASSERT_EQ(rig.Ask(poll1), ControlRig::NoReport(1));  // and every datagram before it is done

  struct Frame {
    const char* dir;
    json module;
    std::string bytes;
    std::string time;
  };
  const Frame kAll[] = {{"rx", 1, poll1, first},       {"tx", 1, ControlRig::NoReport(1), first},
                        {"rx", 2, poll2, later},       {"tx", 2, ControlRig::NoReport(2), later},
                        {"rx", 3, poll3, later},       {"rx", nullptr, noise, later},
                        {"rx", 1, poll1, later},       {"tx", 1, ControlRig::NoReport(1), later}};
  struct Query {
    const char* query;
    std::vector<uint64_t> seqs;
  };
  const Query kQueries[] = {
      {"", {1, 2, 3, 4, 5, 6, 7, 8}}, {"?since=5", {5, 6, 7, 8}},
      {"?module=1", {1, 2, 7, 8}},    {"?since=3&module=2", {3, 4}},
      {"?module=3", {5}},             {"?since=9", {}},
  };
  for (const Query& q : kQueries) {
    SCOPED_TRACE(std::string("/traffic") + q.query);
    const json traffic = rig.Read(std::string("/traffic") + q.query);
    EXPECT_EQ(traffic["next"], 9);
    ASSERT_EQ(traffic["frames"].size(), q.seqs.size()) << traffic;
    for (size_t k = 0; k < q.seqs.size(); ++k) {
      const json& frame = traffic["frames"][k];
      const Frame& expected = kAll[q.seqs[k] - 1];
      EXPECT_EQ(frame["seq"], q.seqs[k]);
      EXPECT_EQ(frame["dir"], expected.dir);
      EXPECT_EQ(frame["module"], expected.module);
      EXPECT_EQ(frame["hex"], LowerHex(expected.bytes));
      EXPECT_EQ(frame["time"], expected.time);
    }
  }

  // Decoded, each frame also comes in words, as the traffic window shows it:
  // the poll and its reply, and the noise that is no frame at all.
  const json decoded = rig.Read("/traffic?decoded=1");
  ASSERT_EQ(decoded["frames"].size(), 8u);
  const json& poll = decoded["frames"][0]["decoded"];
  EXPECT_EQ(poll["kind"], "request");
  EXPECT_EQ(poll["code"], "01");
  EXPECT_EQ(poll["name"], "Consulta de estado");
  EXPECT_EQ(poll["lrc_ok"], true);
  ASSERT_FALSE(poll["fields"].empty());
  EXPECT_EQ(poll["fields"][0]["key"], "address");
  const json& reply = decoded["frames"][1]["decoded"];
  EXPECT_EQ(reply["kind"], "reply");
  EXPECT_EQ(reply["name"], "Sem relatório");
  EXPECT_EQ(decoded["frames"][5]["decoded"]["kind"], "unknown");
  EXPECT_FALSE(rig.Read("/traffic?decoded=0")["frames"][0].contains("decoded"));
  EXPECT_FALSE(rig.Read("/traffic")["frames"][0].contains("decoded"));

  // The next poll's frames follow on from `next`.
  ASSERT_EQ(rig.Ask(poll2), ControlRig::NoReport(2));
  const json next = rig.Read("/traffic?since=9");
  EXPECT_EQ(next["next"], 11);
  ASSERT_EQ(next["frames"].size(), 2u);
  EXPECT_EQ(next["frames"][0]["seq"], 9);
  EXPECT_EQ(next["frames"][1]["hex"], LowerHex(ControlRig::NoReport(2)));
}

// A program that drives the master and reads the traffic in turn expects the
// reply its master has just read to be there already: the sent frame must
// reach the feed in the unit of work that built it, not after the send. A
// feed told only once sendto had returned missed a few frames in 300.
TEST_F(ControlApi, TrafficAlreadyHoldsTheReplyTheMasterHasRead) {
  rig.Do("/modules/1/switch", {{"on", true}});
  const std::string poll = RequestFrame(testing_support::Body(0, "01"));
  constexpr int kRounds = 300;
  int lagging = 0;
  for (int k = 0; k < kRounds; ++k) {
    ASSERT_EQ(rig.Ask(poll), ControlRig::NoReport(1));
    const json frames = rig.Read("/traffic?since=" + std::to_string(2 * k + 1))["frames"];
    if (frames.size() != 2u || frames.back()["dir"] != "tx") ++lagging;
  }
  EXPECT_EQ(lagging, 0) << "of " << kRounds << " reads";
}

// ---- events ----

TEST_F(ControlApi, EventStreamShowsALiftAndTheMastersPoll) {
  rig.Do("/modules/1/switch", {{"on", true}, {"mode", "software"}});
  const auto deadline = std::chrono::steady_clock::now() + 10s;

  std::mutex mutex;
  std::condition_variable changed;
  bool open = false, ended = false, seenAll = false;
  int status = 0;
  std::string pending;
  std::vector<json> events;
  auto sawEvent = [&events](const std::function<bool(const json&)>& match) {
    for (const json& event : events) {
      if (match(event)) return true;
    }
    return false;
  };
  // Every event names its type; the other fields go with the type.
  auto typeOf = [](const json& e) { return e.is_object() ? e.value("type", "") : ""; };
  auto isLift = [&typeOf](const json& e) {
    return typeOf(e) == "pump" && e["module"] == 1 && e["pump"] == 1 && e["phase"] == "lifted";
  };
  auto isReply = [&typeOf](const json& e) {
    return typeOf(e) == "traffic" && e["dir"] == "tx" && e["module"] == 1;
  };

  std::thread reader([&] {
    httplib::Client client = rig.Client(3);
    client.Get(
        std::string(kControlPrefix) + "/events", rig.Headers(),
        [&](const httplib::Response& response) {
          std::lock_guard guard(mutex);
          status = response.status;
          open = true;
          changed.notify_all();
          return true;
        },
        [&](const char* data, size_t length) {
          std::lock_guard guard(mutex);
          pending.append(data, length);
          for (size_t end; (end = pending.find("\n\n")) != std::string::npos;) {
            const std::string block = pending.substr(0, end);
            pending.erase(0, end + 2);
            const size_t data_at = block.find("data: ");
            if (data_at != std::string::npos) {
              events.push_back(json::parse(block.substr(data_at + 6), nullptr, false));
            }
          }
          seenAll = sawEvent(isLift) && sawEvent(isReply);
          changed.notify_all();
          return !seenAll && std::chrono::steady_clock::now() < deadline;
        });
    std::lock_guard guard(mutex);
    ended = true;
    changed.notify_all();
  });

  bool streaming = false;
  {
    std::unique_lock hold(mutex);
    streaming = changed.wait_until(hold, deadline, [&] { return open || ended; }) && open;
  }
  if (streaming) {
    rig.Do(rig.NozzlePath(1, 1, 1) + "/lift");
    rig.Poll(1);
    std::unique_lock hold(mutex);
    changed.wait_until(hold, deadline, [&] { return seenAll || ended; });
  }
  reader.join();

  ASSERT_TRUE(streaming) << "the event stream never opened";
  EXPECT_EQ(status, 200);
  ASSERT_TRUE(seenAll) << events.size() << " events";
  // In the order they happened: the lift, then the poll and its reply.
  size_t lift = events.size(), poll = events.size(), reply = events.size();
  for (size_t k = 0; k < events.size(); ++k) {
    const json& e = events[k];
    if (isLift(e) && lift == events.size()) lift = k;
    if (typeOf(e) == "traffic" && e["dir"] == "rx" && poll == events.size()) {
      poll = k;
      EXPECT_EQ(e["hex"], LowerHex(RequestFrame(testing_support::Body(0, "01"))));
      EXPECT_EQ(e["module"], 1);
    }
    if (isReply(e) && reply == events.size()) reply = k;
  }
  EXPECT_LT(lift, poll);
  EXPECT_LT(poll, reply);
  EXPECT_EQ(events[lift]["active_nozzle"], 1);
}

// ---- the module's switches and the defaults ----

TEST(ControlModule, SwitchBoxesAndDefaultsAsTheModuleShowsThem) {
  RigOptions options;
  options.pumpData = [](Station& station) {
    station.Modules[1].Pumps[2].Nozzles[3].Totalizer = 777'000;
    station.Modules[1].Pumps[2].Nozzles[3].PricePerLitre = 2345;
  };
  ControlRig rig(options);
  ASSERT_TRUE(rig.Started()) << rig.Error();

  const json wayne = {{"on", true}, {"model", "wayne"}, {"mode", "software"}};
  json module = rig.Do("/modules/2/switch", wayne);
  EXPECT_EQ(module["switched_on"], true);
  EXPECT_EQ(module["model"], "wayne");
  EXPECT_EQ(module["mode"], "software");
  EXPECT_EQ(module["pumps"].size(), 4u);
  EXPECT_EQ(rig.Do("/modules/2/switch", wayne), module);  // already so: nothing to do

  module = rig.Do("/modules/2/offline", {{"on", true}});
  EXPECT_EQ(module["offline_box"], true);
  EXPECT_EQ(module["offline"], true);
  module = rig.Do("/modules/2/fast", {{"on", true}});
  EXPECT_EQ(module["fast"], true);
  EXPECT_EQ(rig.Read("/modules/1")["fast"], false);

  // Off and on again: the panel keeps its model and the main window its mode.
  EXPECT_EQ(rig.Do("/modules/2/switch", {{"on", false}})["switched_on"], false);
  module = rig.Do("/modules/2/switch", {{"on", true}});
  EXPECT_EQ(module["model"], "wayne");
  EXPECT_EQ(module["mode"], "software");
  EXPECT_EQ(module["pumps"][2]["nozzles"][3]["totalizer_ml"], 777'000);

  const json defaults = rig.Do("/defaults");
  ASSERT_EQ(defaults["modules"].size(), 4u);
  for (const json& m : defaults["modules"]) {
    EXPECT_EQ(m["switched_on"], false);
    EXPECT_EQ(m["model"], "gilbarco");
    EXPECT_EQ(m["offline_box"], false);
    EXPECT_EQ(m["fast"], false);
  }
  const json nozzle = rig.Pump(2, 3)["nozzles"][3];
  EXPECT_EQ(nozzle["totalizer_ml"], 0);
  EXPECT_EQ(nozzle["price_per_litre"], kDefaultPricePerLitre);
  EXPECT_EQ(rig.Post(rig.NozzlePath(2, 1, 1) + "/lift", "").status, 409);
}

// ---- the clock ----

TEST_F(ControlApi, ClockMovesOnlyWhenAdvancedOrSet) {
  EXPECT_EQ(rig.Read("/clock"), (json{{"manual", true}, {"now", "2026-03-14T09:26:53.000"}}));
  EXPECT_EQ(rig.Do("/clock/advance", {{"ms", 3'600'000}})["now"], "2026-03-14T10:26:53.000");
  EXPECT_EQ(rig.Do("/clock/advance", {{"ms", 0}})["now"], "2026-03-14T10:26:53.000");
  EXPECT_EQ(rig.Do("/clock/set", {{"time", "2026-12-31T23:59:59.250"}})["now"],
            "2026-12-31T23:59:59.250");
  EXPECT_EQ(rig.Do("/clock/advance", {{"ms", 750}})["now"], "2027-01-01T00:00:00.000");
  EXPECT_EQ(rig.Read("/station")["clock"]["now"], "2027-01-01T00:00:00.000");
}

// Two clients advancing at once: each advance moves the clock by its own
// amount, whichever runs first. An advance that read the time while the
// other was still moving it tick by tick would land only a little past the
// other's end, losing most of its six hours.
TEST_F(ControlApi, ConcurrentAdvancesAddUp) {
  constexpr int64_t kSixHours = 6 * 3'600'000;
  std::thread other([this] { rig.Advance(kSixHours); });
  rig.Advance(kSixHours);
  other.join();
  EXPECT_EQ(rig.ClockNow(), "2026-03-14T21:26:53.000");
}

// ---- shutdown ----

// Once the shutdown has stopped the clock, an advance runs no tick and says
// so, instead of answering as if the time had moved.
TEST(ControlShutdown, AnAdvanceAfterTheClockStoppedIsRefused) {
  ControlRig rig;
  ASSERT_TRUE(rig.Started()) << rig.Error();
  const json before = rig.Read("/clock");
  rig.Sim().StopClock();
  const testing_support::ApiReply reply = rig.Post("/clock/advance", R"({"ms": 60000})");
  EXPECT_EQ(reply.status, 503) << reply.body;
  EXPECT_EQ(rig.Read("/clock"), before);
}

TEST(ControlShutdown, AnsweredAndAskedOfTheFrontEndOnlyWhenTaken) {
  std::atomic<int> asked{0};
  RigOptions options;
  options.requestShutdown = [&asked] { ++asked; };
  ControlRig rig(options);
  ASSERT_TRUE(rig.Started()) << rig.Error();

  EXPECT_EQ(rig.Post("/shutdown", R"({"now":true})").status, 400);
  EXPECT_EQ(asked.load(), 0);
  const testing_support::ApiReply reply = rig.Post("/shutdown", "");
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.body, (json{{"shutting_down", true}}));
  EXPECT_EQ(asked.load(), 1);
}

// ---- stopping ----

// A front end may stop the API at once, e.g. on a SIGTERM right after
// start-up. httplib's stop() does nothing to a server whose thread has not
// yet begun to serve, and that thread would then accept() for ever while
// Stop() waits for it: Start() must return with the server serving.
TEST(ControlStop, RightAfterStartReturns) {
  RigOptions options;
  options.awaitServing = false;
  constexpr int kRounds = 5;
  for (int round = 0; round < kRounds; ++round) {
    auto* rig = new ControlRig(options);
    ASSERT_TRUE(rig->Started()) << rig->Error();
    auto stopped = std::make_shared<std::promise<void>>();
    std::future<void> done = stopped->get_future();
    std::thread stopper([rig, stopped] {
      delete rig;  // stops the API, then shuts the simulator down
      stopped->set_value();
    });
    if (done.wait_for(5s) != std::future_status::ready) {
      stopper.detach();  // stuck in Stop(): the rig cannot be freed
      FAIL() << "Stop() did not return, round " << round;
    }
    stopper.join();
  }
}

// ---- the document ----

// Every path the document lists is served, with the methods it lists.
TEST_F(ControlApi, EveryDocumentedRouteIsServed) {
  const json document = rig.Read("/openapi.json");
  ASSERT_TRUE(document["paths"].is_object());
  std::vector<std::string> paths;
  for (const auto& [path, item] : document["paths"].items()) {
    std::string concrete = path;
    for (const char* name : {"{m}", "{p}", "{n}"}) {
      const size_t at = concrete.find(name);
      if (at != std::string::npos) concrete.replace(at, 3, "1");
    }
    paths.push_back(path);
    // A path outside the API's prefix names its own server.
    if (item.contains("servers")) {
      std::string served = item["servers"][0]["url"].get<std::string>();
      if (!served.empty() && served.back() == '/') served.pop_back();
      served += concrete;
      EXPECT_EQ(item.size(), 2u) << path << ": served with GET only";
      httplib::Client client = rig.Client();
      const httplib::Result result = client.Get(served, rig.Headers());
      ASSERT_TRUE(result) << served;
      EXPECT_EQ(result->status, 200) << served;
      continue;
    }
    for (const auto& [method, operation] : item.items()) {
      SCOPED_TRACE(method + " " + concrete);
      // A path item may also hold a summary or parameters shared by its
      // operations; the API serves GET and POST, PUT and DELETE on a
      // module's faults, and DELETE on the autopilot.
      const bool faults = path == "/modules/{m}/faults";
      const bool autopilot = path == "/autopilot";
      const bool anyMethod = (!faults && method == "put") || (!faults && !autopilot && method == "delete") ||
                             method == "patch" ||
                             method == "head" || method == "options" || method == "trace";
      EXPECT_FALSE(anyMethod) << "documented but never served";
      if (method == "put" || method == "delete") {
        httplib::Client client = rig.Client();
        const std::string target = std::string(kControlPrefix) + concrete;
        const httplib::Result result = method == "put"
                                           ? client.Put(target.c_str(), rig.Headers(), "{}", "application/json")
                                           : client.Delete(target.c_str(), rig.Headers());
        ASSERT_TRUE(result);
        EXPECT_EQ(result->status, 200) << result->body;
        continue;
      }
      if (method != "get" && method != "post") continue;
      if (concrete == "/events") {
        httplib::Client client = rig.Client(3);
        int status = 0;
        client.Get(
            std::string(kControlPrefix) + concrete, rig.Headers(),
            [&status](const httplib::Response& r) {
              status = r.status;
              return false;  // the stream is there; no need to read it
            },
            [](const char*, size_t) { return false; });
        EXPECT_EQ(status, 200);
        continue;
      }
      const testing_support::ApiReply reply =
          method == "get" ? rig.Get(concrete) : rig.Post(concrete, "{}");
      EXPECT_NE(reply.status, 0);
      EXPECT_FALSE(reply.status == 404 && reply.body["error"] == "unknown path") << reply.body;
    }
  }
  std::vector<std::string> contract = {"/station",
                                       "/modules/{m}",
                                       "/modules/{m}/pumps/{p}",
                                       "/modules/{m}/switch",
                                       "/modules/{m}/offline",
                                       "/modules/{m}/fast",
                                       "/modules/{m}/pumps/{p}/nozzles/{n}/lift",
                                       "/modules/{m}/pumps/{p}/nozzles/{n}/hang-up",
                                       "/modules/{m}/pumps/{p}/tag",
                                       "/defaults",
                                       "/traffic",
                                       "/sales",
                                       "/audit",
                                       "/audit/reset",
                                       "/reconcile",
                                       "/report",
                                       "/ledger",
                                       "/events",
                                       "/wait",
                                       "/clock",
                                       "/clock/advance",
                                       "/clock/set",
                                       "/shutdown",
                                       "/capture",
                                       "/modules/{m}/faults",
                                       "/record",
                                       "/replay",
                                       "/autopilot",
                                       "/openapi.json",
                                       "/metrics",
                                       "/",
                                       "/console/console.js",
                                       "/console/console.css",
                                       "/console/icon.svg"};
  std::sort(paths.begin(), paths.end());
  std::sort(contract.begin(), contract.end());
  EXPECT_EQ(paths, contract);
}

}  // namespace
}  // namespace vak
