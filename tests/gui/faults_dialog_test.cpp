// The "Falhas..." dialog of a module's panel: what it sets, what it refuses,
// and the panel saying the module's replies meet faults.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDialogButtonBox>
#include <QDoubleSpinBox>
#include <QGroupBox>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTimer>

#include "console/qt/faults_dialog.h"
#include "console/qt/main_window.h"
#include "app/script_asker.h"
#include "console/qt/qt_station_view.h"
#include "support/ready_seams.h"
#include "support/temp_folder.h"
#include "view_refresh.h"

namespace vak {
namespace {

using testing_support::ScriptAsker;
using testing_support::TempFolder;
using testing_support::WriteBytes;

// A missing name is recorded as a failure with that name, but the test goes on and gets null back.
template <typename Widget>
Widget* Child(QWidget& parent, const char* name) {
  auto* widget = parent.findChild<Widget*>(name);
  EXPECT_NE(widget, nullptr) << name;
  return widget;
}

// Three dialogs are needed because each one ends once accepted: a bare accept(), the OK button,
// and the clear button.
TEST(FaultsDialog, OkSetsEveryFieldAndClearingChoosesNone) {
  FaultSettings current;
  current.Seed = 9;
  current.Drop = 0.5;
  // The module index counts from zero while the title counts from one, so 2 shows as "VAK 3".
  FaultsDialog dialog(2, current);
  EXPECT_EQ(dialog.windowTitle(), "Falhas - VAK 3");
  EXPECT_EQ(Child<QLineEdit>(dialog, "EdtSemente")->text(), "9");
  EXPECT_DOUBLE_EQ(Child<QDoubleSpinBox>(dialog, "SpnDescartar")->value(), 0.5);

  Child<QLineEdit>(dialog, "EdtSemente")->setText("42");
  Child<QDoubleSpinBox>(dialog, "SpnLrcErrado")->setValue(0.25);
  Child<QSpinBox>(dialog, "SpnAtrasoMin")->setValue(50);
  Child<QSpinBox>(dialog, "SpnAtrasoMax")->setValue(400);
  Child<QSpinBox>(dialog, "SpnSilencio")->setValue(3);
  QMetaObject::invokeMethod(&dialog, "accept");  // not the OK path: nothing chosen
  EXPECT_FALSE(dialog.Chosen().has_value());

  FaultsDialog again(2, current);
  Child<QLineEdit>(again, "EdtSemente")->setText("42");
  Child<QDoubleSpinBox>(again, "SpnLrcErrado")->setValue(0.25);
  Child<QSpinBox>(again, "SpnAtrasoMin")->setValue(50);
  Child<QSpinBox>(again, "SpnAtrasoMax")->setValue(400);
  Child<QSpinBox>(again, "SpnSilencio")->setValue(3);
  // Clicking the real button runs the path that reads the fields into Chosen(), which the bare
  // accept() above skips.
  auto* ok = again.findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok);
  ok->click();
  ASSERT_TRUE(again.Chosen().has_value());
  // Starting from the old settings keeps Drop at 0.5, so the comparison also shows that a field
  // nobody edited comes through unchanged.
  FaultSettings expected = current;
  expected.Seed = 42;
  expected.BadLrc = 0.25;
  expected.DelayMinMs = 50;
  expected.DelayMaxMs = 400;
  expected.SilentSeconds = 3;
  EXPECT_EQ(*again.Chosen(), expected);
  EXPECT_EQ(again.result(), QDialog::Accepted);

  // Clearing ends as Accepted too, but with no value. A caller has to look at both: Accepted with
  // a value sets faults, Accepted without one removes them.
  FaultsDialog clear(2, current);
  Child<QPushButton>(clear, "BtnLimparFalhas")->click();
  EXPECT_EQ(clear.result(), QDialog::Accepted);
  EXPECT_FALSE(clear.Chosen().has_value());
}

TEST(FaultsDialog, ReversedDelayIsRefusedAndTheDialogStays) {
  FaultsDialog dialog(0, std::nullopt);
  Child<QSpinBox>(dialog, "SpnAtrasoMin")->setValue(400);
  Child<QSpinBox>(dialog, "SpnAtrasoMax")->setValue(50);
  // The warning box is closed as soon as it shows.
  QTimer::singleShot(0, [] {
    // Runs inside the warning box's own event loop. The click below does not return until that box
    // closes, so the timer has to be armed first.
    if (QWidget* box = QApplication::activeModalWidget()) box->close();
  });
  dialog.findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
  EXPECT_FALSE(dialog.Chosen().has_value());
  EXPECT_NE(dialog.result(), QDialog::Accepted);
}

TEST(FaultsDialog, PanelSaysWhenTheModuleHasFaults) {
  TempFolder folder;
  ScriptAsker asker;
  QtStationView view{asker};
  StartupSeams seams = testing_support::ReadySeams(folder);
  seams.asker = &asker;
  seams.endProcess = [] {};
  seams.manualClock = true;
  seams.moduleCount = 2;
  Simulator simulator(view, seams);
  MainWindow window(simulator, view, asker);
  ASSERT_TRUE(simulator.Start(window));
  // Widget names count from one and SetModuleFaults from zero, so "GroupBox2" and index 1 are the
  // same module.
  auto* panel = Child<QGroupBox>(window, "GroupBox2");
  EXPECT_EQ(panel->title(), "VAK 2");
  FaultSettings f;
  f.Drop = 0.1;
  ASSERT_TRUE(simulator.SetModuleFaults(1, f, nullptr));
  // The new title appears once the queued view work has run, so each change of faults is followed
  // by ShowQueued before the title is read.
  ASSERT_TRUE(testing_support::ShowQueued(view));
  EXPECT_EQ(panel->title(), "VAK 2 - Falhas");
  simulator.ClearModuleFaults(1);
  ASSERT_TRUE(testing_support::ShowQueued(view));
  EXPECT_EQ(panel->title(), "VAK 2");
  simulator.Shutdown(window);
}

}  // namespace
}  // namespace vak
