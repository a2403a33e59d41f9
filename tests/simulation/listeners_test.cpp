// What the station tells its listeners: every listener hears every call, a
// unit of work reports the pumps and modules it changed once, at its end, and
// the panels and the traffic are told as they change.
#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <optional>
#include <utility>
#include <string>
#include <vector>

#include "e2e/exchange_rig.h"
#include "simulation/module_switches.h"
#include "simulation/scheduler.h"
#include "simulation/station.h"
#include "support/recording_view.h"

namespace vak {
namespace {

using testing_support::RecordingView;

// Also records the module changes and counts the panel changes.
class ListeningView : public RecordingView {
 public:
  struct ModuleChange {
    int module;
    uint8_t switchedOn, model, mode, offLine;
  };
  void ModuleChanged(int module, const ModuleRecord& record) override {
    std::lock_guard g(mutex);
    moduleChanges.push_back(
        {module, record.SwitchedOn, record.Model, record.OperationMode, record.OffLine});
  }
  void ModulePanelChanged(int module, const ModulePanelState& panel) override {
    RecordingView::ModulePanelChanged(module, panel);
    std::lock_guard g(mutex);
    panelChanges.push_back(module);
  }
  std::vector<ModuleChange> moduleChanges;
  std::vector<int> panelChanges;
};

const LocalTime kNow{2026, 3, 14, 15, 9, 26, 535};

class Listeners : public testing::Test {
 protected:
  // Starts from what the station told while it was built.
  Listeners() {
    view.pumpChanges.clear();
    view.moduleChanges.clear();
  }

  ListeningView view;
  Station station{view, [] { return kNow; }};
};

TEST(NewStation, BuildingItTellsNoChange) {
  // The defaults are written under the station lock; the end of that hold
  // must not tell every pump and module as changed to a listener whose
  // station is still being built.
  ListeningView view;
  Station station{view, [] { return kNow; }};
  EXPECT_TRUE(view.pumpChanges.empty());
  EXPECT_TRUE(view.moduleChanges.empty());
}

// ---- several listeners ----

TEST_F(Listeners, EveryListenerHearsEveryCallUntilRemoved) {
  ListeningView second;
  station.AddListener(&second);
  {
    std::lock_guard guard(station.Lock());
    station.Modules[2].Pumps[1].Nozzles[3].Volume = 4'321;
    station.ShowNozzleField(2, 1, 4, FieldVolume);
  }
  station.SyncWindow(2);
  station.AddMonitorLine("RX: one");
  station.ToggleNozzle(2, 2, 4);  // the same pump changes again
  for (ListeningView* listener : {&view, &second}) {
    EXPECT_EQ(listener->Field(2, 1, 4, FieldVolume), 4'321);
    EXPECT_EQ(listener->windows.count(2), 1u);
    EXPECT_EQ(listener->monitor, std::vector<std::string>{"RX: one"});
    ASSERT_EQ(listener->pumpChanges.size(), 2u);
    EXPECT_EQ(listener->pumpChanges[1].phase, PhaseLifted);
  }

  station.RemoveListener(&second);
  const int secondSyncs = second.windowSyncs;
  station.SyncWindow(2);
  station.AddMonitorLine("RX: two");
  station.ToggleNozzle(2, 2, 4);
  EXPECT_EQ(second.windowSyncs, secondSyncs);
  EXPECT_EQ(second.monitor.size(), 1u);
  EXPECT_EQ(second.pumpChanges.size(), 2u);
  EXPECT_EQ(view.monitor.size(), 2u);
  EXPECT_EQ(view.pumpChanges.size(), 3u);
}

// ---- pump changes, once per unit of work ----

TEST_F(Listeners, PumpChangeIsToldOnceWhenTheOutermostHoldEnds) {
  {
    std::lock_guard outer(station.Lock());
    station.ToggleNozzle(0, 1, 1);  // its own hold ends inside the outer one
    station.ToggleNozzle(5, 4, 2);
    EXPECT_TRUE(view.pumpChanges.empty()) << "told while the unit of work still runs";
    station.Modules[0].Pumps[0].ReportCode = StateAwaitingAuth;
    station.QueueReport(5, 3, StatePriceReport);
    EXPECT_TRUE(view.pumpChanges.empty());
  }
  // In module and pump order, each with its state at the end of the work.
  ASSERT_EQ(view.pumpChanges.size(), 2u);
  EXPECT_EQ(view.pumpChanges[0].module, 0);
  EXPECT_EQ(view.pumpChanges[0].pump, 0);
  EXPECT_EQ(view.pumpChanges[0].phase, PhaseLifted);
  EXPECT_EQ(view.pumpChanges[0].reportCode, StateAwaitingAuth);
  EXPECT_EQ(view.pumpChanges[1].module, 5);
  EXPECT_EQ(view.pumpChanges[1].pump, 3);
  EXPECT_EQ(view.pumpChanges[1].reportCode, StatePriceReport);

  // Work that changes no pump, or changes one and puts it back, tells nothing.
  station.SyncWindow(0);
  {
    std::lock_guard outer(station.Lock());
    station.Modules[7].Pumps[2].SaleVolume = 10;
    station.Modules[7].Pumps[2].SaleVolume = 0;
  }
  EXPECT_EQ(view.pumpChanges.size(), 2u);
  EXPECT_TRUE(view.moduleChanges.empty());
}

TEST(MainTickReports, EachMainTickOfOneLongAdvanceIsToldAsItHappens) {
  RecordingView view;
  TimeSource time{kNow};
  Station station{view, time.LocalClock()};
  Scheduler ticks{station, time};
  {
    // Off-line in software mode, a nozzle up and no pump timer: each main
    // tick moves the pump one step and posts a new code.
    std::lock_guard guard(station.Lock());
    ModuleRecord& module = station.Modules[4];
    module.SwitchedOn = 1;
    module.OffLine = 1;
    module.OperationMode = ModeSoftware;
    module.Pumps[0].Phase = PhaseLifted;
    module.Pumps[0].ActiveNozzle = 1;
  }
  view.pumpChanges.clear();
  ticks.Start();
  ticks.AdvanceTo(3'000);

  std::vector<std::pair<char, int>> told;
  for (const auto& change : view.pumpChanges) {
    if (change.module == 4 && change.pump == 0) told.emplace_back(change.phase, change.reportCode);
  }
  EXPECT_EQ(told, (std::vector<std::pair<char, int>>{{PhaseAuthorised, StateAuthorised},
                                                     {PhaseDispensing, StateAuthorised},
                                                     {PhaseDispensing, StateDispensing}}));
}

// ---- module changes ----

TEST_F(Listeners, ModuleChangeOnSwitchOnAndOnTheOffLineFlagOnly) {
  ASSERT_TRUE(SwitchModuleOn(station, 3, kModeItemAutomatic, kModelItemWayne));
  ASSERT_EQ(view.moduleChanges.size(), 1u);
  EXPECT_EQ(view.moduleChanges[0].module, 3);
  EXPECT_EQ(view.moduleChanges[0].switchedOn, 1);
  EXPECT_EQ(view.moduleChanges[0].model, ModelWayne);
  EXPECT_EQ(view.moduleChanges[0].mode, ModeAutomatic);

  // Forty-nine seconds of silence move only the silence count; the fiftieth
  // puts the module off-line.
  for (int tick = 1; tick < kSilenceLimit; ++tick) station.MainTick();
  EXPECT_EQ(view.moduleChanges.size(), 1u);
  station.MainTick();
  ASSERT_EQ(view.moduleChanges.size(), 2u);
  EXPECT_EQ(view.moduleChanges[1].module, 3);
  EXPECT_EQ(view.moduleChanges[1].offLine, 1);

  {
    std::lock_guard guard(station.Lock());
    station.Modules[3].OffLine = 0;  // an accepted frame brings it back
  }
  ASSERT_EQ(view.moduleChanges.size(), 3u);
  EXPECT_EQ(view.moduleChanges[2].offLine, 0);
}

// ---- the panels ----

TEST_F(Listeners, PanelToldOfEveryChangeAndNothingElse) {
  SetOffLineBox(station, 2, true);
  SetOffLineBox(station, 2, true);  // already checked
  SetFastBox(station, 2, true);
  SetFastBox(station, 2, true);
  EXPECT_EQ(view.panelChanges, (std::vector<int>{2, 2}));
  EXPECT_TRUE(view.panels[2].OffLine);
  EXPECT_TRUE(view.panels[2].Fast);

  EXPECT_TRUE(ChooseModel(station, 2, kModelItemMecanica));
  EXPECT_EQ(view.panels[2].ModelItem, kModelItemMecanica);
  EXPECT_TRUE(ChooseModel(station, 2, kModelItemMecanica));  // unchanged
  EXPECT_EQ(view.panelChanges.size(), 3u);

  view.panelChanges.clear();
  ASSERT_TRUE(SwitchModuleOn(station, 2, kModeItemSoftware, kModelItemMecanica));
  ASSERT_FALSE(view.panelChanges.empty());
  EXPECT_TRUE(view.panels[2].SwitchedOn);
  EXPECT_EQ(view.panels[2].ModeLetter, "B");
  EXPECT_EQ(view.panels[2].PumpCountText, "4");

  // The choice is locked while the module is on.
  view.panelChanges.clear();
  EXPECT_FALSE(ChooseModel(station, 2, kModelItemGilbarco));
  EXPECT_TRUE(view.panelChanges.empty());
  EXPECT_EQ(view.panels[2].ModelItem, kModelItemMecanica);

  RestoreDefaults(station);
  for (int m = 0; m < kModuleCount; ++m) {
    SCOPED_TRACE(m);
    EXPECT_GE(std::count(view.panelChanges.begin(), view.panelChanges.end(), m), 1);
    EXPECT_FALSE(view.panels[m].SwitchedOn);
    EXPECT_FALSE(view.panels[m].OffLine);
    EXPECT_FALSE(view.panels[m].Fast);
    EXPECT_EQ(view.panels[m].ModelItem, kModelItemGilbarco);
    EXPECT_EQ(view.panels[m].PumpCountText, "4");
  }
}

// ---- the traffic ----

using testing_support::ExchangeRig;
using testing_support::FixedTime;
using testing_support::kNoReport2;
using testing_support::kPoll1;
using testing_support::kPoll2;

TEST(TrafficFrames, RequestAndReplyWithTheModuleTheyName) {
  ExchangeRig rig;
  {
    std::lock_guard guard(rig.station.Lock());
    rig.station.Modules[1].SwitchedOn = 1;  // address '2'
  }
  ASSERT_TRUE(rig.Start());
  const std::optional<std::string> reply = rig.Ask(kPoll2);
  ASSERT_TRUE(reply.has_value());
  EXPECT_EQ(*reply, kNoReport2);

  rig.Monitor();  // the exchange is complete once the station lock is free
  std::lock_guard guard(rig.view.mutex);
  ASSERT_EQ(rig.view.traffic.size(), 2u);
  const TrafficEntry& rx = rig.view.traffic[0];
  const TrafficEntry& tx = rig.view.traffic[1];
  EXPECT_TRUE(rx.Received);
  EXPECT_EQ(rx.Module, 1);
  EXPECT_EQ(rx.Bytes, kPoll2);
  EXPECT_EQ(FormatLocalTime(rx.Time), FormatLocalTime(FixedTime()));
  EXPECT_FALSE(tx.Received);
  EXPECT_EQ(tx.Module, 1);
  EXPECT_EQ(tx.Bytes, *reply);
}

// The reply is told with its request, before it is sent, as the log has it:
// a client that has read the reply always finds it in the traffic.
TEST(TrafficFrames, WholeDatagramIsToldAndTheReplyBeforeItGoesOut) {
  ExchangeRig rig;  // never started: no reply can be sent
  {
    std::lock_guard guard(rig.station.Lock());
    rig.station.Modules[0].SwitchedOn = 1;
    rig.station.Modules[0].Pumps[0].ReportCode = StateIdle;
  }
  // A zero byte inside, and bytes after it that the monitor line cannot show.
  const std::string datagram("xx\x02" "3\xF6" "0\0" "1\xF0" "zz", 11);
  const auto handle = [&rig](const std::string& bytes) {
    rig.thread.HandleDatagram(reinterpret_cast<const uint8_t*>(bytes.data()),
                              static_cast<int32_t>(bytes.size()));
  };
  handle(datagram);
  handle("no frame at all");
  handle(kPoll1);  // answered, but the reply cannot go out

  EXPECT_EQ(rig.server.LastError(), "Error transmitting data.");
  ASSERT_EQ(rig.view.traffic.size(), 4u);
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(rig.view.traffic[i].Received) << i;
  EXPECT_EQ(rig.view.traffic[0].Module, 2);
  EXPECT_EQ(rig.view.traffic[0].Bytes, datagram);
  EXPECT_EQ(rig.view.traffic[1].Module, -1);
  EXPECT_EQ(rig.view.traffic[1].Bytes, "no frame at all");
  EXPECT_EQ(rig.view.traffic[2].Module, 0);
  EXPECT_EQ(rig.view.traffic[2].Bytes, kPoll1);
  EXPECT_FALSE(rig.view.traffic[3].Received);
  EXPECT_EQ(rig.view.traffic[3].Module, 0);
  EXPECT_EQ(rig.view.traffic[3].Bytes, testing_support::kIdle1);
  // The failed send shows in the monitor, after the request's line.
  EXPECT_EQ(rig.view.monitor.back(), "TX: " + testing_support::kIdle1);
}

}  // namespace
}  // namespace vak
