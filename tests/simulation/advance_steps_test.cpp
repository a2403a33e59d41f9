// A long advance of the manual clock run in steps: the same ticks and timed
// work at the same times as one advance, the station lock free between two
// steps, and what another unit of work does there taken up at the time it
// was done.
#include "simulation/scheduler.h"

#include <gtest/gtest.h>

#include <future>
#include <mutex>
#include <string>
#include <vector>

#include "simulation/module_switches.h"
#include "support/recording_view.h"

namespace vak {
namespace {

using testing_support::RecordingView;

constexpr int kModule = 0;
// Ten minutes before a new year: a day's advance crosses the date.
const LocalTime kStart{2026, 12, 31, 23, 50, 0, 0};

// What a timed work found when it ran.
struct Probe {
  int64_t due = 0;
  int64_t nowMs = 0;
  std::string local;
  char phase = PhaseIdle;
  uint32_t volume = 0;
  int silence = 0;
  uint8_t offLine = 0;
  bool operator==(const Probe&) const = default;
};

void PrintTo(const Probe& p, std::ostream* os) {
  *os << "{due " << p.due << ", now " << p.nowMs << ", " << p.local << ", phase " << p.phase
      << ", " << p.volume << " ml, silence " << p.silence << ", off-line " << int{p.offLine} << "}";
}

struct StepCase {
  const char* name;
  int64_t targetMs;
  int64_t probeEveryMs;  // a probe at every multiple, up to the target
  int64_t liftMs;        // nozzle 1 of pump 1
  int64_t hangUpMs;      // 0: never hung up
  bool fast;
  // Off-line from the start, so the module authorises the lift itself and
  // fuel runs without a master; otherwise after fifty silent seconds.
  bool offLine;
};

const StepCase kStepCases[] = {
    // The module goes off-line after fifty silent seconds, which starts the
    // fill; hung up, it is stored off-line. Probes fall between the ticks
    // and on them.
    {"fill_stored_off_line", 75'000, 250, 350, 61'050, false, false},
    {"ends_on_a_main_tick", 24'000, 1'000, 1'000, 0, false, true},
    {"ends_just_before_a_main_tick", 23'999, 700, 100, 0, false, true},
    {"ends_just_after_a_main_tick", 24'001, 3'000, 5'500, 20'000, true, true},
    // Into the next year, a fast fill up to the ceiling.
    {"a_whole_day", 86'400'000, 3'600'000, 2'000, 0, true, true},
};

// Module 1 on in automatic mode with its main tick running from 0 ms, and
// the case's lift, hang-up and probes as timed work.
struct Forecourt {
  explicit Forecourt(const StepCase& c) {
    SwitchModuleOn(station, kModule, kModeItemAutomatic, kModelItemGilbarco);
    {
      std::lock_guard guard(station.Lock());
      station.Switches[kModule].Fast = c.fast;
      station.Modules[kModule].OffLine = c.offLine;
    }
    ticks.Start();
    ticks.At(c.liftMs, [this] { station.ToggleNozzle(kModule, 1, 1); });
    if (c.hangUpMs > 0) {
      ticks.At(c.hangUpMs, [this, c] {
        station.ToggleNozzle(kModule, 1, 1);
        // Work added by work, for the same moment: it still runs in turn.
        ticks.At(c.hangUpMs, [this, c] { Note(c.hangUpMs); });
      });
    }
    for (int64_t t = c.probeEveryMs; t <= c.targetMs; t += c.probeEveryMs) {
      ticks.At(t, [this, t] { Note(t); });
    }
  }

  void Note(int64_t due) {
    const ModuleRecord& m = station.Modules[kModule];
    probes.push_back({due, time.NowMs(), FormatLocalTime(time.LocalNow()), m.Pumps[0].Phase,
                      m.Pumps[0].Nozzles[0].Volume, m.SilenceTicks, m.OffLine});
  }

  RecordingView view;
  TimeSource time{kStart};
  Station station{view, time.LocalClock()};
  Scheduler ticks{station, time};
  std::vector<Probe> probes;
};

void ExpectSameForecourt(Forecourt& steps, Forecourt& whole) {
  EXPECT_EQ(steps.probes, whole.probes);
  EXPECT_TRUE(steps.station.Modules[kModule].Pumps[0] == whole.station.Modules[kModule].Pumps[0]);
  const ModuleRecord& a = steps.station.Modules[kModule];
  const ModuleRecord& b = whole.station.Modules[kModule];
  EXPECT_EQ(a.OffLine, b.OffLine);
  EXPECT_EQ(a.SilenceTicks, b.SilenceTicks);
  ASSERT_EQ(a.OfflineUnread, b.OfflineUnread);
  for (int k = 0; k < a.OfflineUnread; ++k) {
    EXPECT_EQ(a.OfflineSales[k].SaleVolume, b.OfflineSales[k].SaleVolume);
    EXPECT_EQ(a.OfflineSales[k].Second, b.OfflineSales[k].Second);
    EXPECT_EQ(a.OfflineSales[k].Millisecond, b.OfflineSales[k].Millisecond);
  }
  EXPECT_EQ(steps.view.Field(kModule, 0, 1, FieldVolume),
            whole.view.Field(kModule, 0, 1, FieldVolume));
  EXPECT_EQ(steps.time.NowMs(), whole.time.NowMs());
  EXPECT_EQ(FormatLocalTime(steps.time.LocalNow()), FormatLocalTime(whole.time.LocalNow()));
  EXPECT_EQ(steps.ticks.NextDue(), whole.ticks.NextDue());
}

class InSteps : public testing::TestWithParam<StepCase> {};

TEST_P(InSteps, SameTicksAtTheSameTimesAsOneAdvance) {
  const StepCase& c = GetParam();
  Forecourt whole(c);
  whole.ticks.AdvanceTo(c.targetMs);
  Forecourt steps(c);
  int between = 0;
  EXPECT_TRUE(steps.ticks.AdvanceInSteps(c.targetMs, [&] {
    ++between;
    return true;
  }));

  EXPECT_GT(between, 0) << "the advance ran in one step";
  EXPECT_EQ(steps.time.NowMs(), c.targetMs);
  const size_t probes = static_cast<size_t>(c.targetMs / c.probeEveryMs) + (c.hangUpMs > 0 ? 1 : 0);
  ASSERT_EQ(whole.probes.size(), probes);
  EXPECT_GT(whole.probes.back().volume, 0u) << "no fuel ran: the comparison shows nothing";
  ExpectSameForecourt(steps, whole);
}

INSTANTIATE_TEST_SUITE_P(All, InSteps, testing::ValuesIn(kStepCases),
                         [](const auto& i) { return std::string(i.param.name); });

// ---- between the steps ----

constexpr int64_t kLongAdvanceMs = 100'000;
const StepCase kQuiet{"quiet", kLongAdvanceMs, kLongAdvanceMs, kLongAdvanceMs, 0, false, true};

TEST(BetweenSteps, AnotherThreadHasTheLockAndSeesTheTimeOfTheStepsEnd) {
  Forecourt run(kQuiet);
  std::vector<int64_t> seen;
  const bool reached = run.ticks.AdvanceInSteps(kLongAdvanceMs, [&] {
    // As the exchange thread would, without waiting: a lock still held
    // shows as -1 instead of hanging the test.
    auto other = std::async(std::launch::async, [&] {
      std::unique_lock hold(run.station.Lock(), std::try_to_lock);
      return hold.owns_lock() ? run.time.NowMs() : int64_t{-1};
    });
    seen.push_back(other.get());
    return true;
  });
  EXPECT_TRUE(reached);

  // The main ticks fall on every second from 1 000 ms; each step runs
  // kMainTicksPerStep of them and ends 1 ms before the next.
  std::vector<int64_t> expected;
  for (int64_t end = kMainTicksPerStep * kMainTickMs + kMainTickMs - 1; end < kLongAdvanceMs;
       end += kMainTicksPerStep * kMainTickMs) {
    expected.push_back(end);
  }
  EXPECT_EQ(seen, expected);
  EXPECT_EQ(run.time.NowMs(), kLongAdvanceMs);
}

TEST(BetweenSteps, AHangUpThereCountsFromTheTimeItWasMade) {
  constexpr int kHangUpAfterStep = 2;
  const StepCase filling{"filling", kLongAdvanceMs, kLongAdvanceMs, 100, 0, false, true};
  Forecourt steps(filling);
  int64_t hungUpAt = -1;
  int step = 0;
  steps.ticks.AdvanceInSteps(kLongAdvanceMs, [&] {
    if (++step == kHangUpAfterStep) {
      hungUpAt = steps.time.NowMs();
      steps.station.ToggleNozzle(kModule, 1, 1);
    }
    return true;
  });

  // The same hang-up between two advances: every pump tick due by then has
  // run, none after it.
  Forecourt whole(filling);
  whole.ticks.AdvanceTo(hungUpAt);
  whole.station.ToggleNozzle(kModule, 1, 1);
  whole.ticks.AdvanceTo(kLongAdvanceMs);

  ASSERT_GT(hungUpAt, 0);
  // Off-line, the closed fill went into the module's ring.
  ASSERT_EQ(steps.station.Modules[kModule].OfflineUnread, 1);
  EXPECT_GT(steps.station.Modules[kModule].OfflineSales[0].SaleVolume, 0u);
  ExpectSameForecourt(steps, whole);
}

TEST(BetweenSteps, FalseEndsTheAdvanceAtTheStepsEndAndNothingIsLost) {
  constexpr int kStopAfterStep = 3;
  const StepCase& fill = kStepCases[0];
  Forecourt steps(fill);
  int step = 0;
  int64_t stoppedAt = -1;
  EXPECT_FALSE(steps.ticks.AdvanceInSteps(fill.targetMs, [&] {
    stoppedAt = steps.time.NowMs();
    return ++step < kStopAfterStep;
  }));
  EXPECT_EQ(step, kStopAfterStep);
  EXPECT_EQ(steps.time.NowMs(), stoppedAt);
  ASSERT_LT(stoppedAt, fill.targetMs);
  // Every probe due by then ran, and none after.
  EXPECT_EQ(steps.probes.size(), static_cast<size_t>(stoppedAt / fill.probeEveryMs));
  EXPECT_TRUE(steps.ticks.AdvanceInSteps(fill.targetMs, [] { return true; }));

  Forecourt whole(fill);
  whole.ticks.AdvanceTo(fill.targetMs);
  ExpectSameForecourt(steps, whole);
}

}  // namespace
}  // namespace vak
