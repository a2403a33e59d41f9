// The main window's frame, start-up glue and shutdown.
#include "console/qt/main_window.h"

#include <QButtonGroup>
#include <QCloseEvent>
#include <QFont>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalBlocker>
#include <iostream>

#include "app/asker.h"

#include "console/qt/module_window.h"
#include "console/qt/qt_station_view.h"
#include "console/qt/traffic_model.h"

namespace vak {

namespace {

// Tahoma where it is installed; otherwise sans-serif faces of similar width,
// so that the designed label widths still hold the texts.
const QStringList kFontFamilies = {"Tahoma", "Liberation Sans", "Arial", "Nimbus Sans"};
// In pixels rather than points, so that the text keeps its proportion to the fixed pixel layout
// whatever the screen's resolution.
constexpr int kFontPixels = 13;
const char* const kDesignedTitle = "Simulador de Bombas Quendo";

constexpr QRect kOperationModeGroup{3, 8, 647, 50};
const char* const kOperationModeItems[] = {"Autorização Automatica.", "Autorização Pelo Software.",
                                           "Autorização Por Cartão."};

constexpr int kRadioMargin = 8;

// Starts below the tallest panel layout, whose client area is 884 - 50 = 834 high. The buttons
// under it end at 955 + 25 = 980, within the full client height of 985.
constexpr QRect kMonitor{1, 840, 649, 113};
constexpr QSize kMonitorButton{135, 25};
constexpr int kMonitorButtonsY = 955;
// The first three buttons are 6 pixels apart (8 + 135 + 6 = 149); the last one ends at 650, level
// with the monitor's right edge.
constexpr int kClearButtonX = 8;
constexpr int kSaveButtonX = 149;
constexpr int kSaveCaptureButtonX = 290;
constexpr int kCloseMonitorButtonX = 515;

}  // namespace

// The window hints list the title bar's parts one by one, leaving out the maximize button, as the
// window has a fixed size. The simulator, the view and the asker are held by reference and must
// outlive the window.
MainWindow::MainWindow(Simulator& simulator, QtStationView& view, Asker& asker, QWidget* parent)
    : QMainWindow(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                              Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                              Qt::WindowCloseButtonHint),
      simulator_(simulator),
      station_(simulator.GetStation()),
      view_(view),
      asker_(asker) {
  setObjectName("FrmMain");
  QFont font;
  font.setFamilies(kFontFamilies);
  font.setPixelSize(kFontPixels);
  setFont(font);
  setWindowTitle(kDesignedTitle);

  auto* central = new QWidget(this);
  central->setObjectName("ClientArea");
  setCentralWidget(central);
  BuildOperationModeGroup(central);
  BuildPanels(central);
  BuildMonitor(central);
  BuildMenus();
  // The traffic ring fills from the start, whether its window is shown or not.
  trafficModel_ = new TrafficModel(&station_, TrafficModel::kDefaultCapacity, this);

  // Connected after the controls are built, because these handlers write to them and MemoLog is
  // itself a receiver.
  connect(&view_, &QtStationView::PanelChanged, this, &MainWindow::ApplyPanel);
  connect(&view_, &QtStationView::ModeChoiceChanged, this, &MainWindow::ApplyModeChoice);
  connect(&view_, &QtStationView::MonitorCleared, MemoLog, &QPlainTextEdit::clear);
  connect(&view_, &QtStationView::MonitorLinesAdded, this,
          [this](const QStringList& lines) { MemoLog->appendPlainText(lines.join('\n')); });

  SetWindowHeight(MainWindowHeight(0));
}

// Runs while the members still exist, so the view lets go of each module window before it is
// destroyed.
MainWindow::~MainWindow() { FreeModuleWindows(); }

void MainWindow::BuildOperationModeGroup(QWidget* central) {
  RdoGroupMsgAbastecimento = new QGroupBox("Modo de Operação", central);
  RdoGroupMsgAbastecimento->setObjectName("RdoGroupMsgAbastecimento");
  RdoGroupMsgAbastecimento->setGeometry(kOperationModeGroup);
  RdoGroupMsgAbastecimento->setStyleSheet("QGroupBox { font-weight: bold; }");
  auto* columns = new QHBoxLayout(RdoGroupMsgAbastecimento);
  // The group is only 50 high: the items sit right under its caption.
  columns->setContentsMargins(kRadioMargin, 0, kRadioMargin, 0);
  operationModes_ = new QButtonGroup(this);
  for (int item = 0; item < 3; ++item) {
    auto* radio = new QRadioButton(kOperationModeItems[item], RdoGroupMsgAbastecimento);
    radio->setStyleSheet("font-weight: normal;");
    columns->addWidget(radio, 1);
    // The button's id is the item number that ChooseMode receives and ApplyModeChoice looks up.
    operationModes_->addButton(radio, item);
  }
  connect(operationModes_, &QButtonGroup::idToggled, this, [this](int item, bool checked) {
    // Changing the choice toggles two buttons, the old one off and the new one on; only the latter
    // is a choice.
    if (checked) desk_.ChooseMode(item);
  });
}

void MainWindow::BuildMonitor(QWidget* central) {
  MemoLog = new QPlainTextEdit(central);
  MemoLog->setObjectName("MemoLog");
  MemoLog->setGeometry(kMonitor);
  MemoLog->setReadOnly(true);
  MemoLog->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);

  struct ButtonSpec {
    const char* name;
    const char* caption;
    int x;
    void (MainWindow::*handler)();
  };
  const ButtonSpec buttons[] = {
      {"BtnLimpaLog", "Limpar Dados", kClearButtonX, &MainWindow::ClearMonitorLines},
      {"BtnSalvaLog", "Salvar em Arquivo", kSaveButtonX, &MainWindow::SaveMonitorLines},
      {"BtnSalvaCaptura", "Salvar Captura...", kSaveCaptureButtonX, &MainWindow::ChooseAndSaveCapture},
      {"EdtFechaLog", "Fechar Monitor", kCloseMonitorButtonX, &MainWindow::HideMonitor},
  };
  for (const ButtonSpec& design : buttons) {
    auto* button = new QPushButton(design.caption, central);
    button->setObjectName(design.name);
    button->setGeometry(QRect(QPoint(design.x, kMonitorButtonsY), kMonitorButton));
    connect(button, &QPushButton::clicked, this, design.handler);
  }
}

int MainWindow::OperationModeItem() const {
  // The answer comes from the station under its lock, not from the radio buttons, which follow it
  // through ModeChoiceChanged.
  std::lock_guard guard(station_.Lock());
  return station_.Console.ModeChoice;
}

bool MainWindow::Start() { return simulator_.Start(*this); }

// The station's clock runs the main tick by itself; this runs one more at
// once, as tests and the windows' own checks need.
void MainWindow::MainTick() { station_.MainTick(); }

void MainWindow::ApplyModeChoice(int item) {
  // Without this, showing the station's choice would fire idToggled and send it back to the desk
  // as if the operator had made it.
  const QSignalBlocker quiet(operationModes_);
  if (QAbstractButton* radio = operationModes_->button(item)) {
    radio->setChecked(true);
  } else if (QAbstractButton* checked = operationModes_->checkedButton()) {
    // An exclusive group refuses to uncheck its checked button, so exclusivity is lifted for that
    // one step. This branch serves an item with no button, such as -1.
    operationModes_->setExclusive(false);
    checked->setChecked(false);
    operationModes_->setExclusive(true);
  }
}

int MainWindow::MainWindowHeight(int moduleCount) {
  constexpr int kPanelsPerRow = 4;
  constexpr int kHeightByRows[] = {307, 500, 692, 884};
  if (moduleCount < kMinModules || moduleCount > kMaxModules) return kHeightByRows[0];
  // Rounds up to whole rows: 4 modules give index 0 (307), 5 give index 1 (500) and 16 give index
  // 3 (884). More than 16 modules would need another entry in the table.
  return kHeightByRows[(moduleCount - 1) / kPanelsPerRow];
}

void MainWindow::ShowNoModules() { SetWindowHeight(MainWindowHeight(0)); }

void MainWindow::SetWindowHeight(int height) {
  // The designed heights count the title bar, the menu bar and the borders;
  // here the menu bar is part of the window and the rest is the system's.
  const int menu = menuBar()->sizeHint().height();
  // For a height of 307 the central widget gets 257, and the window gets that plus the menu bar's
  // actual height.
  centralWidget()->setFixedSize(kClientWidth, height - kNonClientHeight);
  setFixedSize(kClientWidth, menu + height - kNonClientHeight);
}

void MainWindow::SetTitle(const std::string& title) {
  setWindowTitle(QString::fromStdString(title));
}

void MainWindow::CreateModuleWindow(int module) {
  moduleWindows_[module] = std::make_unique<ModuleWindow>(
      station_, module, [this](int m) { return ConfirmModuleWindowClose(m); });
  // The view only borrows this pointer; moduleWindows_ owns the window.
  view_.SetModuleWindow(module, moduleWindows_[module].get());
  ApplyPanel(module, station_.PanelOf(module));  // the defaults switched it off
}

void MainWindow::FreeModuleWindows() {
  for (int m = 0; m < kModuleCount; ++m) {
    // The view's pointer is cleared before the window is deleted. Slots already empty do no harm,
    // so this may run at shutdown and again in the destructor.
    view_.SetModuleWindow(m, nullptr);
    moduleWindows_[m].reset();
  }
}

void MainWindow::CloseUnattended() {
  // Set before close(), which runs closeEvent before it returns.
  unattended_ = true;
  close();
}

void MainWindow::closeEvent(QCloseEvent* event) {
  if (!closed_) {
    // Set before the shutdown steps, so that they run only once: a further close event, even one
    // arriving while the message box below is open, skips them.
    closed_ = true;
    if (beforeShutdown_) beforeShutdown_();
    shutdownResult_ = simulator_.Shutdown(*this);
    if (aboutBox_ != nullptr) aboutBox_->hide();
    // What this run changed is lost: said where whoever started the
    // program reads it, and to the operator at the windows.
    if (!shutdownResult_.pumpDataSaved) {
      // Written before the message box, which holds up the close until it is answered.
      std::cerr << kExecutableName << ": " << shutdownResult_.message << std::endl;
      if (!unattended_) {
        asker_.ShowMessage(kExecutableName, shutdownResult_.message, MessageIcon::Error);
      }
    }
  }
  // The window closes even when the save failed; the failure stays readable in ShutdownOutcome(),
  // which is filled in before Closed is emitted.
  event->accept();
  emit Closed();
}

}  // namespace vak
