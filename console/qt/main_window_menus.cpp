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
#include "console/qt/main_window.h"
#include "simulation/station.h"
#include "console/qt/traffic_window.h"

namespace vak {

namespace {

const char* const kRestoreQuestion = "Tem certeza que deseja restaurar a configuração Padrão?";
const char* const kManualFile = "Manual_SimuladorBombasJex.htm";

}  // namespace

void TFrmMain::BuildMenus() {
  QMenuBar* bar = menuBar();
  bar->setObjectName("MainMenu1");

  struct ItemSpec {
    const char* menuObject;
    const char* menuCaption;
    const char* itemObject;
    const char* itemCaption;
    void (TFrmMain::*handler)();
  };
  const ItemSpec items[] = {
      {"Ferramentas1", "Arquivo", "Sair1", "Sair", &TFrmMain::Sair1Click},
      {"Ferramentas2", "Ferramentas", "ConfiguraesPadro1", "Restaurar Configuração Padrão",
       &TFrmMain::ConfiguraesPadro1Click},
      {"Ferramentas2", "Ferramentas", "ExibirMonitor1", "Exibir Monitor",
       &TFrmMain::ExibirMonitor1Click},
      {"Ferramentas2", "Ferramentas", "AnaliseTrafego1", "Análise de Tráfego",
       &TFrmMain::AnaliseTrafego1Click},
      {"Ajuda1", "Ajuda", "Sobre1", "Sobre", &TFrmMain::Sobre1Click},
      {"Ajuda1", "Ajuda", "ManualdoSimuladordeBombasJex1", "Manual do Simulador de Bombas Jex",
       &TFrmMain::ManualdoSimuladordeBombasJex1Click},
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

void TFrmMain::Sair1Click() {
  // The same orderly shutdown as the close box, so the run's totalizers and
  // prices reach the pump data file and the log gets its end line.
  close();
}

void TFrmMain::ConfiguraesPadro1Click() {
  if (!asker_.AskYesNo(kMessageTitle, kRestoreQuestion, MessageIcon::Warning)) return;
  desk_.RestoreDefaults();
}

void TFrmMain::Sobre1Click() {
  if (aboutBox_ == nullptr) return;
  aboutBox_->show();
  aboutBox_->raise();
  aboutBox_->activateWindow();
}

void TFrmMain::ManualdoSimuladordeBombasJex1Click() {
  // Opened by the desktop's handler for the file type; the result is not
  // examined, as a missing manual has no message.
  QDesktopServices::openUrl(
      QUrl::fromLocalFile(QFileInfo(QString::fromStdString(simulator_.WorkingPath(kManualFile)))
                              .absoluteFilePath()));
}

void TFrmMain::BtnLimpaLogClick() { station_.ClearMonitor(); }

void TFrmMain::BtnSalvaLogClick() {
  std::string error;
  if (!simulator_.SaveMonitor(&error)) {
    asker_.ShowMessage(kMessageTitle, error, MessageIcon::Warning);
  }
}

// One traffic analysis window, made on first use over the ring that has
// been filling since start-up; later uses show it again and raise it.
void TFrmMain::AnaliseTrafego1Click() {
  if (trafficWindow_ == nullptr) trafficWindow_ = new TrafficWindow(*trafficModel_, this);
  trafficWindow_->show();
  trafficWindow_->raise();
  trafficWindow_->activateWindow();
}

void TFrmMain::BtnSalvaCapturaClick() {
  const QString suggested = QString::fromStdString(simulator_.WorkingPath(
      ExportFileName("Captura", station_.Now(), TrafficExportFormat::Pcap).toStdString()));
  const QString path = AskExportFile(this, TrafficExportFormat::Pcap, suggested);
  if (!path.isEmpty()) SaveCapture(path);
}

void TFrmMain::SaveCapture(const QString& path) {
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
void TFrmMain::ExibirMonitor1Click() {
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

void TFrmMain::EdtFechaLogClick() {
  int count = 0;
  {
    std::lock_guard guard(station_.Lock());
    count = station_.ModuleCount;
  }
  SetWindowHeight(MainWindowHeight(count));
}

}  // namespace vak
