// A StationView that records every call, for tests of the core.
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <tuple>
#include <vector>

#include "simulation/station_view.h"

namespace vak::testing_support {

struct ShownMessage {
  std::string title;
  std::string text;
  MessageIcon icon;
};

// Every override locks `mutex`, so calls may come from several threads. The data is public: a test
// that reads it while calls can still arrive must hold `mutex` itself. The maps keep only the
// latest value for a key, while the vectors keep entries in the order of arrival.
class RecordingView : public StationView {
 public:
  void ShowNozzleField(int module, int pump, int nozzle, NozzleField field,
                       uint64_t value) override {
    std::lock_guard g(mutex);
    fields[{module, pump, nozzle, field}] = value;
    // Counts repeated writes of an unchanged value too, which `fields` alone can't show.
    ++fieldWrites;
  }
  void SyncModuleWindow(int module, const ModuleWindowState& state) override {
    std::lock_guard g(mutex);
    windows[module] = state;
    ++windowSyncs;
  }
  void ModulePanelChanged(int module, const ModulePanelState& panel) override {
    std::lock_guard g(mutex);
    panels[module] = panel;
  }
  void PumpChanged(int module, int pump, const PumpRecord& record) override {
    std::lock_guard g(mutex);
    // Phase and code are copied at the time of the call, so later changes to the record don't
    // alter the entry.
    pumpChanges.push_back({module, pump, record.Phase, record.ReportCode});
  }
  void TrafficFrame(const TrafficEntry& entry) override {
    std::lock_guard g(mutex);
    traffic.push_back(entry);
  }
  void AddMonitorLine(const std::string& bytes) override {
    std::lock_guard g(mutex);
    monitor.push_back(bytes);
  }
  void ClearMonitor() override {
    std::lock_guard g(mutex);
    // After this, `monitor` holds only the lines added since the last clear.
    monitor.clear();
    ++monitorClears;
  }
  void ShowMessage(const std::string& title, const std::string& text, MessageIcon icon) override {
    std::lock_guard g(mutex);
    messages.push_back({title, text, icon});
  }

  // The last value shown in a field, or -1 when it was never shown.
  long long Field(int module, int pump, int nozzle, NozzleField field) {
    // Must not be called with `mutex` already held, as std::mutex can't be locked twice by one
    // thread.
    std::lock_guard g(mutex);
    // Looked up with find, since operator[] would add a 0 for a field never shown.
    auto it = fields.find({module, pump, nozzle, field});
    return it == fields.end() ? -1 : static_cast<long long>(it->second);
  }

  std::mutex mutex;
  // Keyed by module, pump, nozzle and the NozzleField as an int.
  std::map<std::tuple<int, int, int, int>, uint64_t> fields;
  int fieldWrites = 0;
  std::map<int, ModuleWindowState> windows;
  int windowSyncs = 0;
  std::map<int, ModulePanelState> panels;
  struct PumpChange {
    int module, pump;
    char phase;
    int reportCode;
  };
  std::vector<PumpChange> pumpChanges;
  std::vector<TrafficEntry> traffic;
  std::vector<std::string> monitor;
  int monitorClears = 0;
  std::vector<ShownMessage> messages;
};

}  // namespace vak::testing_support
