// Texts that must show whole in the face in use: every panel's "Rápido" and
// "Off-Line" boxes inside the panel, and the module-count dialog at least as
// wide as its title on the title bar, measured with the widgets' own fonts.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QFontMetrics>
#include <QGroupBox>
#include <QInputDialog>
#include <QStyle>
#include <QTimer>
#include <memory>

#include "console/qt/main_window.h"
#include "console/qt/qt_asker.h"
#include "app/script_asker.h"
#include "console/qt/qt_station_view.h"
#include "support/ready_seams.h"
#include "support/temp_folder.h"

namespace vak {
namespace {

using testing_support::ScriptAsker;
using testing_support::TempFolder;
using testing_support::WriteBytes;

StartupSeams Seams(TempFolder& folder, Asker* asker) {
  StartupSeams seams = testing_support::ReadySeams(folder);
  seams.asker = asker;
  seams.endProcess = [] {};
  seams.manualClock = true;
  return seams;
}

// The width a check box needs for its indicator and its whole text.
int NeededWidth(const QCheckBox* box) {
  const QStyle* style = box->style();
  return style->pixelMetric(QStyle::PM_IndicatorWidth, nullptr, box) +
         style->pixelMetric(QStyle::PM_CheckBoxLabelSpacing, nullptr, box) +
         QFontMetrics(box->font()).horizontalAdvance(box->text());
}

TEST(FitsText, PanelCheckBoxesShowTheirWholeTextInsideThePanel) {
  TempFolder folder;
  ScriptAsker asker;
  QtStationView view{asker};
  Simulator simulator(view, Seams(folder, &asker));
  MainWindow window(simulator, view, asker);
  for (int n = 1; n <= kModuleCount; ++n) {
    SCOPED_TRACE(n);
    auto* panel = window.findChild<QGroupBox*>("GroupBox" + QString::number(n));
    auto* fast = window.findChild<QCheckBox*>("ChBoxModoRapido" + QString::number(n));
    auto* offLine = window.findChild<QCheckBox*>("ChBoxOffVAK" + QString::number(n));
    ASSERT_NE(panel, nullptr);
    ASSERT_NE(fast, nullptr);
    ASSERT_NE(offLine, nullptr);
    EXPECT_EQ(fast->text(), QString::fromUtf8("Rápido"));
    EXPECT_EQ(offLine->text(), "Off-Line");
    // The frame of the panel is drawn over its outermost pixels.
    const int inside = panel->width() - 2;
    for (const QCheckBox* box : {fast, offLine}) {
      SCOPED_TRACE(box->objectName().toStdString());
      EXPECT_GE(box->width(), NeededWidth(box));
      EXPECT_LE(box->x() + NeededWidth(box), inside);
    }
    // Side by side, the boxes do not overlap.
    EXPECT_LE(offLine->x() + NeededWidth(offLine), fast->x());
    EXPECT_EQ(fast->y(), 122);
  }
}

// The start-up question through the real dialog: its texts as they were,
// and wide enough for its title.
TEST(FitsText, ModuleCountDialogIsAsWideAsItsTitle) {
  TempFolder folder;
  QtAsker asker;
  QtStationView view{asker};
  Simulator simulator(view, Seams(folder, &asker));
  MainWindow window(simulator, view, asker);

  QString title, label, prefilled;
  int width = 0, titleNeeds = 0, layoutNeeds = 0;
  bool seen = false;
  std::function<void()> answer = [&] {
    auto* dialog = qobject_cast<QInputDialog*>(QApplication::activeModalWidget());
    if (dialog == nullptr) {
      QTimer::singleShot(10, answer);
      return;
    }
    seen = true;
    title = dialog->windowTitle();
    label = dialog->labelText();
    prefilled = dialog->textValue();
    width = dialog->width();
    QFont bold = dialog->font();
    bold.setBold(true);
    titleNeeds = QFontMetrics(bold).horizontalAdvance(title);
    layoutNeeds = dialog->minimumSizeHint().width();
    dialog->setTextValue("4");
    dialog->accept();
  };
  QTimer::singleShot(0, answer);
  ASSERT_TRUE(window.Start());
  ASSERT_TRUE(seen);
  EXPECT_EQ(title, QString::fromUtf8("Configura Número de VAKs"));
  EXPECT_EQ(label, QString::fromUtf8("Insira o Número de VAKs.\nO Número deve ser entre 1 e 16"));
  EXPECT_EQ(prefilled, "0");
  // The title, the window menu's icon and three buttons beside it.
  EXPECT_GE(width, titleNeeds + kTitleBarControlsWidth);
  EXPECT_GE(width, layoutNeeds);
  std::lock_guard guard(simulator.GetStation().Lock());
  EXPECT_EQ(simulator.GetStation().ModuleCount, 4);
  window.close();
}

}  // namespace
}  // namespace vak
