// The main window's menu bar and the traffic monitor's buttons.
#include <algorithm>

#include <QCheckBox>
#include <QComboBox>
#include <QDesktopServices>
#include <QFileInfo>
#include <QMenuBar>
#include <QScreen>
#include <QUrl>

#include "app/asker.h"
#include "console/qt/autopilot_dialog.h"
#include "console/qt/main_window.h"
#include "console/qt/sales_window.h"
#include "simulation/station.h"
#include "console/qt/traffic_window.h"

namespace vak {

namespace {

const char* const kRestoreQuestion = "Tem certeza que deseja restaurar a configuração Padrão?";
const char* const kManualFile = "Manual_SimuladorBombasJex.htm";

}  // namespace

void MainWindow::BuildMenus() {
  QMenuBar* bar = menuBar();
  bar->setObjectName("MainMenu1");

  struct ItemSpec {
    const char* menuObject;
    const char* menuCaption;
    const char* itemObject;
    const char* itemCaption;
    void (MainWindow::*handler)();
  };
  const ItemSpec items[] = {
      {"Ferramentas1", "Arquivo", "Sair1", "Sair", &MainWindow::Quit},
      {"Ferramentas2", "Ferramentas", "ConfiguraesPadro1", "Restaurar Configuração Padrão",
       &MainWindow::RestoreDefaultsFromMenu},
      {"Ferramentas2", "Ferramentas", "ExibirMonitor1", "Exibir Monitor",
       &MainWindow::ShowMonitor},
      {"Ferramentas2", "Ferramentas", "AnaliseTrafego1", "Análise de Tráfego",
       &MainWindow::ShowTrafficAnalysis},
      {"Ferramentas2", "Ferramentas", "Vendas1", "Vendas", &MainWindow::ShowSales},
      {"Ferramentas2", "Ferramentas", "PilotoAutomatico1", "Piloto Automático...", &MainWindow::ShowAutopilot},
      {"Ajuda1", "Ajuda", "Sobre1", "Sobre", &MainWindow::ShowAbout},
      {"Ajuda1", "Ajuda", "ManualdoSimuladordeBombasJex1", "Manual do Simulador de Bombas Jex",
       &MainWindow::OpenManual},
  };
  for (const ItemSpec& item : items) {
    QMenu* menu = bar->findChild<QMenu*>(item.menuObject);
    if (menu == nullptr) {
      menu = bar->addMenu(item.menuCaption);
      menu->setObjectName(item.menuObject);
    }
    QAction* action = menu->addAction(item.itemCaption);
    action->setObjectName(item.itemObject);
    connect(action, &QAction::triggered, this, item.handler);
  }
}

void MainWindow::Quit() {
  // The same orderly shutdown as the close box, so the run's totalizers and
  // prices reach the pump data file and the log gets its end line.
  close();
}

void MainWindow::RestoreDefaultsFromMenu() {
  if (!asker_.AskYesNo(kMessageTitle, kRestoreQuestion, MessageIcon::Warning)) return;
  desk_.RestoreDefaults();
}

void MainWindow::ShowAbout() {
  if (aboutBox_ == nullptr) return;
  aboutBox_->show();
  aboutBox_->raise();
  aboutBox_->activateWindow();
}

void MainWindow::OpenManual() {
  // Opened by the desktop's handler for the file type; the result is not
  // examined, as a missing manual has no message.
  QDesktopServices::openUrl(
      QUrl::fromLocalFile(QFileInfo(QString::fromStdString(simulator_.WorkingPath(kManualFile)))
                              .absoluteFilePath()));
}

void MainWindow::ClearMonitorLines() { station_.ClearMonitor(); }

void MainWindow::SaveMonitorLines() {
  std::string error;
  if (!simulator_.SaveMonitor(&error)) {
    asker_.ShowMessage(kMessageTitle, error, MessageIcon::Warning);
  }
}

// One traffic analysis window, made on first use over the ring that has
// been filling since start-up; later uses show it again and raise it.
void MainWindow::ShowTrafficAnalysis() {
  if (trafficWindow_ == nullptr) trafficWindow_ = new TrafficWindow(*trafficModel_, this);
  trafficWindow_->show();
  trafficWindow_->raise();
  trafficWindow_->activateWindow();
}

// One sales window, made on first use over the ledger the station has kept
// since start-up; later uses show it again and raise it.
void MainWindow::ShowSales() {
  if (salesWindow_ == nullptr) salesWindow_ = new SalesWindow(station_, this);
  salesWindow_->show();
  salesWindow_->raise();
  salesWindow_->activateWindow();
}

// One autopilot dialog, made on first use; later uses show it again.
void MainWindow::ShowAutopilot() {
  if (autopilotDialog_ == nullptr) autopilotDialog_ = new AutopilotDialog(simulator_, this);
  autopilotDialog_->show();
  autopilotDialog_->raise();
  autopilotDialog_->activateWindow();
}

void MainWindow::ChooseAndSaveCapture() {
  const QString suggested = QString::fromStdString(simulator_.WorkingPath(
      ExportFileName("Captura", station_.Now(), TrafficExportFormat::Pcap).toStdString()));
  const QString path = AskExportFile(this, TrafficExportFormat::Pcap, suggested);
  if (!path.isEmpty()) SaveCapture(path);
}

void MainWindow::SaveCapture(const QString& path) {
  trafficModel_->Flush();
  trafficModel_->Export(trafficModel_->SnapshotAll(), path, TrafficExportFormat::Pcap, this,
                        [this](const QString& error) {
                          if (!error.isEmpty()) {
                            asker_.ShowMessage(kMessageTitle, error.toStdString(), MessageIcon::Warning);
                          }
                        });
}

// The monitor lies below the panels, outside every height the module count
// gives; this shows the whole window, monitor included, until "Fechar
// Monitor" sets the height from the module count again.
void MainWindow::ShowMonitor() {
  SetWindowHeight(kFullClientHeight + kNonClientHeight);
  // Grown downwards, the window may pass the bottom of the screen: move it
  // up so that the monitor and its buttons can be seen.
  if (QScreen* display = screen()) {
    const QRect available = display->availableGeometry();
    const QRect frame = frameGeometry();
    if (frame.bottom() > available.bottom()) {
      move(x(), std::max(available.top(), available.bottom() - frame.height() + 1));
    }
  }
}

void MainWindow::HideMonitor() {
  int count = 0;
  {
    std::lock_guard guard(station_.Lock());
    count = station_.ModuleCount;
  }
  SetWindowHeight(MainWindowHeight(count));
}

}  // namespace vak
