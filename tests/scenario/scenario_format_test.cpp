// The scenario file: the line the recorder writes for each operator
// operation, made through the core's own operations, read back to the same
// action; operations that change nothing write nothing; and files refused as
// a whole with the first bad line.
#include "scenario/scenario_format.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "link/faults.h"
#include "scenario/scenario_recorder.h"
#include "simulation/module_switches.h"
#include "simulation/station.h"
#include "support/temp_folder.h"
#include "support/recording_view.h"

namespace vak {
namespace {

using testing_support::ReadBytes;
using testing_support::RecordingView;
using testing_support::TempFolder;

// The local time at clock 0; an action at 2234 ms is therefore written as 10:00:02.234.
const LocalTime kStart{2026, 12, 15, 10, 0, 0, 0};
// Not 0, so that a recorder writing the clock's own time instead of the time since its start would
// be caught: 2234 - 1000 = 1234.
constexpr int64_t kRecordingStartMs = 1'000;
constexpr int64_t kActionMs = 2'234;  // 1 234 ms into the recording
// The core counts modules from 0 and the file from 1.
constexpr int kModule = 1;            // module 2 in the file
// Counted from 1, as the station's operations and the file both take it; subtract 1 to index Pumps
// directly.
constexpr int kPumpNumber = 3;

// Splits at each '\n' and drops it. An empty text gives no lines, and "a\nb" gives "a" and "b<no
// line end>".
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
    lines.push_back(text.substr(start, end - start));
  }
  // The mark makes a last line without its line end fail the comparison, where a plain split would
  // hide it.
  if (start < text.size()) lines.push_back(text.substr(start) + "<no line end>");
  return lines;
}

// The fractions are sums of powers of two, so they are exact in binary and print as the same short
// decimals. Fields not set here keep their defaults and are still written, as the 0.0 of
// "duplicate" and "truncate" shows.
FaultSettings SomeFaults() {
  FaultSettings f;
  f.Seed = 42;
  f.Drop = 0.25;
  f.Delay = 0.5;
  f.DelayMinMs = 10;
  f.DelayMaxMs = 200;
  f.BadLrc = 0.125;
  f.WrongAddress = 0.0625;
  f.SilentSeconds = 3;
  return f;
}

// The choices come before the press, because the switch-on takes them as they stand and a module
// that is on refuses a new model.
void SwitchOn(Station& s, int modeItem, int modelItem = kModelItemGilbarco) {
  ChooseModel(s, kModule, modelItem);
  s.SetModeChoice(modeItem);
  PressModuleSwitch(s, kModule);
}

// Leaves nozzle 4 lifted, so a second toggle of the same nozzle is a hang-up.
void SwitchOnAndLift(Station& s, int modeItem) {
  SwitchOn(s, modeItem);
  s.ToggleNozzle(kModule, kPumpNumber, 4);
}

// One operation and the line it must write. An empty `fields` means the operation must write
// nothing, either because it changed nothing or because it is not the operator's.
struct RecordCase {
  const char* name;
  // May be null, which gives an empty function that the test skips. Its operations are made with
  // no listener attached, so they leave no lines.
  std::function<void(Station&)> before;  // made before the recording starts
  std::function<void(Station&)> action;  // made 1 234 ms into it
  const char* fields;                    // what follows "at_ms" and "time"; "" for no line
};

// The common start of every line: the time since the recording started and
// the local time that goes with it.
const std::string kLineStart = R"({"at_ms":1234,"time":"2026-12-15T10:00:02.234",)";

const RecordCase kRecordCases[] = {
    {"switch_on_with_the_panel_and_mode_choices",
     [](Station& s) {
       // Chosen before the recording starts, so the file has no "model" or "mode" line for them.
       // The switch line must carry both itself, or a replay would switch on with other choices.
       ChooseModel(s, kModule, kModelItemWayne);
       s.SetModeChoice(kModeItemSoftware);
     },
     [](Station& s) { PressModuleSwitch(s, kModule); },
     R"("action":"switch","module":2,"on":true,"model":"wayne","mode":"software"})"},
    {"switch_on_without_a_mode_chosen", [](Station& s) { s.SetModeChoice(kModeItemNone); },
     [](Station& s) { PressModuleSwitch(s, kModule); },
     R"("action":"switch","module":2,"on":true,"model":"gilbarco","mode":null})"},
    {"switch_off", [](Station& s) { SwitchOn(s, kModeItemCard); },
     [](Station& s) { PressModuleSwitch(s, kModule); },
     R"("action":"switch","module":2,"on":false})"},
    {"close_window", [](Station& s) { SwitchOn(s, kModeItemCard); },
     [](Station& s) { CloseModuleWindow(s, kModule); }, R"("action":"close_window","module":2})"},
    {"model", nullptr, [](Station& s) { ChooseModel(s, kModule, kModelItemMecanica); },
     R"("action":"model","module":2,"model":"mecanica"})"},
    {"model_already_chosen", nullptr, [](Station& s) { ChooseModel(s, kModule, kModelItemGilbarco); },
     ""},
    {"model_refused_while_on", [](Station& s) { SwitchOn(s, kModeItemCard); },
     [](Station& s) { ChooseModel(s, kModule, kModelItemWayne); }, ""},
    {"mode", nullptr, [](Station& s) { s.SetModeChoice(kModeItemAutomatic); },
     R"("action":"mode","mode":"automatic"})"},
    {"mode_none", nullptr, [](Station& s) { s.SetModeChoice(kModeItemNone); },
     R"("action":"mode","mode":null})"},
    // The windows echo the choice they were told to show.
    {"mode_already_chosen", nullptr, [](Station& s) { s.SetModeChoice(kModeItemCard); }, ""},
    {"offline_box", nullptr, [](Station& s) { SetOffLineBox(s, kModule, true); },
     R"("action":"offline","module":2,"on":true})"},
    {"offline_box_as_it_was", nullptr, [](Station& s) { SetOffLineBox(s, kModule, false); }, ""},
    {"fast_box_cleared", [](Station& s) { SetFastBox(s, kModule, true); },
     [](Station& s) { SetFastBox(s, kModule, false); }, R"("action":"fast","module":2,"on":false})"},
    {"lift", [](Station& s) { SwitchOn(s, kModeItemSoftware); },
     [](Station& s) { s.ToggleNozzle(kModule, kPumpNumber, 4); },
     R"("action":"lift","module":2,"pump":3,"nozzle":4})"},
    {"hang_up", [](Station& s) { SwitchOnAndLift(s, kModeItemSoftware); },
     [](Station& s) { s.ToggleNozzle(kModule, kPumpNumber, 4); },
     R"("action":"hang_up","module":2,"pump":3,"nozzle":4})"},
    // A finished fill waiting to be read: the pump ignores the press.
    {"press_ignored_while_the_sale_waits",
     [](Station& s) {
       // Puts the pump straight into the finished phase with nozzle 1 active, without running a
       // fill. The press is then ignored, and an ignored press must not become a "lift" or
       // "hang_up" line.
       SwitchOn(s, kModeItemSoftware);
       PumpRecord& p = s.Modules[kModule].Pumps[kPumpNumber - 1];
       p.ActiveNozzle = 1;
       p.Phase = PhaseFinished;
     },
     [](Station& s) { s.ToggleNozzle(kModule, kPumpNumber, 1); }, ""},
    {"attendant_tag_as_typed", [](Station& s) { SwitchOnAndLift(s, kModeItemCard); },
     [](Station& s) { s.ReadAttendantTagField(kModule, kPumpNumber, " 0123456789ABCDEF"); },
     R"("action":"tag","module":2,"pump":3,"kind":"attendant","text":" 0123456789ABCDEF"})"},
    // A refused tag is still a press of the button: played back, it shows
    // the same message.
    {"customer_tag_refused", [](Station& s) { SwitchOnAndLift(s, kModeItemCard); },
     [](Station& s) { s.ReadCustomerTagField(kModule, kPumpNumber, "nope \"quoted\""); },
     R"("action":"tag","module":2,"pump":3,"kind":"customer","text":"nope \"quoted\""})"},
    {"defaults_from_the_menu", nullptr,
     [](Station& s) { RestoreDefaults(s); },
     R"("action":"defaults"})"},
    {"defaults_at_start_up", nullptr,
     [](Station& s) { RestoreStartDefaults(s, nullptr); }, ""},
    {"faults_set",
     nullptr,
     [](Station& s) {
       // The action is announced through the station's view directly, so this case covers the line
       // written for the faults and not their effect on a link.
       const FaultSettings f = SomeFaults();
       s.View().OperatorAction(FaultsAction(kModule, &f));
     },
     R"("action":"faults","module":2,"seed":42,"drop":0.25,"delay":0.5,"delay_ms":[10,200],)"
     R"("bad_lrc":0.125,"duplicate":0.0,"truncate":0.0,"wrong_address":0.0625,"silent_s":3})"},
    {"faults_cleared", nullptr,
     [](Station& s) { s.View().OperatorAction(FaultsAction(kModule, nullptr)); },
     R"("action":"clear_faults","module":2})"},
};

// A station of two modules with a recorder beside it. The test attaches the recorder as a listener
// only for the one action under test.
class RecordAction : public testing::TestWithParam<RecordCase> {
 protected:
  RecordAction() {
    std::lock_guard guard(station.Lock());
    station.ModuleCount = 2;
    // The starting point the cases rely on: choosing card again changes nothing, while automatic
    // or no mode is a change.
    station.SetModeChoice(kModeItemCard);  // as start-up leaves it
  }

  RecordingView view;
  // Declared before the station and the recorder because both are built from its local clock; it
  // moves only when the test sets it.
  TimeSource time{kStart};
  Station station{view, time.LocalClock()};
  TempFolder folder;
  ScenarioRecorder recorder{time, time.LocalClock()};
};

// Runs in both directions: the operation becomes a line, the line is parsed, and the parsed action
// is written out again. Comparing the two texts covers all the fields the line holds without
// comparing records member by member.
TEST_P(RecordAction, WritesOneLineThatReadsBackAsTheSameAction) {
  const RecordCase& c = GetParam();
  if (c.before) c.before(station);
  // Set before Start, because the recorder counts "at_ms" from the clock as it stands then.
  time.SetMs(kRecordingStartMs);
  std::string error;
  ASSERT_TRUE(recorder.Start(folder.File("scenario.jsonl"), &error)) << error;
  // Attached only after `before` has run, so the action under test is the only one the recorder
  // hears.
  station.AddListener(&recorder);
  time.SetMs(kActionMs);
  c.action(station);
  // Detached before Stop, so that no action can reach a recorder that has stopped.
  station.RemoveListener(&recorder);
  recorder.Stop();

  const std::vector<std::string> lines = Lines(ReadBytes(folder.File("scenario.jsonl")));
  if (std::string(c.fields).empty()) {
    // lines[0] is evaluated only when the check fails, and then there is a line to show.
    EXPECT_TRUE(lines.empty()) << lines[0];
    return;
  }
  ASSERT_EQ(lines.size(), 1u);
  // Compares the whole text, so the order of the fields and the form of the numbers matter as well
  // as the values.
  EXPECT_EQ(lines[0], kLineStart + c.fields);
  EXPECT_EQ(recorder.CurrentStatus().Actions, 1u);

  ScenarioError refusal;
  // Parsed for two modules, so module 2 is the highest number accepted.
  const auto steps = ParseScenario(lines[0], 2, &refusal);
  ASSERT_TRUE(steps) << refusal.Text();
  ASSERT_EQ(steps->size(), 1u);
  EXPECT_EQ((*steps)[0].AtMs, kActionMs - kRecordingStartMs);
  EXPECT_EQ((*steps)[0].Line, 1);
  // The expected local time is worked out from the start, kStart plus 2234 ms, while "at_ms" is
  // counted from the recording's start.
  EXPECT_EQ(ScenarioLine((*steps)[0].Action, 1234, AddMilliseconds(kStart, kActionMs)), lines[0]);
}

// The names become part of the test names, so they must be unique and hold only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(EachKind, RecordAction, testing::ValuesIn(kRecordCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Four threads change the fast box of a module each, all through one recorder. The clock stands
// still, so the times cannot show a wrong order; the alternating values do.
TEST(ScenarioRecorder, KeepsTheOrderOfActionsFromManyThreadsAndStopsCleanly) {
  RecordingView view;
  TimeSource time{kStart};
  Station station{view, time.LocalClock()};
  TempFolder folder;
  ScenarioRecorder recorder{time, time.LocalClock()};
  std::string error;
  ASSERT_TRUE(recorder.Start(folder.File("a.jsonl"), &error));
  // A second start while one runs is refused with a reason, and the recording to a.jsonl goes on.
  EXPECT_FALSE(recorder.Start(folder.File("b.jsonl"), &error));
  EXPECT_NE(error.find("already running"), std::string::npos) << error;
  station.AddListener(&recorder);
  constexpr int kThreads = 4;
  constexpr int kEach = 500;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&station, t] {
      // Starts with true on a box that is off and then alternates, so each call is a change and
      // writes a line; a call that changed nothing would write none and upset the count.
      for (int k = 0; k < kEach; ++k) SetFastBox(station, t, k % 2 == 0);
    });
  }
  for (std::thread& thread : threads) thread.join();
  // All threads have been joined by now, so nothing is still being recorded when the listener
  // goes.
  station.RemoveListener(&recorder);
  recorder.Stop();
  recorder.Stop();  // a second stop does nothing

  const std::vector<std::string> lines = Lines(ReadBytes(folder.File("a.jsonl")));
  // 4 threads of 500 changes give 2000 lines. A line torn by another thread would fail here or in
  // the parse below.
  ASSERT_EQ(lines.size(), size_t{kThreads * kEach});
  // Each module's box alternates, so its own lines must too: a lost or
  // reordered line shows as two equal values in a row.
  std::vector<std::string> last(kThreads);
  for (const std::string& line : lines) {
    // Each line is parsed as a scenario of its own, so the rule against times going back is not
    // applied between lines.
    const auto steps = ParseScenario(line, kModuleCount, nullptr);
    ASSERT_TRUE(steps);
    const OperatorActionRecord& a = (*steps)[0].Action;
    const std::string value = a.On ? "on" : "off";
    // `last` starts empty, so the first line of a module passes whatever its value.
    EXPECT_NE(last[a.Module], value) << line;
    last[a.Module] = value;
  }
  const ScenarioRecorder::Status status = recorder.CurrentStatus();
  EXPECT_FALSE(status.Running);
  // The count outlives the stop, so it can still be read after the recording has ended.
  EXPECT_EQ(status.Actions, uint64_t{kThreads * kEach});
  EXPECT_FALSE(status.Failed);
}

TEST(ScenarioRecorder, AFileThatCannotBeWrittenIsRefused) {
  TimeSource time{kStart};
  ScenarioRecorder recorder{time, time.LocalClock()};
  std::string error;
  // The missing folder is reported by Start itself, with the path in the message, and not at the
  // first action.
  EXPECT_FALSE(recorder.Start("/nonexistent-folder/scenario.jsonl", &error));
  EXPECT_NE(error.find("/nonexistent-folder/scenario.jsonl"), std::string::npos) << error;
  EXPECT_FALSE(recorder.CurrentStatus().Running);
}

// A file's text, the number of the line that must be blamed, counted from 1, and a part of the
// reason given.
struct RefusedCase {
  const char* name;
  const char* text;
  int line;
  const char* reason;
};

// A station of 2 modules.
const RefusedCase kRefusedCases[] = {
    {"not_json", "{\"at_ms\": 0, \"action\": \"defaults\"}\n{\"at_ms\": 1,", 2, "not valid JSON"},
    {"not_an_object", "[0, \"defaults\"]", 1, "not a JSON object"},
    {"unknown_action", R"({"at_ms": 0, "action": "jump", "module": 1})", 1, R"(unknown action "jump")"},
    {"no_action", R"({"at_ms": 0})", 1, R"("action" is required)"},
    {"unknown_field", R"({"at_ms": 0, "action": "defaults", "module": 1})", 1,
     R"(unknown field "module")"},
    {"model_with_a_switch_off", R"({"at_ms": 0, "action": "switch", "module": 1, "on": false, "model": "wayne"})",
     1, R"(unknown field "model")"},
    {"no_time", R"({"action": "defaults"})", 1, R"("at_ms" is required)"},
    {"negative_time", R"({"at_ms": -1, "action": "defaults"})", 1, R"("at_ms" must be a whole number)"},
    {"fractional_time", R"({"at_ms": 1.5, "action": "defaults"})", 1, R"("at_ms" must be a whole number)"},
    {"time_as_text", R"({"at_ms": "10", "action": "defaults"})", 1, R"("at_ms" must be a whole number)"},
    {"time_going_back",
     "{\"at_ms\": 100, \"action\": \"defaults\"}\n{\"at_ms\": 200, \"action\": \"defaults\"}\n"
     "{\"at_ms\": 150, \"action\": \"defaults\"}",
     3, "comes before the line above it"},
    {"module_beyond_the_count", R"({"at_ms": 0, "action": "fast", "module": 3, "on": true})", 1,
     R"("module" must be a whole number from 1 to 2)"},
    {"module_zero", R"({"at_ms": 0, "action": "close_window", "module": 0})", 1,
     R"("module" must be a whole number from 1 to 2)"},
    {"pump_five", R"({"at_ms": 0, "action": "lift", "module": 1, "pump": 5, "nozzle": 1})", 1,
     R"("pump" must be a whole number from 1 to 4)"},
    {"nozzle_missing", R"({"at_ms": 0, "action": "hang_up", "module": 1, "pump": 1})", 1,
     R"("nozzle" is required)"},
    {"on_as_text", R"({"at_ms": 0, "action": "offline", "module": 1, "on": "yes"})", 1,
     R"("on" must be true or false)"},
    {"unknown_model", R"({"at_ms": 0, "action": "model", "module": 1, "model": "tokheim"})", 1,
     R"("model" must be gilbarco, wayne or mecanica)"},
    {"unknown_mode", R"({"at_ms": 0, "action": "mode", "mode": "manual"})", 1,
     R"("mode" must be automatic, software or card or null)"},
    {"tag_kind", R"({"at_ms": 0, "action": "tag", "module": 1, "pump": 1, "kind": "manager", "text": ""})",
     1, R"("kind" must be attendant or customer)"},
    {"tag_without_text", R"({"at_ms": 0, "action": "tag", "module": 1, "pump": 1, "kind": "customer"})",
     1, R"("text" is required)"},
    {"unsound_faults", R"({"at_ms": 0, "action": "faults", "module": 1, "drop": 1.5})", 1,
     "unsound faults"},
    {"reversed_delay", R"({"at_ms": 0, "action": "faults", "module": 1, "delay_ms": [200, 10]})", 1,
     R"("delay_ms" must be [least, most])"},
    // Blank lines count: the line number is the file's.
    {"after_blank_lines", "\n{\"at_ms\": 0, \"action\": \"defaults\"}\r\n\n   \n{\"at_ms\": 0}", 5,
     R"("action" is required)"},
};

class RefuseScenario : public testing::TestWithParam<RefusedCase> {};

TEST_P(RefuseScenario, AtTheFirstBadLine) {
  const RefusedCase& c = GetParam();
  ScenarioError error;
  EXPECT_FALSE(ParseScenario(c.text, 2, &error));
  EXPECT_EQ(error.Line, c.line);
  EXPECT_NE(error.Reason.find(c.reason), std::string::npos) << error.Reason;
  // rfind with position 0 can match only at the start, so this checks that the text begins with
  // the line number.
  EXPECT_EQ(error.Text().rfind("line " + std::to_string(c.line) + ": ", 0), 0u) << error.Text();
}

INSTANTIATE_TEST_SUITE_P(All, RefuseScenario, testing::ValuesIn(kRefusedCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Covers what a person may write and the recorder does not: a "note", "\r\n" line ends, a blank
// line, a "time" that is no time, fields left out, and no line end after the last line.
TEST(ParseScenario, HandWrittenLinesTakeNotesDefaultsAndLineEnds) {
  const std::string text =
      "{\"at_ms\": 0, \"action\": \"switch\", \"module\": 2, \"on\": true, \"note\": \"as the panel is\"}\r\n"
      "\n"
      "{\"at_ms\": 0, \"action\": \"faults\", \"module\": 1, \"drop\": 0.5}\r\n"
      "{\"at_ms\": 2500, \"time\": \"whenever\", \"action\": \"mode\", \"mode\": null}";
  ScenarioError error;
  const auto steps = ParseScenario(text, 2, &error);
  ASSERT_TRUE(steps) << error.Text();
  // Four lines give three steps, since the blank one makes none.
  ASSERT_EQ(steps->size(), 3u);
  const OperatorActionRecord& on = (*steps)[0].Action;
  EXPECT_EQ(on.Kind, OperatorActionKind::Switch);
  EXPECT_EQ(on.Module, 1);
  EXPECT_TRUE(on.On);
  // A switch-on without "model" or "mode" leaves the panel's choices alone. That differs from a
  // written null, which for "mode" means that none is chosen, as the last step shows.
  EXPECT_EQ(on.ModelItem, kChoiceAsItIs);
  EXPECT_EQ(on.ModeItem, kChoiceAsItIs);
  const OperatorActionRecord& faults = (*steps)[1].Action;
  ASSERT_TRUE(faults.Faults);
  FaultSettings expected;
  expected.Drop = 0.5;
  EXPECT_TRUE(*faults.Faults == expected);  // the rest as the settings' defaults
  EXPECT_EQ((*steps)[1].Line, 3);
  EXPECT_EQ((*steps)[2].AtMs, 2500);
  EXPECT_EQ((*steps)[2].Action.ModeItem, kModeItemNone);
}

TEST(LoadScenario, AFileThatCannotBeReadIsRefusedWithoutALine) {
  ScenarioError error;
  EXPECT_FALSE(LoadScenario("/nonexistent-folder/scenario.jsonl", 2, &error));
  EXPECT_EQ(error.Line, 0);
  EXPECT_EQ(error.Text(), "/nonexistent-folder/scenario.jsonl: cannot be read");
}

}  // namespace
}  // namespace vak
