// The station's side of the module switches and of the default
// configuration, without windows.
#include "simulation/module_switches.h"

#include <gtest/gtest.h>

#include <functional>

#include "simulation/station.h"
#include "storage/pump_data.h"
#include "support/temp_folder.h"
#include "support/recording_view.h"

namespace vak {
namespace {

using testing_support::RecordingView;
using testing_support::TempFolder;

// The pump is put in the middle of a fill first, with its timer running and the window visible, so
// that any clean-up by the switch would show. The caption counts from 1: index 3 is VAK 4.
TEST(SwitchModuleOff, TouchesOnlyTheOnFlagAndTheTitle) {
  RecordingView view;
  Station station(view);
  SwitchModuleOn(station, 3, kModeItemSoftware, 1);
  PumpRecord& pump = station.Modules[3].Pumps[2];
  pump.Phase = PhaseDispensing;
  pump.ReportCode = StateDispensing;
  station.Console.Windows[3].Visible = true;
  station.PumpTimerRunning[3][2] = true;
  SwitchModuleOff(station, 3);
  EXPECT_EQ(station.Modules[3].SwitchedOn, 0);
  EXPECT_EQ(station.Console.Windows[3].Caption, "VAK 4 - DESLIGADA");
  EXPECT_EQ(pump.Phase, PhaseDispensing);
  EXPECT_EQ(pump.ReportCode, StateDispensing);
  EXPECT_EQ(station.Modules[3].OperationMode, ModeSoftware);
  EXPECT_TRUE(station.Console.Windows[3].Visible);
  EXPECT_TRUE(station.PumpTimerRunning[3][2]);
}

// The model changes only what is displayed. The price of 4599 stays in the record while Mecanica
// shows 0, and comes back once the module is switched on as Gilbarco.
TEST(SwitchModuleOn, RepaintsOnlyItsOwnModule) {
  RecordingView view;
  Station station(view);
  station.Modules[6].Pumps[1].Nozzles[2].PricePerLitre = 4599;
  // Drops what was painted before, so the entries counted below come from the switch alone.
  view.fields.clear();
  SwitchModuleOn(station, 6, kModeItemCard, kModelItemMecanica);
  // A mechanical pump shows no price; every field of the module is repainted.
  EXPECT_EQ(view.Field(6, 1, 3, FieldPpl), 0);
  // Four fields for each nozzle: with four pumps of four nozzles that makes 64.
  EXPECT_EQ(view.fields.size(), static_cast<size_t>(kPumpsPerModule * kNozzlesPerPump * 4));
  for (const auto& [key, value] : view.fields) EXPECT_EQ(std::get<0>(key), 6);
  SwitchModuleOff(station, 6);
  SwitchModuleOn(station, 6, kModeItemCard, kModelItemGilbarco);
  EXPECT_EQ(view.Field(6, 1, 3, FieldPpl), 4599);
}

// A fill that starts shows its volume and amount from zero at once, even if
// it never runs a pump tick, so no other module's repaint is needed to clear
// the previous fill from the display.
TEST(FillStart, ShowsZeroAtOnce) {
  RecordingView view;
  Station station(view);
  SwitchModuleOn(station, 0, kModeItemAutomatic, kModelItemGilbarco);
  NozzleRecord& nozzle = station.Modules[0].Pumps[0].Nozzles[0];
  nozzle.Volume = 5000;
  nozzle.Amount = 5000000;
  // Puts the old figures on the display first; otherwise the zeros below could be there without
  // the fill having written them.
  station.RefreshNozzle(0, 0, 1);
  // ToggleNozzle counts pumps from 1 and StepPump from 0, so both calls mean the same pump.
  station.ToggleNozzle(0, 1, 1);  // automatic: authorised at once
  station.StepPump(0, 0);         // the fill starts
  EXPECT_EQ(station.Modules[0].Pumps[0].Phase, PhaseDispensing);
  EXPECT_EQ(view.Field(0, 0, 1, FieldVolume), 0);
  EXPECT_EQ(view.Field(0, 0, 1, FieldValor), 0);
}

// The defaults put every nozzle back on its hook in the window too: the
// button of a nozzle that was up offers to lift it again, and lifting works.
TEST(RestoreDefaultsFromTheMenu, HangsUpTheWindowsNozzles) {
  RecordingView view;
  Station station(view);
  // Card mode is chosen because lifting a nozzle then involves the tag reader, which the defaults
  // have to disable again.
  SwitchModuleOn(station, 0, kModeItemCard, kModelItemGilbarco);
  station.ToggleNozzle(0, 1, 2);
  ASSERT_TRUE(station.Console.Windows[0].Pumps[0].NozzleUp[1]);
  RestoreDefaults(station);
  const PumpControls& controls = station.Console.Windows[0].Pumps[0];
  EXPECT_FALSE(controls.NozzleUp[1]);
  // While nozzle 2 was up, the buttons of the other nozzles were disabled, so the first one must
  // come back too.
  EXPECT_TRUE(controls.NozzleEnabled[0]);
  EXPECT_FALSE(station.PumpTimerRunning[0][0]);
  EXPECT_FALSE(controls.ReadAttendantEnabled);
  // The view holds its own copy of the controls, so a reset that changed only the station would
  // leave the old button on screen.
  EXPECT_FALSE(view.windows[0].Pumps[0].NozzleUp[1]);
  // The defaults switched the module off, so it has to be on again before the lift is tried.
  SwitchModuleOn(station, 0, kModeItemAutomatic, kModelItemGilbarco);
  station.ToggleNozzle(0, 1, 2);
  EXPECT_EQ(station.Modules[0].Pumps[0].ActiveNozzle, 2);
  EXPECT_TRUE(station.Console.Windows[0].Pumps[0].NozzleUp[1]);
}

// The panel letter follows the menu choice and not the record: with nothing chosen it shows A
// although the module still runs in software mode.
TEST(SwitchModuleOn, NoModeChosenKeepsTheRecordsModeAndShowsA) {
  RecordingView view;
  Station station(view);
  station.Modules[0].OperationMode = ModeSoftware;
  SwitchModuleOn(station, 0, kModeItemNone, 0);
  EXPECT_EQ(station.Modules[0].OperationMode, ModeSoftware);
  EXPECT_EQ(view.panels[0].ModeLetter, "A");
  EXPECT_EQ(view.panels[0].PumpCountText, "4");
  EXPECT_TRUE(view.panels[0].SwitchedOn);
  EXPECT_FALSE(station.Console.Windows[0].Pumps[0].TagFieldsEnabled);
}

class StartupDefaults : public testing::Test {
 protected:
  // Writes the file from a separate station, so the station under test can get these values only
  // by reading it. ASSERT_TRUE needs a function returning void and ends just this helper, not the
  // calling test.
  void SaveWith(uint32_t totalizer, uint32_t price) {
    RecordingView otherView;
    Station source(otherView);
    for (ModuleRecord& m : source.Modules)
      for (PumpRecord& p : m.Pumps)
        for (NozzleRecord& n : p.Nozzles) {
          n.Totalizer = totalizer;
          n.PricePerLitre = price;
        }
    ASSERT_TRUE(SavePumpData(source, folder.File(kPumpDataFileName)));
  }
  // Reads the folder's pump data file, as start-up does.
  std::function<bool(Station&)> LoadFile() {
    return [this](Station& s) { return LoadPumpData(s, folder.File(kPumpDataFileName)); };
  }
  TempFolder folder;
  RecordingView view;
  Station station{view};
  // Module indexes passed to the window callback, one entry for each call.
  std::vector<int> created;
};

// Only totalizers and prices survive start-up. The volume of 50 and the Wayne model are planted to
// show that everything else checked here goes back to its default.
TEST_F(StartupDefaults, CompleteFileKeepsTotalizersAndPricesAndCreatesSixteenWindows) {
  SaveWith(123456, 4599);
  station.Modules[7].Pumps[1].Nozzles[0].Volume = 50;
  station.Modules[7].Model = ModelWayne;
  RestoreStartDefaults(station, LoadFile(), [&](int m) { created.push_back(m); });
  EXPECT_EQ(created.size(), 16u);
  EXPECT_EQ(station.Modules[7].Pumps[1].Nozzles[0].Totalizer, 123456u);
  EXPECT_EQ(station.Modules[7].Pumps[1].Nozzles[0].PricePerLitre, 4599u);
  EXPECT_EQ(station.Modules[7].Pumps[1].Nozzles[0].Volume, 0u);
  EXPECT_EQ(station.Modules[7].Model, ModelGilbarco);
  // At start-up the title has no module number, whereas the menu command below writes VAK 3.
  EXPECT_EQ(station.Console.Windows[7].Caption, "VAK - DESLIGADA");
  // The panel labels keep "0" and "A".
  EXPECT_EQ(station.PanelOf(7).PumpCountText, "0");
  EXPECT_EQ(station.PanelOf(7).ModeLetter, "A");
  EXPECT_FALSE(station.PanelOf(7).SwitchedOn);
}

// SaveWith isn't called, so the folder has no data file. The totalizer of 9 shows that the zero is
// written, and the last nozzle of the last module shows that the price reaches the end of the
// tables.
TEST_F(StartupDefaults, MissingFileGivesZeroAndThousand) {
  station.Modules[0].Pumps[0].Nozzles[0].Totalizer = 9;
  RestoreStartDefaults(station, LoadFile(), [&](int m) { created.push_back(m); });
  EXPECT_EQ(station.Modules[0].Pumps[0].Nozzles[0].Totalizer, 0u);
  EXPECT_EQ(station.Modules[15].Pumps[3].Nozzles[3].PricePerLitre, 1000u);
}

// RestoreDefaults takes no loader, so the 4599 on disk plays no part and the price becomes 1000.
// The panels show 4 pumps here, not the 0 they keep at start-up.
TEST_F(StartupDefaults, MenuCommandResetsEvenWithAFile) {
  SaveWith(123456, 4599);
  SwitchModuleOn(station, 2, kModeItemCard, 2);
  station.Switches[2] = {true, true};
  RestoreDefaults(station);
  EXPECT_EQ(station.Modules[2].SwitchedOn, 0);
  EXPECT_EQ(station.Modules[2].Pumps[0].Nozzles[0].PricePerLitre, 1000u);
  EXPECT_FALSE(station.Switches[2].OffLine);
  EXPECT_EQ(station.Console.Windows[2].Caption, "VAK 3 - DESLIGADA");
  EXPECT_EQ(view.panels[15].PumpCountText, "4");
  EXPECT_FALSE(view.panels[2].OffLine);
  EXPECT_EQ(view.Field(2, 0, 1, FieldPpl), 1000);
}

}  // namespace
}  // namespace vak
