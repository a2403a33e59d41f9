// A scenario recorded at the windows: the operator's clicks on the main
// window's panels and the module windows, on the manual clock, recorded;
// played on a second simulator without windows, the file gives the same
// sales.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <memory>
#include <sstream>
#include <string>

#include "console/qt/main_window.h"
#include "app/script_asker.h"
#include "gui/view_refresh.h"
#include "console/qt/module_window.h"
#include "console/qt/qt_station_view.h"
#include "support/ready_seams.h"
#include "support/temp_folder.h"
#include "support/frames.h"

namespace vak {
namespace {

using testing_support::ReadBytes;
using testing_support::ScriptAsker;
using testing_support::TempFolder;
using testing_support::WriteBytes;

// Both simulators start from this reading, so the sale times expected below count from it:
// "10:0:7" is 7 seconds into the scenario.
const LocalTime kNow{2026, 12, 15, 10, 0, 0, 0};

// Both simulators are built from these seams, so they share the start time, the module count and
// the manual clock. They differ only in folder and asker, and the one without windows passes a
// null asker.
StartupSeams SeamsIn(const TempFolder& folder, Asker* asker) {
  StartupSeams seams = testing_support::ReadySeams(folder);
  seams.asker = asker;
  // Does nothing, so that a call to it cannot end the test run.
  seams.endProcess = [] {};
  seams.clock = [] { return kNow; };
  seams.moduleCount = 2;
  seams.manualClock = true;
  return seams;
}

// A master's frame reaches each module: one whose "Off-Line" box is ticked
// goes off-line, so its fills close without a master and become stored
// sales.
void CutOffTheMaster(Station& station) {
  std::lock_guard guard(station.Lock());
  // Has an effect only on modules whose box is ticked already, so call it after the boxes are set.
  for (int m = 0; m < 2; ++m) testing_support::Poll(station, m);
}

// Every stored sale of both modules, and every nozzle's totalizer.
std::string Sales(Station& station) {
  std::lock_guard guard(station.Lock());
  std::ostringstream out;
  for (int m = 0; m < 2; ++m) {
    const ModuleRecord& module = station.Modules[m];
    // The write index serves as the number of stored sales, read from slot 0 up.
    for (int k = 0; k < module.OfflineWriteIndex; ++k) {
      const OfflineSale& s = module.OfflineSales[k];
      // Modules and pumps are stored from 0 and printed from 1; the nozzle is printed as stored.
      out << "module " << m + 1 << " pump " << s.Pump + 1 << " nozzle " << s.Nozzle << " " << s.SaleVolume
          << " ml " << s.StartTotalizer << "->" << s.EndTotalizer << " at " << s.Hour << ":" << s.Minute
          << ":" << s.Second << " tags " << s.AttendantTag << "/" << s.CustomerTag << "\n";
    }
    // Totalizers are added so that two runs also differ when fuel was counted but no sale was
    // stored.
    for (const PumpRecord& pump : module.Pumps) {
      for (const NozzleRecord& n : pump.Nozzles) out << n.Totalizer << " ";
    }
    out << "\n";
  }
  return out.str();
}

class ScenarioAtTheWindows : public testing::Test {
 protected:
  void SetUp() override {
    simulator = std::make_unique<Simulator>(view, SeamsIn(folder, &asker));
    window = std::make_unique<MainWindow>(*simulator, view, asker);
    ASSERT_TRUE(window->Start());
    ShowQueued();
  }
  void TearDown() override {
    if (window) window->close();
  }

  void ShowQueued() { EXPECT_TRUE(testing_support::ShowQueued(view)); }
  void Advance(int64_t ms) {
    simulator->AdvanceClock(ms);
    ShowQueued();
  }

  template <class T>
  T* Child(const QString& name, QWidget* parent) {
    T* child = parent->findChild<T*>(name);
    EXPECT_NE(child, nullptr) << name.toStdString();
    return child;
  }
  void SelectMode(int item) {
    // The item is the button's place among the group's children: 0 gives automatic and 2 gives
    // card.
    window->findChild<QGroupBox*>("RdoGroupMsgAbastecimento")->findChildren<QRadioButton*>()[item]->setChecked(true);
  }
  void Click(const QString& name, QWidget* parent) {
    QPushButton* button = Child<QPushButton>(name, parent);
    // Qt ignores click() on a disabled button, so without this check a missed click would show
    // only later, as a wrong action count or sale.
    EXPECT_TRUE(button->isEnabled()) << name.toStdString();
    button->click();
    ShowQueued();
  }
  void Type(const QString& name, QWidget* parent, const QString& text) {
    // Filling the field is no operator action; the tag is recorded when the read button is
    // clicked.
    Child<QLineEdit>(name, parent)->setText(text);
  }

  // Members are destroyed in reverse order, so the window goes before the simulator and the view
  // it refers to.
  TempFolder folder;
  ScriptAsker asker;
  QtStationView view{asker};
  std::unique_ptr<Simulator> simulator;
  std::unique_ptr<MainWindow> window;
};

TEST_F(ScenarioAtTheWindows, RecordedClicksReplayedWithoutWindowsGiveTheSameSales) {
  const std::string file = folder.File("windows.jsonl");
  std::string error;
  // Starts before the first click, so the panel choices are in the file too, at 0 ms.
  ASSERT_TRUE(simulator->StartRecording(file, &error)) << error;

  // Module 2: automatic, Wayne, fast, off-line. Module 1: card, off-line.
  QWidget* main = window.get();
  // The mode choice is shared by the modules and taken at switch-on. Module 2 must therefore be
  // switched on before the choice moves to card for module 1.
  SelectMode(0);
  Child<QComboBox>("CmbBoxVAK2", main)->setCurrentIndex(kModelItemWayne);
  Child<QCheckBox>("ChBoxModoRapido2", main)->setChecked(true);
  Child<QCheckBox>("ChBoxOffVAK2", main)->setChecked(true);
  Click("BtnLigarVAK2", main);
  SelectMode(2);
  Child<QCheckBox>("ChBoxOffVAK1", main)->setChecked(true);
  Click("BtnLigarVAK1", main);
  CutOffTheMaster(simulator->GetStation());

  QWidget* vak1 = window->ModuleWindowAt(0);
  QWidget* vak2 = window->ModuleWindowAt(1);
  // The advances put the clicks at 250, 400, 1000, 3300, 5000 and 6150 ms, and the recording ends
  // at 8000 ms.
  Advance(250);
  Click("BtnLigaBo1Bi2", vak1);
  Advance(150);
  Type("MEdtTagFrentista1", vak1, "0123456789ABCDEF");
  Click("BtnLeFrentistaBo1", vak1);
  Advance(600);
  Click("BtnLigaBo3Bi4", vak2);
  Advance(2'300);
  Type("MEdtTagCliente1", vak1, "FEDCBA9876543210");  // during the fill
  Click("BtnLeClienteBo1", vak1);
  Advance(1'700);
  Click("BtnLigaBo3Bi4", vak2);
  Advance(1'150);
  Click("BtnLigaBo1Bi2", vak1);
  Advance(1'850);
  simulator->StopRecording();
  // Five actions set up module 2, three set up module 1, and six are nozzle and tag clicks.
  EXPECT_EQ(simulator->RecordingStatus().Actions, 14u) << ReadBytes(file);
  EXPECT_TRUE(asker.dialogs.empty());

  const std::string atTheWindows = Sales(simulator->GetStation());
  // 5124 ml is 42 pump ticks of 122 ml, from 2.0 s through 6.1 s. The hang-up at 6.15 s closes at
  // the next whole second, 7. The tags typed in capitals are stored in lower case.
  EXPECT_NE(atTheWindows.find("module 1 pump 1 nozzle 2 5124 ml 0->5124 at 10:0:7 tags "
                              "0123456789abcdef/fedcba9876543210\n"),
            std::string::npos)
      << atTheWindows;
  // Hung up at 5.0 s and closed at 6 s. The automatic mode needs no tag, so both sides of the
  // slash are empty.
  EXPECT_NE(atTheWindows.find("module 2 pump 3 nozzle 4 189100 ml 0->189100 at 10:0:6 tags /\n"),
            std::string::npos)
      << atTheWindows;

  // The file played on a simulator without windows, in one advance.
  TempFolder second;
  NullStationView none;
  Simulator headless(none, SeamsIn(second, nullptr));
  StartupWindow noWindow;
  ASSERT_TRUE(headless.Start(noWindow));
  ScenarioError refusal;
  ASSERT_TRUE(headless.StartReplay(file, &refusal)) << refusal.Text();
  // The actions at 0 ms are made as the replay starts, so the boxes are ticked by now, as they
  // were at the windows.
  CutOffTheMaster(headless.GetStation());
  // Covers the 8000 ms of the recording at once. The sales can match only if the replay makes each
  // action at its own time within the advance.
  headless.AdvanceClock(8'000);
  const ScenarioReplayer::Status status = headless.ReplayStatus();
  EXPECT_TRUE(status.Finished);
  EXPECT_EQ(status.Done, 14u);
  EXPECT_TRUE(status.SkippedActions.empty());
  EXPECT_EQ(Sales(headless.GetStation()), atTheWindows);
  headless.Shutdown(noWindow);
}

}  // namespace
}  // namespace vak
