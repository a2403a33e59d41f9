// The station's view on the Qt windows. The core calls it under the station
// lock, from the user-interface thread or any other thread; every call only
// records what changed and returns. What the windows show is refreshed at
// most about 20 times a second, by one timer on the user-interface thread
// that a quiet view does not run: the first change after a refresh starts
// it, and the refresh shows everything recorded until then at once.
#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <array>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "simulation/station_view.h"

class QTimer;

namespace vak {

class Asker;
class ModuleWindow;

// Monitor bytes as text: the Windows-1252 code page (0x80..0x9F through its
// table, the rest as Latin-1, control bytes as they are).
QString FromWindows1252(const std::string& bytes);

// The user's decimal separator as one byte, as the module windows write
// their fields; a separator outside ASCII falls back to the full stop.
char LocaleDecimalSeparator();

class QtStationView : public QObject, public StationView {
  Q_OBJECT
 public:
  // The time from the first change after a refresh to the next refresh.
  static constexpr int kRefreshIntervalMs = 50;

  // Messages are shown through `asker` once the queued call runs.
  explicit QtStationView(Asker& asker, QObject* parent = nullptr);
  ~QtStationView() override;

  // The window of a module, or nullptr once it is freed. User-interface
  // thread only; what waits for a missing window is dropped.
  void SetModuleWindow(int module, ModuleWindow* window);

  void ShowNozzleField(int module, int pump, int nozzle, NozzleField field,
                       uint64_t value) override;
  void SyncModuleWindow(int module, const ModuleWindowState& state) override;
  void ModulePanelChanged(int module, const ModulePanelState& panel) override;
  void OperationModeChoiceChanged(int item) override;
  void AddMonitorLine(const std::string& bytes) override;
  void ClearMonitor() override;
  void ShowMessage(const std::string& title, const std::string& text, MessageIcon icon) override;

  // True from a change until the refresh that shows it has run. Any thread.
  bool RefreshPending() const;
  // The refreshes that showed something so far. Any thread; for tests.
  int RefreshCount() const;

 signals:
  // Emitted on the user-interface thread, by a refresh.
  void PanelChanged(int module, const vak::ModulePanelState& panel);
  void ModeChoiceChanged(int item);
  void MonitorCleared();
  void MonitorLinesAdded(const QStringList& lines);

 private:
  // Every field of every nozzle of a module: [pump][nozzle - 1][field - 1].
  static constexpr int kFieldsPerModule = kPumpsPerModule * kNozzlesPerPump * 4;
  static_assert(kFieldsPerModule <= 64, "one bit a field in a 64-bit mask");

  // Starts the timer when nothing waits yet. Under pendingMutex_.
  void ScheduleRefreshLocked();
  // Shows everything recorded so far. User-interface thread.
  void Refresh();

  Asker& asker_;
  std::array<ModuleWindow*, kModuleCount> windows_{};
  QTimer* timer_ = nullptr;

  // What waits for the next refresh: the latest value of each nozzle
  // field, module window, panel and the mode choice (fixed tables, one
  // entry a key), and the monitor's lines after its last clear, in order.
  mutable std::mutex pendingMutex_;
  bool scheduled_ = false;
  int refreshes_ = 0;
  std::array<uint64_t, kModuleCount> fieldsChanged_{};  // one bit per field
  std::array<std::array<uint64_t, kFieldsPerModule>, kModuleCount> fieldValues_{};
  uint32_t windowsChanged_ = 0;  // one bit per module
  std::array<ModuleWindowState, kModuleCount> windowStates_{};
  uint32_t panelsChanged_ = 0;  // one bit per module
  std::array<ModulePanelState, kModuleCount> panelStates_{};
  bool modeChoiceChanged_ = false;
  int modeChoice_ = -1;
  bool clearPending_ = false;
  std::vector<std::string> pendingLines_;
  // The refresh's copy of the tables and lines (user-interface thread),
  // kept to reuse their storage.
  std::vector<std::string> shownLines_;
  std::array<ModuleWindowState, kModuleCount> shownWindows_{};
  std::array<ModulePanelState, kModuleCount> shownPanels_{};
  std::array<std::array<uint64_t, kFieldsPerModule>, kModuleCount> shownFieldValues_{};
};

}  // namespace vak
