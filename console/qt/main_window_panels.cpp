// The 16 module panels of the main window and their switches.
#include <QCheckBox>
#include <QVariant>
#include <algorithm>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QSignalBlocker>

#include "app/asker.h"
#include "console/qt/faults_dialog.h"
#include "console/qt/main_window.h"
#include "app/startup.h"
#include "simulation/station.h"

namespace vak {

namespace {

constexpr int kPanelsPerRow = 4;
constexpr QSize kPanelSize{160, 187};
constexpr int kPanelRows[] = {70, 263, 456, 648};
constexpr int kUpperColumns[] = {1, 167, 330, 495};  // first two rows
constexpr int kLowerColumns[] = {1, 164, 330, 495};  // last two rows

const char* const kModelItems[] = {"Gilbarco", "Wayne", "Mecânica"};
const char* const kCloseWindowQuestion = "Tem certeza que deseja fechar a Janela?";

// Inside a panel.
constexpr QRect kModelChoice{66, 26, 82, 22};
constexpr int kModelChoiceShiftedX = 71;  // panels 3 and 4
constexpr QPoint kPumpCountLabel{140, 54};
constexpr QPoint kModeLetterLabel{138, 76};
constexpr QRect kStateLabel{85, 98, 72, 16};
constexpr int kStateLabelShiftedX = 76;  // panels 3 and 4
constexpr QRect kOffLineBox{13, 122, 75, 17};
constexpr QPoint kFastBox{90, 122};
constexpr int kFastBoxX[] = {90, 101, 92, 94};  // panels 1..4; the rest as panel 1
// What the panel's frame takes at its right edge: a box reaching past it is cut.
constexpr int kPanelFrameRight = 3;
constexpr QRect kOnOffButton{13, 145, 135, 35};

const char* const kRed = "color: rgb(255, 0, 0); font-weight: bold;";
const char* const kGreen = "color: rgb(0, 128, 0); font-weight: bold;";
const char* const kBoldBlack = "color: rgb(0, 0, 0); font-weight: bold;";

QString Numbered(const char* prefix, int panelNumber) {
  return prefix + QString::number(panelNumber);
}

QLabel* AddLabel(QWidget* parent, const QString& text, QPoint at, const QString& name = {}) {
  auto* label = new QLabel(text, parent);
  if (!name.isEmpty()) label->setObjectName(name);
  label->move(at);
  label->adjustSize();
  return label;
}

// A right-aligned label keeps its designed right edge; where the face in use
// is wider than the designed one, it grows to the left rather than cut the
// text.
void FitRightAligned(QLabel* label) {
  const QRect designed = label->property("designedGeometry").isValid()
                             ? label->property("designedGeometry").toRect()
                             : label->geometry();
  label->setProperty("designedGeometry", designed);
  const int width = std::max(designed.width(), label->sizeHint().width());
  label->setGeometry(designed.right() + 1 - width, designed.y(), width, designed.height());
}

// A check box at the panel's right keeps its designed place where the face
// in use lets its text end inside the panel's frame; otherwise it moves left
// just enough, and the box on its left ends before it (never narrower than
// its own text).
void FitInsidePanel(QCheckBox* box, QCheckBox* leftNeighbour) {
  const int limit = kPanelSize.width() - kPanelFrameRight;
  if (box->geometry().right() < limit) return;
  box->move(limit - box->width(), box->y());
  const QRect left = leftNeighbour->geometry();
  if (left.right() >= box->x()) {
    const int width = std::max(box->x() - left.x(), leftNeighbour->sizeHint().width());
    leftNeighbour->setGeometry(left.x(), left.y(), width, left.height());
  }
}

}  // namespace

void MainWindow::BuildPanels(QWidget* central) {
  for (int m = 0; m < kModuleCount; ++m) BuildPanel(central, m);
}

void MainWindow::BuildPanel(QWidget* central, int m) {
  const int n = m + 1;
  const int row = m / kPanelsPerRow;
  const int column = m % kPanelsPerRow;
  const int x = row < 2 ? kUpperColumns[column] : kLowerColumns[column];
  const bool shifted = n == 3 || n == 4;

  Panel& p = panels_[m];
  // Panel 2's designed caption ends in a blank.
  p.box = new QGroupBox("VAK " + QString::number(n) + " - Desabilitada" + (n == 2 ? " " : ""),
                        central);
  p.box->setObjectName(Numbered("GroupBox", n));
  p.box->setGeometry(QRect(QPoint(x, kPanelRows[row]), kPanelSize));
  p.box->setEnabled(false);

  AddLabel(p.box, "Modelo:", {13, 32});
  p.model = new QComboBox(p.box);
  p.model->setObjectName(Numbered("CmbBoxVAK", n));
  p.model->setGeometry(kModelChoice.translated(shifted ? kModelChoiceShiftedX - kModelChoice.x() : 0, 0));
  for (const char* item : kModelItems) p.model->addItem(item);
  p.model->setCurrentIndex(0);
  connect(p.model, &QComboBox::currentIndexChanged, this,
          [this, m](int item) { desk_.ChooseModel(m, item); });

  AddLabel(p.box, "Número de Bombas:", {13, 54});
  p.pumpCount = AddLabel(p.box, "0", kPumpCountLabel, Numbered("LblNumBombasVAK", n));
  p.pumpCount->setStyleSheet(kBoldBlack);
  p.pumpCount->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  p.pumpCount->adjustSize();

  AddLabel(p.box, "Modo de Operação:", {13, 76});
  p.modeLetter = AddLabel(p.box, "A", kModeLetterLabel, Numbered("LblModoOpVAK", n));
  p.modeLetter->setStyleSheet(kBoldBlack);
  p.modeLetter->adjustSize();

  AddLabel(p.box, "Estado:", {13, 98});
  p.state = new QLabel("DESLIGADO", p.box);
  p.state->setObjectName(Numbered("LblEstadoVAK", n));
  p.state->setGeometry(kStateLabel.translated(shifted ? kStateLabelShiftedX - kStateLabel.x() : 0, 0));
  p.state->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  p.state->setStyleSheet(kRed);
  FitRightAligned(p.state);

  p.offLine = new QCheckBox("Off-Line", p.box);
  p.offLine->setObjectName(Numbered("ChBoxOffVAK", n));
  p.offLine->setGeometry(kOffLineBox);
  connect(p.offLine, &QCheckBox::toggled, this,
          [this, m](bool checked) { desk_.SetOffLine(m, checked); });

  p.fast = new QCheckBox("Rápido", p.box);
  p.fast->setObjectName(Numbered("ChBoxModoRapido", n));
  p.fast->move(m < kPanelsPerRow ? kFastBoxX[m] : kFastBox.x(), kFastBox.y());
  p.fast->adjustSize();
  FitInsidePanel(p.fast, p.offLine);
  connect(p.fast, &QCheckBox::toggled, this,
          [this, m](bool checked) { desk_.SetFast(m, checked); });

  p.onOff = new QPushButton("Liga", p.box);
  p.onOff->setObjectName(Numbered("BtnLigarVAK", n));
  p.onOff->setGeometry(kOnOffButton);
  connect(p.onOff, &QPushButton::clicked, this, [this, n] { PressModuleSwitch(n); });

  p.box->setContextMenuPolicy(Qt::CustomContextMenu);
  connect(p.box, &QWidget::customContextMenuRequested, this, [this, m](const QPoint& at) {
    QMenu menu(this);
    QAction* faults = menu.addAction("Falhas...");
    faults->setObjectName(Numbered("Falhas", m + 1));
    if (menu.exec(panels_[m].box->mapToGlobal(at)) == faults) OpenFaultsDialog(m);
  });
}

void MainWindow::OpenFaultsDialog(int module) {
  FaultsDialog dialog(module, simulator_.ModuleFaultSettings(module), this);
  if (dialog.exec() != QDialog::Accepted) return;
  if (const std::optional<FaultSettings> chosen = dialog.Chosen()) {
    const Outcome outcome = desk_.SetFaults(module, *chosen);
    if (!outcome.ok()) asker_.ShowMessage(kMessageTitle, outcome.refusal().message, MessageIcon::Warning);
  } else {
    desk_.ClearFaults(module);
  }
}

void MainWindow::EnablePanels(int moduleCount) {
  SetWindowHeight(MainWindowHeight(moduleCount));
  for (int n = 1; n <= moduleCount && n <= kModuleCount; ++n) {
    panels_[n - 1].box->setEnabled(true);
    panels_[n - 1].box->setTitle("VAK " + QString::number(n));
  }
}

void MainWindow::PressModuleSwitch(int panelNumber) {
  desk_.PressModuleSwitch(panelNumber - 1);
}

bool MainWindow::ConfirmModuleWindowClose(int module) {
  if (!asker_.AskYesNo(kMessageTitle, kCloseWindowQuestion, MessageIcon::Warning)) return false;
  desk_.CloseModuleWindow(module);
  return true;
}

void MainWindow::ApplyPanel(int m, const ModulePanelState& panel) {
  if (m < 0 || m >= kModuleCount) return;
  Panel& p = panels_[m];
  const bool on = panel.SwitchedOn;
  p.onOff->setText(on ? "Desliga" : "Liga");
  p.state->setText(on ? "LIGADA" : "DESLIGADA");
  p.state->setStyleSheet(on ? kGreen : kRed);
  FitRightAligned(p.state);
  p.model->setEnabled(!on);
  // Set from the station: the controls' own signals would only echo it back.
  const QSignalBlocker quietModel(p.model), quietOffLine(p.offLine), quietFast(p.fast);
  p.model->setCurrentIndex(panel.ModelItem);
  p.offLine->setChecked(panel.OffLine);
  p.fast->setChecked(panel.Fast);
  p.pumpCount->setText(QString::fromStdString(panel.PumpCountText));
  FitRightAligned(p.pumpCount);
  p.modeLetter->setText(QString::fromStdString(panel.ModeLetter));
  p.modeLetter->adjustSize();
  // A module whose replies meet faults on purpose says so on its panel.
  if (p.box->isEnabled()) {
    p.box->setTitle("VAK " + QString::number(m + 1) + (panel.Faults ? " - Falhas" : ""));
  }
}

}  // namespace vak
