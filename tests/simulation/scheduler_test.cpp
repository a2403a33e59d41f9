// The forecourt's schedule on the manual clock: when the main tick and the
// pump ticks fall, in which order, and that a long advance leaves a pump
// exactly as the same ticks one by one would.
#include "simulation/scheduler.h"

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <string>
#include <thread>

#include "support/recording_view.h"

namespace vak {
namespace {

using testing_support::RecordingView;

constexpr int kModule = 0;

const LocalTime kStart{2026, 12, 15, 10, 0, 0, 0};

class SchedulerTest : public testing::Test {
 protected:
  // Module 0 on, in automatic mode: a lift authorises at once and the next
  // main tick starts the fill.
  void SwitchOnAutomatic() {
    std::lock_guard guard(station.Lock());
    station.Modules[kModule].SwitchedOn = 1;
    station.Modules[kModule].OperationMode = ModeAutomatic;
  }

  int MainTicksSoFar() {
    std::lock_guard guard(station.Lock());
    return station.Modules[kModule].SilenceTicks;
  }

  uint32_t Volume(int pump = 0, int nozzle = 1) {
    std::lock_guard guard(station.Lock());
    return station.Modules[kModule].Pumps[pump].Nozzles[nozzle - 1].Volume;
  }

  RecordingView view;
  TimeSource time{kStart};
  Station station{view, time.LocalClock()};
  Scheduler ticks{station, time};
};

TEST_F(SchedulerTest, NothingIsDueBeforeStartOrALift) {
  EXPECT_EQ(ticks.NextDue(), kNever);
  ticks.AdvanceTo(5'000);
  EXPECT_EQ(ticks.NextDue(), kNever);
  EXPECT_FALSE(ticks.Started());
}

TEST_F(SchedulerTest, MainTickEverySecondFromStart) {
  SwitchOnAutomatic();
  ticks.AdvanceTo(250);
  ticks.Start();
  ticks.Start();  // a second start does not move the schedule
  EXPECT_TRUE(ticks.Started());
  EXPECT_EQ(ticks.NextDue(), 1'250);

  struct Step {
    int64_t to;
    int mainTicks;
  };
  for (const Step& step : {Step{1'249, 0}, Step{1'250, 1}, Step{2'249, 1}, Step{2'250, 2},
                           Step{5'250, 5}, Step{5'251, 5}}) {
    SCOPED_TRACE(step.to);
    ticks.AdvanceTo(step.to);
    EXPECT_EQ(MainTicksSoFar(), step.mainTicks);
    EXPECT_EQ(time.NowMs(), step.to);
  }
  EXPECT_EQ(ticks.NextDue(), 6'250);
}

TEST_F(SchedulerTest, PumpTimerRunsFromTheLiftUntilTheHangUp) {
  SwitchOnAutomatic();
  ticks.Start();
  ticks.AdvanceTo(350);
  station.ToggleNozzle(kModule, 1, 1);
  EXPECT_EQ(ticks.NextDue(), 450);

  // Until the main tick at 1000 starts the fill, the pump ticks find the
  // nozzle only authorised and let nothing run.
  ticks.AdvanceTo(999);
  EXPECT_EQ(Volume(), 0u);
  EXPECT_EQ(ticks.NextDue(), 1'000);
  ticks.AdvanceTo(1'050);
  EXPECT_EQ(Volume(), kVolumePerTick);
  ticks.AdvanceTo(1'349);
  EXPECT_EQ(Volume(), 3 * kVolumePerTick);
  EXPECT_EQ(ticks.NextDue(), 1'350);

  station.ToggleNozzle(kModule, 1, 1);  // hang up at 1349
  EXPECT_EQ(ticks.NextDue(), 2'000) << "only the main tick is left";
}

TEST_F(SchedulerTest, MainTickRunsBeforeAPumpTickDueAtTheSameMoment) {
  SwitchOnAutomatic();
  ticks.Start();
  ticks.AdvanceTo(300);
  station.ToggleNozzle(kModule, 1, 1);  // pump ticks at 400, 500, ..., 1000
  // At 1000 the main tick starts the fill first, so the pump tick of that
  // same moment already lets fuel run.
  ticks.AdvanceTo(1'000);
  EXPECT_EQ(Volume(), kVolumePerTick);
  EXPECT_EQ(station.Modules[kModule].Pumps[0].Phase, PhaseDispensing);
}

TEST_F(SchedulerTest, TimerFlagSetWithoutAWordIsTakenUp) {
  {
    std::lock_guard guard(station.Lock());
    PumpRecord& pump = station.Modules[kModule].Pumps[2];
    pump.Phase = PhaseDispensing;
    pump.ActiveNozzle = 3;
  }
  ticks.AdvanceTo(200);
  station.PumpTimerRunning[kModule][2] = true;
  EXPECT_EQ(ticks.NextDue(), 300);
  ticks.AdvanceTo(1'000);  // ticks at 300 ... 1000
  EXPECT_EQ(Volume(2, 3), 8 * kVolumePerTick);

  station.PumpTimerRunning[kModule][2] = false;
  ticks.AdvanceTo(3'000);
  EXPECT_EQ(Volume(2, 3), 8 * kVolumePerTick);
  EXPECT_EQ(ticks.NextDue(), kNever);
}

// The pump timer is the forecourt's: the scheduler runs it from the
// station's flag, and the window is shown that flag whatever its own copy of
// the controls holds.
TEST_F(SchedulerTest, TimerIsTheForecourtsNotTheWindows) {
  std::lock_guard guard(station.Lock());
  station.Console.Windows[kModule].Pumps[2].TimerRunning = true;
  EXPECT_EQ(ticks.NextDue(), kNever);
  station.SyncWindow(kModule);
  EXPECT_FALSE(view.windows[kModule].Pumps[2].TimerRunning);

  station.PumpTimerRunning[kModule][2] = true;
  station.Console.Windows[kModule].Pumps[2].TimerRunning = false;
  EXPECT_EQ(ticks.NextDue(), kPumpTickMs);
  station.SyncWindow(kModule);
  EXPECT_TRUE(view.windows[kModule].Pumps[2].TimerRunning);
}

// ---- a long advance against the same ticks one by one ----

struct FillCase {
  const char* name;
  int64_t advanceMs;  // from the timer's start; a tick every 100 ms
  bool fast;
  uint8_t model;
  uint32_t price;
  uint8_t presetActive;
  uint32_t presetValue;
  uint32_t startVolume;  // already delivered when the timer starts
  uint32_t volume;       // worked out by hand
  uint64_t amount;
};

const FillCase kFillCases[] = {
    // 123 ticks of 122 ml.
    {"normal", 12'345, false, ModelGilbarco, 1000, 0, 0, 0, 15'006, 15'006'000},
    {"last_tick_exactly_at_the_end", 1'000, false, ModelWayne, 2'345, 0, 0, 0, 1'220, 2'860'900},
    {"one_ms_short_of_a_tick", 999, false, ModelGilbarco, 1000, 0, 0, 0, 1'098, 1'098'000},
    {"shorter_than_one_tick", 99, false, ModelGilbarco, 1000, 0, 0, 0, 0, 0},
    // 1640 fast ticks reach the ceiling; the amount is past 32 bits.
    {"fast_past_the_ceiling", 200'000, true, ModelGilbarco, 4'999, 0, 0, 0, 9'999'999,
     49'989'995'001},
    // 41 ticks would give 5002 ml: the preset stops the fill at 5000.
    {"preset", 60'000, false, ModelGilbarco, 1000, 1, 5'000, 0, 5'000, 5'000'000},
    {"fast_preset", 60'000, true, ModelGilbarco, 1000, 1, 20'000, 0, 20'000, 20'000'000},
    {"preset_below_what_was_delivered", 5'000, false, ModelGilbarco, 1000, 1, 5'000, 8'000,
     8'000, 8'000'000},
    // The mechanical pump has no price: the amount stays as it was.
    {"mechanical_has_no_amount", 3'000, false, ModelMecanica, 1000, 0, 0, 0, 3'660, 0},
};

class LongAdvance : public testing::TestWithParam<FillCase> {
 protected:
  // Pump 2 of module 0 dispensing from nozzle 2 as the case says.
  static void Prepare(Station& station, const FillCase& c) {
    std::lock_guard guard(station.Lock());
    station.Modules[kModule].Model = c.model;
    station.Switches[kModule].Fast = c.fast;
    PumpRecord& pump = station.Modules[kModule].Pumps[1];
    pump.Phase = PhaseDispensing;
    pump.ActiveNozzle = 2;
    pump.PresetActive = c.presetActive;
    pump.PresetValue = c.presetValue;
    pump.Nozzles[1].PricePerLitre = c.price;
    pump.Nozzles[1].Volume = c.startVolume;
  }

  // A station whose pump timer starts at 0 ms and is then advanced by
  // `step` ms at a time up to the case's end (one advance when `step` is 0).
  struct Run {
    explicit Run(const FillCase& c, int64_t step) {
      Prepare(station, c);
      station.SetPumpTimer(kModule, 1, true);
      if (step > 0) {
        for (int64_t t = step; t < c.advanceMs; t += step) ticks.AdvanceTo(t);
      }
      ticks.AdvanceTo(c.advanceMs);
    }
    RecordingView view;
    TimeSource time{kStart};
    Station station{view, time.LocalClock()};
    Scheduler ticks{station, time};
  };
};

TEST_P(LongAdvance, SameAsTheTicksOneByOne) {
  const FillCase& c = GetParam();

  RecordingView twinView;
  Station twin{twinView, [] { return kStart; }};
  Prepare(twin, c);
  for (int64_t k = 0; k < c.advanceMs / kPumpTickMs; ++k) twin.DispenseTick(kModule, 1);
  const NozzleRecord& byTicks = twin.Modules[kModule].Pumps[1].Nozzles[1];
  EXPECT_EQ(byTicks.Volume, c.volume);
  EXPECT_EQ(byTicks.Amount, c.amount);

  for (int64_t step : {0, 37, 100}) {
    SCOPED_TRACE("step " + std::to_string(step));
    Run run(c, step);
    EXPECT_TRUE(run.station.Modules[kModule].Pumps[1] == twin.Modules[kModule].Pumps[1]);
    const NozzleRecord& nozzle = run.station.Modules[kModule].Pumps[1].Nozzles[1];
    EXPECT_EQ(nozzle.Volume, c.volume);
    EXPECT_EQ(nozzle.Amount, c.amount);
    if (c.advanceMs >= kPumpTickMs) {
      EXPECT_EQ(run.view.Field(kModule, 1, 2, FieldVolume), static_cast<long long>(c.volume));
      EXPECT_EQ(run.view.Field(kModule, 1, 2, FieldValor), static_cast<long long>(c.amount));
    }
    // No other nozzle or pump took any of the ticks.
    EXPECT_EQ(run.station.Modules[kModule].Pumps[1].Nozzles[0].Volume, 0u);
    EXPECT_EQ(run.station.Modules[kModule].Pumps[0].Nozzles[1].Volume, 0u);
    EXPECT_EQ(run.ticks.NextDue(), (c.advanceMs / kPumpTickMs + 1) * kPumpTickMs);
  }
}

INSTANTIATE_TEST_SUITE_P(All, LongAdvance, testing::ValuesIn(kFillCases),
                         [](const auto& i) { return std::string(i.param.name); });

// ---- the manual clock's time in what the ticks store ----

TEST(ManualClockSale, OffLineSaleCarriesTheTimeOfTheTickThatStoredIt) {
  RecordingView view;
  TimeSource time{LocalTime{2026, 12, 31, 23, 59, 30, 250}};
  Station station{view, time.LocalClock()};
  Scheduler ticks{station, time};
  {
    std::lock_guard guard(station.Lock());
    station.Modules[kModule].SwitchedOn = 1;
    station.Modules[kModule].OperationMode = ModeAutomatic;
  }
  ticks.Start();

  // Fifty seconds without a frame from the master: off-line at the 50th tick.
  ticks.AdvanceTo(49'999);
  EXPECT_EQ(station.Modules[kModule].OffLine, 0);
  ticks.AdvanceTo(50'000);
  ASSERT_EQ(station.Modules[kModule].OffLine, 1);

  station.ToggleNozzle(kModule, 1, 1);  // lift at 50 000
  // The main tick at 51 000 starts the fill; pump ticks at 51 000 ... 53 400.
  ticks.AdvanceTo(53'450);
  station.ToggleNozzle(kModule, 1, 1);  // hang up
  // One advance well past the main tick at 54 000 that closes the fill.
  ticks.AdvanceTo(60'000);

  const ModuleRecord& module = station.Modules[kModule];
  ASSERT_EQ(module.OfflineUnread, 1);
  const OfflineSale& sale = module.OfflineSales[0];
  EXPECT_EQ(sale.Pump, 0);
  EXPECT_EQ(sale.Nozzle, 1);
  EXPECT_EQ(sale.SaleVolume, 25 * kVolumePerTick);
  EXPECT_EQ(sale.EndTotalizer, 25 * kVolumePerTick);
  // 2026-12-31T23:59:30.250 plus 54 s.
  const LocalTime stored{sale.Year, sale.Month, sale.Day, sale.Hour, sale.Minute, sale.Second,
                         sale.Millisecond};
  EXPECT_EQ(FormatLocalTime(stored), "2027-01-01T00:00:24.250");
  EXPECT_EQ(FormatLocalTime(time.LocalNow()), "2027-01-01T00:00:30.250");
}

// ---- the real-time driver ----

// Bounded waits only: each condition is polled for a few seconds at most and
// normally holds within one period.
TEST(RealTimeDriverTest, WakesForANewPumpTimerAndRunsTheMainTick) {
  constexpr auto kPatience = std::chrono::seconds(5);
  RecordingView view;
  TimeSource time;
  Station station{view};
  Scheduler ticks{station, time};
  {
    std::lock_guard guard(station.Lock());
    station.Modules[kModule].SwitchedOn = 1;
    PumpRecord& pump = station.Modules[kModule].Pumps[0];
    pump.Phase = PhaseDispensing;
    pump.ActiveNozzle = 1;
  }
  RealTimeDriver driver{ticks, time};

  const auto waitFor = [&](auto condition) {
    const auto limit = std::chrono::steady_clock::now() + kPatience;
    while (std::chrono::steady_clock::now() < limit) {
      {
        std::lock_guard guard(station.Lock());
        if (condition()) return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  };

  // Nothing was due, so the driver waits without a deadline: only the wake
  // of the switched-on timer lets the pump ticks run.
  station.SetPumpTimer(kModule, 0, true);
  EXPECT_TRUE(waitFor([&] { return station.Modules[kModule].Pumps[0].Nozzles[0].Volume > 0; }));

  ticks.Start();
  EXPECT_TRUE(waitFor([&] { return station.Modules[kModule].SilenceTicks >= 1; }));
  driver.Stop();
}

}  // namespace
}  // namespace vak
