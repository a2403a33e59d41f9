// Scenarios with the program as a user runs it: the windowless program plays
// the example scenario on the manual clock while a real UDP master polls it,
// and records what it plays; a refused scenario ends start-up; the control
// API starts and stops recordings and replays.
#include <gtest/gtest.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "app/options.h"
#include "control/control_server.h"
#include "support/udp_master.h"
#include "scenario/scenario_format.h"
#include "support/temp_folder.h"
#include "support/control_call.h"
#include "support/frames.h"
#include "support/program_runner.h"
#include "support/station_program.h"

namespace vak {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using testing_support::ReadBytes;
using testing_support::TempFolder;
using testing_support::UdpMaster;
using testing_support::WriteBytes;

constexpr int kMostReports = 64;

using Program = testing_support::StationProgram;
using testing_support::HeadlessOptions;

using Answer = testing_support::ControlAnswer;

// POSTs carry `body`, an empty object when it is null.
Answer Call(int port, const std::string& method, const std::string& path, const json& body = {}) {
  return testing_support::CallControl(port, method, path, body.is_null() ? "{}" : body.dump());
}

json Ok(int port, const std::string& method, const std::string& path, const json& body = {}) {
  const Answer answer = Call(port, method, path, body);
  EXPECT_EQ(answer.status, 200) << method << " " << path << ": " << answer.body;
  return answer.body;
}

// A sale report as the master reads it.
struct Sale {
  int pump, nozzle;
  int volumeMl;
  int startHundredths, endHundredths;
  std::string clock;  // hhmmssddmmyy
  std::string attendantTag, customerTag;
};

std::optional<Sale> SaleOf(const std::string& reply) {
  if (reply.size() != 100 || reply.compare(3, 2, "09") != 0) return std::nullopt;
  const int scale = reply[19] == '3' ? 1 : 10;  // the volume's decimals digit
  return Sale{reply[10] - '0',
              reply[11] - '0',
              std::stoi(reply.substr(13, 6)) * scale,
              std::stoi(reply.substr(21, 8)),
              std::stoi(reply.substr(31, 8)),
              reply.substr(48, 12),
              reply.substr(60, 16),
              reply.substr(76, 16)};
}

// Polls module 1 until it has nothing to report; the replies.
std::vector<std::string> Drain(UdpMaster& master, uint16_t port) {
  const std::string noReport = "\x02" "1\xF6" "01\xF4" "3100\xF0";
  std::vector<std::string> replies;
  for (int k = 0; k < kMostReports; ++k) {
    master.SendTo(port, testing_support::RequestFrame(testing_support::Body(0, "01")));
    const std::string reply = master.Receive().value_or("");
    if (reply.empty() || reply.compare(0, noReport.size(), noReport) == 0) return replies;
    replies.push_back(reply);
  }
  ADD_FAILURE() << "module 1 never ran out of reports";
  return replies;
}

// The actions of a scenario as the recorder writes them, without the local
// time: two scenarios that list the same actions at the same times match.
std::vector<std::string> Actions(const std::string& text) {
  ScenarioError error;
  const auto steps = ParseScenario(text, 1, &error);
  EXPECT_TRUE(steps) << error.Text();
  std::vector<std::string> actions;
  for (const ScenarioStep& step : steps.value_or(std::vector<ScenarioStep>{})) {
    actions.push_back(ScenarioLine(step.Action, step.AtMs, LocalTime{}));
  }
  return actions;
}

TEST(ScenarioProgram, TheExampleReplayedGivesTheMasterTwoSalesInTheSameSecond) {
  TempFolder folder;
  std::vector<std::string> options = HeadlessOptions(folder.Path());
  for (const char* option : {"--replay", VAK_SCENARIO_EXAMPLE, "--record", "recorded.jsonl"}) {
    options.push_back(option);
  }
  Program program(folder.Path(), options);
  ASSERT_TRUE(program.WaitForEndpoints()) << program.Err();
  const int api = program.controlPort;

  // The switch-on at 0 ms is made as the replay starts.
  json replay = Ok(api, "GET", "/replay");
  EXPECT_EQ(replay["running"], true);
  EXPECT_EQ(replay["done"], 1);
  EXPECT_EQ(replay["total"], 8);
  EXPECT_EQ(replay["next_at_ms"], 500);
  EXPECT_EQ(Ok(api, "GET", "/modules/1")["mode"], "card");

  UdpMaster master;
  std::vector<Sale> sales;
  std::vector<std::string> reports;
  for (int second = 1; second <= 10; ++second) {
    Ok(api, "POST", "/clock/advance", {{"ms", 1000}});
    for (const std::string& reply : Drain(master, program.masterPort)) {
      if (const std::optional<Sale> sale = SaleOf(reply)) {
        sales.push_back(*sale);
      } else {
        reports.push_back(std::to_string(second) + "s " + reply.substr(6, 1) + ":" + reply.substr(9, 2));
      }
    }
    if (second == 5 || second == 6) {
      const json pump = Ok(api, "GET", "/modules/1/pumps/1");
      EXPECT_EQ(pump["phase"], "dispensing");
      EXPECT_EQ(pump["customer_tag"], second == 5 ? "" : "5555eeee6666ffff");
    }
  }
  // Pump 1 authorised by its tag at 1 s, running from 2 s; pump 2 a second
  // later; both idle pumps report once.
  EXPECT_EQ(reports, (std::vector<std::string>{"1s 1:04", "1s 2:12", "1s 3:12", "1s 4:12", "2s 2:04",
                                                "3s 1:06", "4s 2:06"}));

  // Fuel from the pump tick of 2.0 s through the one at the hang-up of
  // 9.3 s: 74 ticks of 122 ml; pump 2 from 3.0 s through 9.7 s: 68 ticks.
  // Both fills close at the main tick of 10 s and the master reads both
  // there; the customer's tag presented at 5.25 s is in pump 1's sale.
  ASSERT_EQ(sales.size(), 2u);
  EXPECT_EQ(sales[0].pump, 1);
  EXPECT_EQ(sales[0].nozzle, 1);
  EXPECT_EQ(sales[0].volumeMl, 9028);
  EXPECT_EQ(sales[0].startHundredths, 0);
  EXPECT_EQ(sales[0].endHundredths, 903);
  EXPECT_EQ(sales[0].clock, "100010151226");
  EXPECT_EQ(sales[0].attendantTag, "1111aaaa2222bbbb");
  EXPECT_EQ(sales[0].customerTag, "5555eeee6666ffff");
  EXPECT_EQ(sales[1].pump, 2);
  EXPECT_EQ(sales[1].nozzle, 2);
  EXPECT_EQ(sales[1].volumeMl, 8296);
  EXPECT_EQ(sales[1].endHundredths, 830);
  EXPECT_EQ(sales[1].clock, "100010151226");
  EXPECT_EQ(sales[1].attendantTag, "3333cccc4444dddd");
  EXPECT_EQ(sales[1].customerTag, "0000000000000000");
  EXPECT_EQ(Ok(api, "GET", "/modules/1/pumps/1")["nozzles"][0]["totalizer_ml"], 9028);
  EXPECT_EQ(Ok(api, "GET", "/modules/1/pumps/2")["nozzles"][1]["totalizer_ml"], 8296);

  replay = Ok(api, "GET", "/replay");
  EXPECT_EQ(replay["running"], false);
  EXPECT_EQ(replay["finished"], true);
  EXPECT_EQ(replay["done"], 8);
  EXPECT_EQ(replay["next_at_ms"], nullptr);
  EXPECT_EQ(replay["skipped"], json::array());

  // What was played was recorded: the same actions at the same times.
  const json recording = Ok(api, "POST", "/record", {{"stop", true}});
  EXPECT_EQ(recording["running"], false);
  EXPECT_EQ(recording["actions"], 8);
  EXPECT_EQ(recording["file"], "recorded.jsonl");
  EXPECT_EQ(Actions(ReadBytes(folder.File("recorded.jsonl"))), Actions(ReadBytes(VAK_SCENARIO_EXAMPLE)));

  Ok(api, "POST", "/shutdown");
  EXPECT_EQ(program.WaitExit(), 0);
}

struct RefusedScenario {
  const char* name;
  const char* text;  // nullptr: no file at all
  const char* said;  // on standard error
};

const RefusedScenario kRefusedScenarios[] = {
    {"bad_line",
     "{\"at_ms\": 0, \"action\": \"fast\", \"module\": 1, \"on\": true}\n{\"at_ms\": 10, \"action\": \"fly\"}\n",
     "line 2: unknown action \"fly\""},
    // One module: module 2 does not exist on this station.
    {"module_beyond_the_count", "{\"at_ms\": 0, \"action\": \"close_window\", \"module\": 2}\n",
     "line 1: \"module\" must be a whole number from 1 to 1"},
    {"no_file", nullptr, "scenario.jsonl: cannot be read"},
};

class ScenarioRefused : public testing::TestWithParam<RefusedScenario> {};

TEST_P(ScenarioRefused, StartUpEndsWith3AndTheReason) {
  TempFolder folder;
  const std::string file = folder.File("scenario.jsonl");
  if (GetParam().text != nullptr) WriteBytes(file, GetParam().text);
  std::vector<std::string> options = HeadlessOptions(folder.Path());
  options.insert(options.end(), {"--replay", file});
  Program program(folder.Path(), options);
  EXPECT_EQ(program.WaitExit(), kExitStartupRefused);
  EXPECT_NE(program.Err().find(GetParam().said), std::string::npos) << program.Err();
}

INSTANTIATE_TEST_SUITE_P(All, ScenarioRefused, testing::ValuesIn(kRefusedScenarios),
                         [](const auto& info) { return std::string(info.param.name); });

// A profile that cannot be read or is not one refuses the start, as a
// scenario does; a shipped profile's name needs no file.
TEST(AutopilotProgram, AProfileRefusedEndsTheStartWith3AndTheReason) {
  const struct {
    const char* name;
    const char* text;  // the file's, or nullptr for none
    const char* said;
  } cases[] = {
      {"not_json", "{", "Perfil do piloto automático recusado: "},
      {"unknown_field", R"({"arrivals": 2})", "unknown field \"arrivals\""},
      {"no_file", nullptr, "profile.json: cannot be read"},
  };
  for (const auto& c : cases) {
    TempFolder folder;
    const std::string file = folder.File("profile.json");
    if (c.text != nullptr) WriteBytes(file, c.text);
    std::vector<std::string> options = HeadlessOptions(folder.Path());
    options.insert(options.end(), {"--autopilot", file});
    Program program(folder.Path(), options);
    EXPECT_EQ(program.WaitExit(), kExitStartupRefused) << c.name;
    EXPECT_NE(program.Err().find(c.said), std::string::npos) << c.name << ": " << program.Err();
  }
}

TEST(AutopilotProgram, AShippedProfileByItsNameRunsFromTheEndOfStartUp) {
  TempFolder folder;
  std::vector<std::string> options = HeadlessOptions(folder.Path());
  options.insert(options.end(), {"--autopilot", "quiet", "--autopilot-seed", "12"});
  Program program(folder.Path(), options);
  ASSERT_TRUE(program.WaitForEndpoints()) << program.Err();
  const json status = Ok(program.controlPort, "GET", "/autopilot");
  EXPECT_EQ(status["running"], true);
  EXPECT_EQ(status["profile"], "quiet");
  EXPECT_EQ(status["seed"], 12);
  EXPECT_EQ(status["modules"], json::array({1}));
}

TEST(ScenarioProgram, TheControlApiRecordsAndReplays) {
  TempFolder folder;
  Program program(folder.Path(), HeadlessOptions(folder.Path()));
  ASSERT_TRUE(program.WaitForEndpoints()) << program.Err();
  const int api = program.controlPort;

  EXPECT_EQ(Ok(api, "GET", "/record")["running"], false);
  json recording = Ok(api, "POST", "/record", {{"file", "api.jsonl"}});
  EXPECT_EQ(recording["running"], true);
  EXPECT_EQ(recording["file"], folder.File("api.jsonl"));
  EXPECT_EQ(Call(api, "POST", "/record", {{"file", "other.jsonl"}}).status, 409);
  Ok(api, "POST", "/clock/advance", {{"ms", 1500}});
  Ok(api, "POST", "/modules/1/switch", {{"on", true}, {"model", "wayne"}, {"mode", "automatic"}});
  Ok(api, "POST", "/modules/1/fast", {{"on", true}});
  recording = Ok(api, "POST", "/record", {{"stop", true}});
  EXPECT_EQ(recording["actions"], 4);
  EXPECT_EQ(Actions(ReadBytes(folder.File("api.jsonl"))),
            Actions(R"({"at_ms": 1500, "action": "model", "module": 1, "model": "wayne"}
{"at_ms": 1500, "action": "mode", "mode": "automatic"}
{"at_ms": 1500, "action": "switch", "module": 1, "on": true, "model": "wayne", "mode": "automatic"}
{"at_ms": 1500, "action": "fast", "module": 1, "on": true}
)"));

  // Refused: outside the working folder, a bad line (with its number), two
  // at once.
  for (const char* outside : {"../api.jsonl", "/etc/passwd", "a/../../b.jsonl"}) {
    EXPECT_EQ(Call(api, "POST", "/replay", {{"file", outside}}).status, 400) << outside;
  }
  WriteBytes(folder.File("bad.jsonl"),
             "{\"at_ms\": 0, \"action\": \"defaults\"}\n\n{\"at_ms\": 5, \"action\": \"lift\", \"module\": 1}\n");
  const Answer bad = Call(api, "POST", "/replay", {{"file", "bad.jsonl"}});
  EXPECT_EQ(bad.status, 400);
  EXPECT_EQ(bad.body["line"], 3);
  EXPECT_EQ(bad.body["error"], "line 3: \"pump\" is required");
  EXPECT_EQ(Call(api, "POST", "/replay", {{"file", "bad.jsonl"}, {"stop", true}}).status, 400);
  EXPECT_EQ(Call(api, "POST", "/replay", {{"stop", false}}).status, 400);

  WriteBytes(folder.File("later.jsonl"),
             "{\"at_ms\": 0, \"action\": \"fast\", \"module\": 1, \"on\": false}\n"
             "{\"at_ms\": 60000, \"action\": \"switch\", \"module\": 1, \"on\": false}\n");
  json replay = Ok(api, "POST", "/replay", {{"file", "later.jsonl"}});
  EXPECT_EQ(replay["running"], true);
  EXPECT_EQ(replay["done"], 1);
  EXPECT_EQ(replay["next_at_ms"], 60000);
  EXPECT_EQ(Ok(api, "GET", "/modules/1")["fast"], false);
  EXPECT_EQ(Call(api, "POST", "/replay", {{"file", "later.jsonl"}}).status, 409);
  replay = Ok(api, "POST", "/replay", {{"stop", true}});
  EXPECT_EQ(replay["running"], false);
  EXPECT_EQ(replay["finished"], false);
  Ok(api, "POST", "/clock/advance", {{"ms", 61000}});
  EXPECT_EQ(Ok(api, "GET", "/modules/1")["switched_on"], true);  // the rest was dropped

  Ok(api, "POST", "/shutdown");
  EXPECT_EQ(program.WaitExit(), 0);
}

}  // namespace
}  // namespace vak
