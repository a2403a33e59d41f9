// Playing scenarios back: the scheduler's timed work among the ticks, a
// replay on the manual clock that makes each action at its exact time (the
// same sales however the clock is advanced), its progress, what it skips,
// and the real clock's pace.
#include "scenario/scenario_replayer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "link/faults.h"
#include "scenario/scenario_recorder.h"
#include "simulation/module_switches.h"
#include "support/temp_folder.h"
#include "support/frames.h"
#include "support/recording_view.h"

namespace vak {
namespace {

using testing_support::ReadBytes;
using testing_support::RecordingView;
using testing_support::TempFolder;

const LocalTime kStart{2026, 12, 15, 10, 0, 0, 0};

std::vector<ScenarioStep> Steps(const std::string& text, int moduleCount = 2) {
  ScenarioError error;
  auto steps = ParseScenario(text, moduleCount, &error);
  EXPECT_TRUE(steps) << error.Text();
  return steps.value_or(std::vector<ScenarioStep>{});
}

// A station on the manual clock with its scheduler started, as start-up
// leaves it: 2 modules, card mode chosen.
class Forecourt {
 public:
  explicit Forecourt(FaultControl* faults = nullptr) : replayer(station, ticks, time, faults) {
    {
      std::lock_guard guard(station.Lock());
      station.ModuleCount = 2;
    }
    station.SetModeChoice(kModeItemCard);
    ticks.Start();
  }

  // Everything a sale is made of, and every pump's state: two forecourts
  // that played the same scenario must read the same.
  std::string Sales() {
    std::lock_guard guard(station.Lock());
    std::ostringstream out;
    for (int m = 0; m < 2; ++m) {
      const ModuleRecord& module = station.Modules[m];
      out << "module " << m + 1 << " stored " << module.OfflineUnread << "\n";
      for (int k = 0; k < module.OfflineWriteIndex; ++k) {
        const OfflineSale& s = module.OfflineSales[k];
        out << " sale pump " << s.Pump + 1 << " nozzle " << s.Nozzle << " " << s.SaleVolume << " ml, "
            << s.StartTotalizer << " -> " << s.EndTotalizer << " at " << s.Hour << ":" << s.Minute << ":"
            << s.Second << "." << s.Millisecond << " tags " << s.AttendantTag << "/" << s.CustomerTag
            << "\n";
      }
      for (int p = 0; p < kPumpsPerModule; ++p) {
        const PumpRecord& pump = module.Pumps[p];
        out << " pump " << p + 1 << " phase " << pump.Phase << " volume " << pump.SaleVolume;
        for (const NozzleRecord& n : pump.Nozzles) out << " " << n.Totalizer << "/" << n.Volume;
        out << "\n";
      }
    }
    return out.str();
  }

  // Plays `text` from now, then has a master's frame reach each module, so
  // a module whose "Off-Line" box the scenario ticked at 0 ms goes off-line:
  // its fills then close without a master and become stored sales.
  void Play(const std::string& text) {
    ASSERT_TRUE(replayer.Start(Steps(text), "scenario.jsonl"));
    std::lock_guard guard(station.Lock());
    for (int m = 0; m < 2; ++m) testing_support::Poll(station, m);
  }

  RecordingView view;
  TimeSource time{kStart};
  Station station{view, time.LocalClock()};
  Scheduler ticks{station, time};
  ScenarioReplayer replayer;
};

// ---- the scheduler's timed work ----

class TimedWork : public testing::Test {
 protected:
  TimedWork() {
    // Module 1 in automatic mode, nozzle 1 of pump 1 lifted at 0 ms: its
    // 100 ms ticks run from 100, fuel from the main tick at 1 000 on.
    SwitchModuleOn(forecourt.station, 0, kModeItemAutomatic, kModelItemGilbarco);
    forecourt.station.ToggleNozzle(0, 1, 1);
  }

  // What the work sees when it runs: "main ticks so far / volume".
  std::string Seen() {
    Station& s = forecourt.station;
    return std::to_string(s.Modules[0].SilenceTicks) + "/" +
           std::to_string(s.Modules[0].Pumps[0].Nozzles[0].Volume) + " at " +
           std::to_string(forecourt.time.NowMs());
  }

  Forecourt forecourt;
  std::vector<std::string> seen;
};

TEST_F(TimedWork, RunsAfterEveryTickOfItsMomentAndInTheOrderAdded) {
  Scheduler& ticks = forecourt.ticks;
  for (int64_t due : {1'100, 999, 1'000, 1'050, 1'000}) {
    ticks.At(due, [this, due] { seen.push_back(std::to_string(due) + ": " + Seen()); });
  }
  EXPECT_EQ(ticks.NextDue(), 100);  // the pump's tick comes first
  ticks.AdvanceTo(1'100);
  // At 1 000 the main tick starts the fill and the pump's tick of the same
  // moment runs the first 122 ml, both before the work.
  EXPECT_EQ(seen, (std::vector<std::string>{"999: 0/0 at 999", "1000: 1/122 at 1000",
                                             "1000: 1/122 at 1000", "1050: 1/122 at 1050",
                                             "1100: 1/244 at 1100"}));
  EXPECT_EQ(forecourt.time.NowMs(), 1'100);
}

TEST_F(TimedWork, CancelledWorkNeverRunsAndWorkAddedByWorkRunsInTheSameAdvance) {
  Scheduler& ticks = forecourt.ticks;
  const uint64_t cancelled = ticks.At(500, [this] { seen.push_back("cancelled"); });
  ticks.At(600, [this, &ticks] {
    seen.push_back("first " + Seen());
    ticks.At(600, [this] { seen.push_back("same moment " + Seen()); });
    ticks.At(700, [this] { seen.push_back("later " + Seen()); });
  });
  ticks.Cancel(cancelled);
  ticks.AdvanceTo(800);
  EXPECT_EQ(seen, (std::vector<std::string>{"first 0/0 at 600", "same moment 0/0 at 600",
                                             "later 0/0 at 700"}));
  EXPECT_EQ(ticks.NextDue(), 900);  // nothing left but the pump's ticks
}

TEST_F(TimedWork, WorkDueInThePastRunsAtTheNextAdvanceWithoutTurningTheClockBack) {
  Scheduler& ticks = forecourt.ticks;
  ticks.AdvanceTo(1'500);
  ticks.At(200, [this] { seen.push_back(Seen()); });
  EXPECT_EQ(ticks.NextDue(), 200);
  ticks.AdvanceTo(1'500);
  EXPECT_EQ(seen, (std::vector<std::string>{"1/732 at 1500"}));
}

// ---- replay on the manual clock ----

// Both modules off-line, so their fills close without a master and become
// stored sales: module 1 in card mode with both tags on pump 1 (the
// customer's presented during the fill), module 2 automatic and fast.
const char* const kTwoModules = R"(
{"at_ms": 0, "action": "offline", "module": 1, "on": true}
{"at_ms": 0, "action": "offline", "module": 2, "on": true}
{"at_ms": 0, "action": "switch", "module": 1, "on": true, "model": "gilbarco", "mode": "card"}
{"at_ms": 0, "action": "fast", "module": 2, "on": true}
{"at_ms": 0, "action": "switch", "module": 2, "on": true, "model": "wayne", "mode": "automatic"}
{"at_ms": 250, "action": "lift", "module": 1, "pump": 1, "nozzle": 2}
{"at_ms": 400, "action": "tag", "module": 1, "pump": 1, "kind": "attendant", "text": "0123456789abcdef"}
{"at_ms": 1000, "action": "lift", "module": 2, "pump": 3, "nozzle": 4}
{"at_ms": 3300, "action": "tag", "module": 1, "pump": 1, "kind": "customer", "text": "FEDCBA9876543210"}
{"at_ms": 5000, "action": "hang_up", "module": 2, "pump": 3, "nozzle": 4}
{"at_ms": 6150, "action": "hang_up", "module": 1, "pump": 1, "nozzle": 2}
)";

TEST(Replay, MakesEachActionAtItsTimeWhateverTheAdvancesAre) {
  struct Run {
    const char* name;
    std::vector<int64_t> advances;  // 8 s in all
  };
  const Run runs[] = {{"one_advance", {8'000}},
                      {"tick_sized", std::vector<int64_t>(80, 100)},
                      {"odd_steps", {1, 249, 1, 333, 999, 1'000, 417, 2'000, 3'000, 1}}};
  std::string first;
  for (const Run& run : runs) {
    SCOPED_TRACE(run.name);
    Forecourt forecourt;
    forecourt.Play(kTwoModules);
    for (int64_t ms : run.advances) forecourt.ticks.AdvanceTo(forecourt.time.NowMs() + ms);
    const std::string sales = forecourt.Sales();
    if (first.empty()) {
      first = sales;
      // Module 1: lifted at 0.25 s, so its pump ticks fall at .x50; the
      // tag lets the main tick of 1 s authorise it and the one of 2 s
      // start it: fuel from the tick of 2.05 s through the one of 6.15 s,
      // which runs before the hang-up of the same moment: 42 ticks of
      // 122 ml, closed at 7 s. Module 2 (fast): lifted at 1 s, after the
      // main tick of that moment; started at 2 s; 31 ticks of 6 100 ml
      // from 2 s through 5 s, before the hang-up; closed at 6 s.
      EXPECT_NE(sales.find(" sale pump 1 nozzle 2 5124 ml, 0 -> 5124 at 10:0:7.0 tags "
                           "0123456789abcdef/fedcba9876543210\n"),
                std::string::npos)
          << sales;
      EXPECT_NE(sales.find(" sale pump 3 nozzle 4 189100 ml, 0 -> 189100 at 10:0:6.0 tags /\n"),
                std::string::npos)
          << sales;
    }
    EXPECT_EQ(sales, first);
    const ScenarioReplayer::Status status = forecourt.replayer.CurrentStatus();
    EXPECT_TRUE(status.Finished);
    EXPECT_FALSE(status.Running);
    EXPECT_EQ(status.Done, 11u);
    EXPECT_TRUE(status.SkippedActions.empty());
  }
}

TEST(Replay, ActionsAtTheStartAreMadeAtOnceAndProgressShows) {
  Forecourt forecourt;
  forecourt.ticks.AdvanceTo(750);  // the replay starts at 750 ms
  ASSERT_TRUE(forecourt.replayer.Start(Steps(kTwoModules), "two_modules.jsonl"));
  EXPECT_FALSE(forecourt.replayer.Start(Steps(kTwoModules), "again.jsonl"));
  ScenarioReplayer::Status status = forecourt.replayer.CurrentStatus();
  EXPECT_TRUE(status.Running);
  EXPECT_FALSE(status.Finished);
  EXPECT_EQ(status.File, "two_modules.jsonl");
  EXPECT_EQ(status.Done, 5u);  // the five at 0 ms
  EXPECT_EQ(status.Total, 11u);
  EXPECT_EQ(status.NextAtMs, 250);
  EXPECT_TRUE(forecourt.station.Modules[1].SwitchedOn);

  forecourt.ticks.AdvanceTo(750 + 999);
  status = forecourt.replayer.CurrentStatus();
  EXPECT_EQ(status.Done, 7u);
  EXPECT_EQ(status.NextAtMs, 1'000);
  EXPECT_FALSE(forecourt.station.Console.Windows[1].Pumps[2].NozzleUp[3]);

  // Stopped: what is left is never made.
  forecourt.replayer.Stop();
  forecourt.ticks.AdvanceTo(20'000);
  status = forecourt.replayer.CurrentStatus();
  EXPECT_FALSE(status.Running);
  EXPECT_FALSE(status.Finished);
  EXPECT_EQ(status.Done, 7u);
  EXPECT_FALSE(status.NextAtMs);
  EXPECT_FALSE(forecourt.station.Console.Windows[1].Pumps[2].NozzleUp[3]);
  EXPECT_TRUE(forecourt.station.Console.Windows[0].Pumps[0].NozzleUp[1]);  // never hung up
}

TEST(Replay, ActionsTheForecourtDoesNotOfferAreSkippedWithTheirLine) {
  Forecourt forecourt;
  const std::string text = R"(
{"at_ms": 0, "action": "switch", "module": 1, "on": true, "mode": "software"}
{"at_ms": 0, "action": "switch", "module": 1, "on": true}
{"at_ms": 10, "action": "lift", "module": 1, "pump": 2, "nozzle": 1}
{"at_ms": 20, "action": "lift", "module": 1, "pump": 2, "nozzle": 3}
{"at_ms": 30, "action": "lift", "module": 1, "pump": 2, "nozzle": 1}
{"at_ms": 40, "action": "hang_up", "module": 1, "pump": 3, "nozzle": 1}
{"at_ms": 50, "action": "tag", "module": 1, "pump": 2, "kind": "attendant", "text": "0123456789abcdef"}
{"at_ms": 60, "action": "model", "module": 1, "model": "wayne"}
{"at_ms": 70, "action": "faults", "module": 1, "drop": 0.5}
{"at_ms": 80, "action": "hang_up", "module": 1, "pump": 2, "nozzle": 1}
)";
  ASSERT_TRUE(forecourt.replayer.Start(Steps(text), "skips.jsonl"));
  forecourt.ticks.AdvanceTo(100);
  const ScenarioReplayer::Status status = forecourt.replayer.CurrentStatus();
  EXPECT_TRUE(status.Finished);
  std::vector<std::string> skipped;
  for (const auto& s : status.SkippedActions) skipped.push_back(std::to_string(s.Line) + " " + s.Reason);
  EXPECT_EQ(skipped,
            (std::vector<std::string>{
                "3 the module is already on",
                "5 another nozzle of the pump is lifted",
                "6 the nozzle is already lifted",
                "7 the nozzle is not lifted",
                "8 tags are read only in card mode",
                "9 the module is on: switch it off before changing its model or mode",
                "10 link faults cannot be set here",
            }));
  // What was not skipped was made: the pump's nozzle went up and down.
  EXPECT_FALSE(forecourt.station.Console.Windows[0].Pumps[1].NozzleUp[0]);
  EXPECT_EQ(forecourt.station.Modules[0].OperationMode, ModeSoftware);
}

// The simulator's link faults as the desk reaches them: each call noted,
// seed 13 refused.
class NotedFaults : public FaultControl {
 public:
  Outcome SetFaults(int module, const FaultSettings& f) override {
    calls.push_back("set " + std::to_string(module) + " seed " + std::to_string(f.Seed) + " " +
                    std::to_string(f.DelayMinMs) + ".." + std::to_string(f.DelayMaxMs));
    if (f.Seed == 13) return Refusal{Refusal::Invalid, "unlucky"};
    return Outcome::Done();
  }
  Outcome ClearFaults(int module) override {
    calls.push_back("clear " + std::to_string(module));
    return Outcome::Done();
  }
  std::vector<std::string> calls;
};

TEST(Replay, FaultActionsReachTheSimulatorsFaults) {
  NotedFaults faults;
  const std::vector<std::string>& calls = faults.calls;
  Forecourt forecourt(&faults);
  const std::string text = R"(
{"at_ms": 0, "action": "faults", "module": 2, "seed": 7, "delay_ms": [5, 50]}
{"at_ms": 0, "action": "faults", "module": 1, "seed": 13}
{"at_ms": 5, "action": "clear_faults", "module": 2}
)";
  ASSERT_TRUE(forecourt.replayer.Start(Steps(text), "faults.jsonl"));
  forecourt.ticks.AdvanceTo(5);
  EXPECT_EQ(calls, (std::vector<std::string>{"set 1 seed 7 5..50", "set 0 seed 13 0..0", "clear 1"}));
  const ScenarioReplayer::Status status = forecourt.replayer.CurrentStatus();
  ASSERT_EQ(status.SkippedActions.size(), 1u);
  EXPECT_EQ(status.SkippedActions[0].Line, 3);
  EXPECT_EQ(status.SkippedActions[0].Reason, "unlucky");
}

// The recording of a replay is the scenario again: the same actions at the
// same times, each one reported once by the core operation that made it.
TEST(Replay, RecordedWhilePlayedGivesTheScenarioBack) {
  Forecourt forecourt;
  TempFolder folder;
  ScenarioRecorder recorder{forecourt.time, forecourt.time.LocalClock()};
  std::string error;
  ASSERT_TRUE(recorder.Start(folder.File("again.jsonl"), &error)) << error;
  forecourt.station.AddListener(&recorder);
  forecourt.Play(kTwoModules);
  forecourt.ticks.AdvanceTo(8'000);
  forecourt.station.RemoveListener(&recorder);
  recorder.Stop();

  // Module 2's switch-on changes the panel's model and the mode choice
  // first: those are the operator's changes too, so they show as their own
  // lines before it.
  std::vector<ScenarioStep> expected = Steps(kTwoModules);
  const std::vector<ScenarioStep> choices = Steps(R"(
{"at_ms": 0, "action": "model", "module": 2, "model": "wayne"}
{"at_ms": 0, "action": "mode", "mode": "automatic"}
)");
  expected.insert(expected.begin() + 4, choices.begin(), choices.end());
  const std::string text = ReadBytes(folder.File("again.jsonl"));
  const std::vector<ScenarioStep> recorded = Steps(text);
  ASSERT_EQ(recorded.size(), expected.size()) << text;
  for (size_t k = 0; k < expected.size(); ++k) {
    SCOPED_TRACE(k);
    const LocalTime any{};
    EXPECT_EQ(ScenarioLine(recorded[k].Action, recorded[k].AtMs, any),
              ScenarioLine(expected[k].Action, expected[k].AtMs, any));
  }

  // And played in turn, it makes the same sales.
  Forecourt again;
  again.Play(text);
  again.ticks.AdvanceTo(8'000);
  EXPECT_EQ(again.Sales(), forecourt.Sales());
}

// ---- the real clock ----

TEST(Replay, WithTheRealClockKeepsTheRecordedPace) {
  RecordingView view;
  TimeSource time;
  Station station{view};
  Scheduler ticks{station, time};
  {
    std::lock_guard guard(station.Lock());
    station.ModuleCount = 1;
  }
  ScenarioReplayer replayer{station, ticks, time, {}};
  RealTimeDriver driver{ticks, time};  // sleeps with nothing due: only the replay wakes it
  const auto started = std::chrono::steady_clock::now();
  ASSERT_TRUE(replayer.Start(Steps(R"(
{"at_ms": 0, "action": "fast", "module": 1, "on": true}
{"at_ms": 60, "action": "fast", "module": 1, "on": false}
)", 1), "pace.jsonl"));
  // Polled with a limit that only keeps a broken build from hanging.
  const auto limit = started + std::chrono::seconds(10);
  int64_t onAtMs = -1;
  while (!replayer.CurrentStatus().Finished && std::chrono::steady_clock::now() < limit) {
    {
      std::lock_guard guard(station.Lock());
      if (onAtMs < 0 && station.Switches[0].Fast) {
        onAtMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                     std::chrono::steady_clock::now() - started)
                     .count();
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  const auto took = std::chrono::steady_clock::now() - started;
  ASSERT_TRUE(replayer.CurrentStatus().Finished);
  // The simulator's clock counts whole milliseconds: the start may fall late in
  // its first one, so the pace holds to within that one millisecond.
  EXPECT_GE(took, std::chrono::milliseconds(59));
  EXPECT_LT(onAtMs, 60);  // the first action did not wait for the second's time
  std::lock_guard guard(station.Lock());
  EXPECT_FALSE(station.Switches[0].Fast);
}

}  // namespace
}  // namespace vak
