// The station's view on the Qt windows. The core calls it under the station
// lock, from the user-interface thread or the exchange thread; every call
// only queues its work to the user-interface thread and returns, in order.
#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <array>
#include <mutex>
#include <string>
#include <vector>

#include "simulation/station_view.h"

namespace vak {

class Asker;
class TVAK;

// Monitor bytes as text: the Windows-1252 code page (0x80..0x9F through its
// table, the rest as Latin-1, control bytes as they are).
QString FromWindows1252(const std::string& bytes);

class QtStationView : public QObject, public StationView {
  Q_OBJECT
 public:
  // Messages are shown through `asker` once the queued call runs.
  explicit QtStationView(Asker& asker, QObject* parent = nullptr);

  // The window of a module, or nullptr once it is freed. User-interface
  // thread only; queued work for a missing window is dropped.
  void SetModuleWindow(int module, TVAK* window);

  void ShowNozzleField(int module, int pump, int nozzle, NozzleField field,
                       uint64_t value) override;
  void SyncModuleWindow(int module, const ModuleWindowState& state) override;
  void ModulePanelChanged(int module, const ModulePanelState& panel) override;
  void OperationModeChoiceChanged(int item) override;
  void AddMonitorLine(const std::string& bytes) override;
  void ClearMonitor() override;
  void ShowMessage(const std::string& title, const std::string& text, MessageIcon icon) override;

 signals:
  // Emitted on the user-interface thread.
  void PanelChanged(int module, const vak::ModulePanelState& panel);
  void ModeChoiceChanged(int item);
  void MonitorCleared();
  void MonitorLinesAdded(const QStringList& lines);

 private:
  // Hands the pending monitor lines (after a pending clear) to the monitor.
  void FlushMonitor();

  Asker& asker_;
  std::array<TVAK*, kModuleCount> windows_{};

  // Monitor lines waiting for the user-interface thread. Lines can arrive
  // many thousands a second; one queued flush takes all of them at once.
  std::mutex monitorMutex_;
  bool clearPending_ = false;
  std::vector<std::string> pendingLines_;
};

}  // namespace vak
