// The operator console's state, shared by every front end: what the module
// windows and the main window's panels show beside the forecourt's records,
// the operation-mode choice and the traffic monitor's lines. The windows
// show it; the control API and the scenario replayer read the same choices
// through the operator desk.
//
// Plain data with a few named writes, which the station calls when the
// forecourt changes; telling the listeners stays with the station.
#pragma once

#include <array>
#include <string>
#include <vector>

#include "simulation/station_model.h"
#include "simulation/station_view.h"

namespace vak {

// What a module's panel on the main window holds beside the module's own
// records: the model chosen and the two labels.
struct PanelChoices {
  int ModelItem = kModelItemGilbarco;
  std::string PumpCountText = "0";
  std::string ModeLetter = "A";
  bool Faults = false;  // link faults are set for the module
};

struct ConsoleState {
  // Each module window's controls. A pump's TimerRunning is not kept here:
  // the timer is the forecourt's, and the station fills it in when it shows
  // the window.
  std::array<ModuleWindowState, kModuleCount> Windows{};
  std::array<PanelChoices, kModuleCount> Panels{};
  int ModeChoice = kModeItemNone;  // the main window's operation-mode choice
  std::vector<std::string> MemoLog;  // the traffic monitor's lines

  // The module windows.
  void ShowWindow(int module, bool visible);
  void SetCaption(int module, std::string caption);
  void LayOutPumps(int module, int pumps);
  // A nozzle lifted: its button shows it up and the pump's other buttons
  // are disabled; the "Ler" buttons are enabled when `readTags` (card mode).
  void ShowNozzleLifted(int module, int pump, int nozzle, bool readTags);
  // A nozzle hung up: its button shows it down, the pump's other buttons are
  // enabled again and the "Ler" buttons disabled.
  void ShowNozzleHungUp(int module, int pump, int nozzle);
  // Every nozzle of the pump on its hook, every button enabled, no "Ler".
  void ShowPumpAtRest(int module, int pump);
  // The text a tag field is given after its "Ler" button was pressed.
  void SetAttendantTagText(int module, int pump, std::string text);
  void SetCustomerTagText(int module, int pump, std::string text);
  // The tag fields of the pumps the window was created with: enabled with
  // the default attendant tag, or disabled and emptied with their "Ler"
  // buttons.
  void EnableTagEntry(int module, const std::string& attendantTag);
  void DisableTagEntry(int module);

  // The main window's panels.
  void SetPanelLabels(int module, std::string pumpCountText, std::string modeLetter);
  void SetPumpCountLabel(int module, std::string pumpCountText);
  void SetModelItem(int module, int modelItem);
  void SetFaultsFlag(int module, bool faults);
  // Whether the mode choice changed.
  bool SetModeChoice(int item);

  // The traffic monitor.
  void AddMonitorLine(const std::string& bytes);
  void ClearMonitor();
  bool MonitorOverLimit(size_t limit) const { return MemoLog.size() > limit; }
};

}  // namespace vak
