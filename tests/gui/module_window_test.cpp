// The module window: its layout by pump count, its fields as the station
// shows them, and the operator's buttons reaching the station.
#include "console/qt/module_window.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QGroupBox>
#include <QLineEdit>
#include <QLocale>
#include <QPushButton>
#include <QTimer>
#include <memory>

#include "app/script_asker.h"
#include "console/qt/qt_station_view.h"
#include "simulation/scheduler.h"
#include "simulation/station.h"
#include "gui/view_refresh.h"

namespace vak {
namespace {

using testing_support::ScriptAsker;

[[maybe_unused]] void PrintTo(const QString& s, std::ostream* os) { *os << s.toStdString(); }

// Members are destroyed in reverse order of declaration, so the window goes first, then the
// station it refers to, then the view, then the asker. A new member that refers to another belongs
// below it.
class ModuleWindowTest : public testing::Test {
 protected:
  // The default locale belongs to the whole process. It is set before the window exists, so even
  // the first values are formatted with a decimal comma, and TearDown puts the C locale back for
  // later tests.
  void SetUp() override {
    QLocale::setDefault(QLocale(QLocale::Portuguese, QLocale::Brazil));
    window = Create(kModule);
  }
  // The view was given a raw pointer, so it is cleared here, while the window is still alive; the
  // fixture destroys the window only afterwards.
  void TearDown() override {
    view.SetModuleWindow(kModule, nullptr);
    QLocale::setDefault(QLocale::c());
  }
  // The close callback captures the fixture and reads closeAllowed at each call, so a test can
  // change the answer after creation. The window is registered before ShowQueued so that the
  // refresh reaches it.
  std::unique_ptr<ModuleWindow> Create(int module) {
    auto w = std::make_unique<ModuleWindow>(station, module, [this](int) { return closeAllowed; });
    view.SetModuleWindow(module, w.get());
    ShowQueued();
    return w;
  }
  template <class T>
  T* Child(const char* name) {
    // A missing name records a failure with that name and gives null; ASSERT_NE cannot be used in
    // a function that returns a value.
    T* child = window->findChild<T*>(name);
    EXPECT_NE(child, nullptr) << name;
    return child;
  }
  QString Text(const char* name) { return Child<QLineEdit>(name)->text(); }
  // Runs the queued work and the refresh that shows it on the window.
  void ShowQueued() { EXPECT_TRUE(testing_support::ShowQueued(view)); }

  static constexpr int kModule = 5;
  ScriptAsker asker;
  QtStationView view{asker};
  Station station{view};
  bool closeAllowed = true;
  std::unique_ptr<ModuleWindow> window;
};

// The height includes the window frame, and each further pump adds 206 to it: 240, 446, 652, 858.
struct LayoutCase {
  int pumps;
  int height;
  const char* captions[kPumpsPerModule];
};

const LayoutCase kLayouts[] = {
    {1, 240, {"Bomba 1", "Bomba 2 - DESABILITADA", "Bomba 3 - DESABILITADA", "Bomba 4 - DESABILITADA"}},
    {2, 446, {"Bomba 1", "Bomba 2", "Bomba 3 - DESABILITADA", "Bomba 4 - DESABILITADA"}},
    {3, 652, {"Bomba 1", "Bomba 2", "Bomba 3", "Bomba 4 - DESABILITADA"}},
    {4, 858, {"Bomba 1", "Bomba 2", "Bomba 3", "Bomba 4"}},
};

TEST_F(ModuleWindowTest, LayoutByPumpCountAndBack) {
  // Each count from a window laid out for another one, ending at 4 again.
  for (const LayoutCase& c : kLayouts) {
    SCOPED_TRACE(c.pumps);
    // The detour makes each layout a real change: 1, 2 and 3 pumps shrink from 4, while 4 grows
    // from 2, so boxes 3 and 4 must be enabled and lose their suffix again.
    station.LayoutPumps(kModule, c.pumps == 4 ? 2 : 4);
    station.LayoutPumps(kModule, c.pumps);
    ShowQueued();
    EXPECT_EQ(window->height() + ModuleWindow::kFrameHeight, c.height);
    EXPECT_EQ(window->width(), 274);
    for (int j = 1; j <= kPumpsPerModule; ++j) {
      auto* box = Child<QGroupBox>(("BoxBomba" + std::to_string(j)).c_str());
      EXPECT_EQ(box->title(), c.captions[j - 1]);
      EXPECT_EQ(box->isEnabled(), j <= c.pumps);
    }
  }
}

TEST_F(ModuleWindowTest, CreatedHiddenPlacedByModuleAndSwitchedOffCaption) {
  EXPECT_FALSE(window->isVisible());
  EXPECT_EQ(window->windowTitle(), "VAK - DESLIGADA");
  // Windows stand four to a row, 300 apart across and 250 down: module 5 is column 1, row 1, and
  // module 15 is column 3, row 3.
  EXPECT_EQ(window->pos(), QPoint(300, 250));
  auto last = std::make_unique<ModuleWindow>(station, 15);
  EXPECT_EQ(last->pos(), QPoint(900, 750));
  auto first = std::make_unique<ModuleWindow>(station, 0);
  EXPECT_EQ(first->pos(), QPoint(0, 0));
  EXPECT_EQ(Child<QGroupBox>("BoxBomba2")->geometry(), QRect(9, 214, 257, 200));
  EXPECT_EQ(Child<QLineEdit>("EdtTotBo4Bi4")->geometry(), QRect(156, 125, 60, 21));
  EXPECT_EQ(Child<QPushButton>("BtnLeClienteBo3")->geometry(), QRect(187, 175, 65, 20));
  EXPECT_FALSE(Child<QPushButton>("BtnLeFrentistaBo1")->isEnabled());
}

TEST_F(ModuleWindowTest, FieldsFormattedInTheUsersLocale) {
  {
    std::lock_guard guard(station.Lock());
    NozzleRecord& n = station.Modules[kModule].Pumps[1].Nozzles[2];
    n.PricePerLitre = 4599;
    n.Totalizer = 5;
    n.Amount = 5610780;
    n.Volume = 9999999;
  }
  // The pump counts from 0 here and the nozzle from 1, so Pumps[1].Nozzles[2] is refreshed as (1,
  // 3) and read from the fields ending in Bo2Bi3.
  station.RefreshNozzle(kModule, 1, 3);
  ShowQueued();
  EXPECT_EQ(Text("EdtPplBo2Bi3"), "4,599");
  // Two decimals, with the half rounded up: 5 thousandths show as 0,01.
  EXPECT_EQ(Text("EdtTotBo2Bi3"), "0,01");
  EXPECT_EQ(Text("EdtValorBo2Bi3"), "5,61");
  // No thousands separator is shown, although the locale has one.
  EXPECT_EQ(Text("EdtVolumeBo2Bi3"), "10000,000");
  EXPECT_EQ(Text("EdtPplBo1Bi1"), "1,000");  // laid out at creation

  station.Modules[kModule].Model = ModelMecanica;
  station.RefreshNozzle(kModule, 1, 3);
  ShowQueued();
  // The stored price is still 4599; the change of model alone makes the field show zero.
  EXPECT_EQ(Text("EdtPplBo2Bi3"), "0,000");
}

TEST_F(ModuleWindowTest, NozzleButtonLiftsAndTimerDispenses) {
  TimeSource time{LocalTime{}};
  Scheduler ticks{station, time};
  station.Modules[kModule].SwitchedOn = 1;
  station.Modules[kModule].OperationMode = ModeAutomatic;
  Child<QPushButton>("BtnLigaBo3Bi2")->click();
  ShowQueued();
  EXPECT_EQ(Child<QPushButton>("BtnLigaBo3Bi2")->text(), "Desl");
  // A lifted nozzle locks the others of its own pump only; pump 2 stays usable.
  EXPECT_FALSE(Child<QPushButton>("BtnLigaBo3Bi1")->isEnabled());
  EXPECT_TRUE(Child<QPushButton>("BtnLigaBo2Bi1")->isEnabled());
  EXPECT_TRUE(station.PumpTimerRunning[kModule][2]);
  EXPECT_FALSE(station.PumpTimerRunning[kModule][0]);
  EXPECT_EQ(ticks.NextDue(), 100);

  // One fill step as the pump timer gives it, 100 ms after the lift.
  station.Modules[kModule].Pumps[2].Phase = PhaseDispensing;
  // Time stops exactly at the due moment, so one step of 0,122 runs; a second would show 0,244.
  ticks.AdvanceTo(100);
  ShowQueued();
  EXPECT_EQ(Text("EdtVolumeBo3Bi2"), "0,122");

  Child<QPushButton>("BtnLigaBo3Bi2")->click();
  ShowQueued();
  EXPECT_EQ(Child<QPushButton>("BtnLigaBo3Bi2")->text(), "Liga");
  EXPECT_TRUE(Child<QPushButton>("BtnLigaBo3Bi1")->isEnabled());
  EXPECT_FALSE(station.PumpTimerRunning[kModule][2]);
  // Hanging up leaves nothing scheduled, so the pump timer was the only work due.
  EXPECT_EQ(ticks.NextDue(), kNever);
}

TEST_F(ModuleWindowTest, TagFieldsTakeSixteenLettersOrDigitsAsTyped) {
  station.EnableTagEntry(kModule);
  ShowQueued();
  QLineEdit* attendant = Child<QLineEdit>("MEdtTagFrentista2");
  EXPECT_TRUE(attendant->isEnabled());
  EXPECT_EQ(attendant->displayText(), "3B5D7F9A2C4E6081");
  EXPECT_EQ(Child<QLineEdit>("MEdtTagCliente2")->displayText().trimmed(), "");

  // The mask admits letters and digits only, sixteen at most, blanks for
  // the positions left empty.
  attendant->setText("ab-cd");
  EXPECT_EQ(attendant->displayText(), "abcd            ");
  attendant->setText("0123456789ABCDEF99");
  EXPECT_EQ(attendant->displayText(), "0123456789ABCDEF");

  // An accepted tag stays as typed; a refused one gives way to the default,
  // every time it is refused.
  station.Modules[kModule].OperationMode = ModeCard;
  attendant->setText("0123456789ABCDEF");
  // QPushButton ignores click() while disabled, so the test enables the button before every press.
  Child<QPushButton>("BtnLeFrentistaBo2")->setEnabled(true);
  Child<QPushButton>("BtnLeFrentistaBo2")->click();
  ShowQueued();
  EXPECT_EQ(attendant->displayText(), "0123456789ABCDEF");
  // The station keeps the tag in lower case while the field keeps the capitals typed.
  EXPECT_STREQ(station.Modules[kModule].Pumps[1].AttendantTag, "0123456789abcdef");
  // The second refusal restores the same default as the first, so this fails if the field is
  // rewritten only when the default changes.
  for (int attempt = 0; attempt < 2; ++attempt) {
    attendant->setText("ab");
    Child<QPushButton>("BtnLeFrentistaBo2")->setEnabled(true);
    Child<QPushButton>("BtnLeFrentistaBo2")->click();
    ShowQueued();
    EXPECT_EQ(attendant->displayText(), "3B5D7F9A2C4E6081");
  }
  // One dialog for each refusal, and none for the accepted tag.
  ASSERT_EQ(asker.dialogs.size(), 2u);
  EXPECT_EQ(asker.dialogs[0].text, "Tag Invalida! A Tag deve conter 16 caracteres!");
  EXPECT_EQ(asker.dialogs[0].title, "Simulador de Bombas");
}

TEST_F(ModuleWindowTest, CloseAsksAndStaysOpenOnNo) {
  window->show();
  closeAllowed = false;
  // close() returns false when the window refuses the close event.
  EXPECT_FALSE(window->close());
  EXPECT_TRUE(window->isVisible());
  closeAllowed = true;
  EXPECT_TRUE(window->close());
  EXPECT_FALSE(window->isVisible());
}

}  // namespace
}  // namespace vak
