// MainWindow: the station's main window. The operation-mode choice, the 16
// module panels, the traffic monitor, the menus and the main timer; it
// carries out the windows' part of start-up and shutdown for the Simulator.
#pragma once

#include <QMainWindow>
#include <array>
#include <functional>
#include <memory>

#include "app/startup.h"

class QAction;
class QButtonGroup;
class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QPlainTextEdit;
class QPushButton;

namespace vak {

class Asker;
class QtStationView;
class SalesWindow;
class AutopilotDialog;
class TrafficModel;
class TrafficWindow;
class ModuleWindow;

class MainWindow : public QMainWindow, public StartupWindow {
  Q_OBJECT
 public:
  static constexpr int kClientWidth = 658;
  // The part of the window heights taken by the title bar, the menu bar and
  // the borders: a height of 307 shows exactly the first row of panels.
  static constexpr int kNonClientHeight = 50;
  // The whole designed client area, the traffic monitor and its buttons included.
  static constexpr int kFullClientHeight = 985;

  MainWindow(Simulator& simulator, QtStationView& view, Asker& asker, QWidget* parent = nullptr);
  ~MainWindow() override;

  // Runs the start-up; true when the simulator runs (false only when a
  // refusal's end-of-process seam returned, as in tests).
  bool Start();

  // The About box the menu shows; created by the program right after this
  // window.
  void SetAboutBox(QWidget* aboutBox) { aboutBox_ = aboutBox; }

  // Runs when the window closes, before the orderly shutdown (the control
  // API stops taking requests there).
  void SetBeforeShutdown(std::function<void()> step) { beforeShutdown_ = std::move(step); }

  // Closes the window without waiting on anyone: a failed save of the pump
  // data is told on standard error only, never in a message box (a signal
  // ended the program; nobody may be there to answer).
  void CloseUnattended();
  bool HasClosed() const { return closed_; }
  // What the shutdown did, once the window has closed.
  const ShutdownResult& ShutdownOutcome() const { return shutdownResult_; }

  // The selected operation-mode item, -1 when none is.
  int OperationModeItem() const;
  ModuleWindow* ModuleWindowAt(int module) const { return moduleWindows_[module].get(); }

  // Outer height of the window for a module count: one more row of panels
  // for every four modules.
  static int MainWindowHeight(int moduleCount);
  void SetWindowHeight(int height);

  // StartupWindow: the windows' steps of start-up and shutdown.
  void ShowNoModules() override;
  void EnablePanels(int moduleCount) override;
  void SetTitle(const std::string& title) override;
  void CreateModuleWindow(int module) override;
  void FreeModuleWindows() override;

  // Handlers, callable by tests as the controls call them.
  void PressModuleSwitch(int panelNumber);
  // "Falhas..." on a panel's context menu: the module's link faults.
  void OpenFaultsDialog(int module);
  bool ConfirmModuleWindowClose(int module);
  void RestoreDefaultsFromMenu();
  void Quit();
  void ShowAbout();
  void OpenManual();
  void ClearMonitorLines();
  void SaveMonitorLines();
  void HideMonitor();
  void ShowMonitor();
  void ShowTrafficAnalysis();
  void ShowSales();
  // "Piloto Automático...": the autopilot's dialog.
  void ShowAutopilot();
  AutopilotDialog* Autopilot() const { return autopilotDialog_; }
  void ChooseAndSaveCapture();
  void MainTick();

  // The traffic ring, filled since the window was made; the traffic
  // analysis window, made on its first showing (nullptr before).
  TrafficModel& Traffic() const { return *trafficModel_; }
  TrafficWindow* TrafficAnalysis() const { return trafficWindow_; }
  // The sales window, made on its first showing (nullptr before).
  SalesWindow* Sales() const { return salesWindow_; }
  // "Salvar Captura..." once the file is chosen: the ring as a pcap file,
  // written off the user-interface thread; a failure is shown as a message.
  void SaveCapture(const QString& path);

 signals:
  // The orderly shutdown has run; the program may end.
  void Closed();

 protected:
  void closeEvent(QCloseEvent* event) override;  // FormClose

 private:
  struct Panel {
    QGroupBox* box = nullptr;
    QComboBox* model = nullptr;
    QLabel* pumpCount = nullptr;
    QLabel* modeLetter = nullptr;
    QLabel* state = nullptr;
    QCheckBox* offLine = nullptr;
    QCheckBox* fast = nullptr;
    QPushButton* onOff = nullptr;
  };

  void BuildOperationModeGroup(QWidget* central);
  void BuildPanels(QWidget* central);
  void BuildPanel(QWidget* central, int module);
  void BuildMonitor(QWidget* central);
  void BuildMenus();
  // Everything a panel shows, as the station has it.
  void ApplyPanel(int module, const ModulePanelState& panel);
  void ApplyModeChoice(int item);

  Simulator& simulator_;
  Station& station_;
  // The operator's operations, as the panels, the menus and the mode choice
  // make them.
  OperatorDesk desk_{station_, &simulator_};
  QtStationView& view_;
  Asker& asker_;
  QWidget* aboutBox_ = nullptr;
  std::function<void()> beforeShutdown_;

  QGroupBox* RdoGroupMsgAbastecimento = nullptr;
  QButtonGroup* operationModes_ = nullptr;
  std::array<Panel, kModuleCount> panels_{};
  QPlainTextEdit* MemoLog = nullptr;
  std::array<std::unique_ptr<ModuleWindow>, kModuleCount> moduleWindows_{};
  TrafficModel* trafficModel_ = nullptr;
  TrafficWindow* trafficWindow_ = nullptr;
  SalesWindow* salesWindow_ = nullptr;
  AutopilotDialog* autopilotDialog_ = nullptr;
  bool closed_ = false;
  bool unattended_ = false;
  ShutdownResult shutdownResult_;
};

}  // namespace vak
