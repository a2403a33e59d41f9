/*
 * Records what the windows show by writing straight into the Windows and Panels arrays. Modules
 * and pumps are indexes from 0 and are not checked, so the caller must pass ones the arrays hold;
 * nozzles are numbered from 1. Nozzle events change one pump's buttons, while tag entry works on a
 * module's rows together. There is no locking here.
 */
#include "simulation/console_state.h"

#include <algorithm>
#include <utility>

namespace vak {
namespace {

// The pumps whose tag rows the window handles: those it was created with.
int TagRows(const ModuleWindowState& window) {
  // The clamp keeps the row loops inside the pump array; a count of 0 or less means no rows.
  return std::clamp(window.InitialPumpCount, 0, kPumpsPerModule);
}

}  // namespace

void ConsoleState::ShowWindow(int module, bool visible) { Windows[module].Visible = visible; }

void ConsoleState::SetCaption(int module, std::string caption) {
  Windows[module].Caption = std::move(caption);
}

void ConsoleState::LayOutPumps(int module, int pumps) { Windows[module].LaidOutPumps = pumps; }

void ConsoleState::ShowNozzleLifted(int module, int pump, int nozzle, bool readTags) {
  PumpControls& controls = Windows[module].Pumps[pump];
  for (int k = 0; k < kNozzlesPerPump; ++k) {
    // Nozzle 2 is button 1; its enabled state is left as it was, and only the others are disabled.
    if (k == nozzle - 1) {
      controls.NozzleUp[k] = true;
    } else {
      controls.NozzleEnabled[k] = false;
    }
  }
  // Without readTags the two buttons keep their state; they are not switched off here.
  if (readTags) {
    controls.ReadAttendantEnabled = true;
    controls.ReadCustomerEnabled = true;
  }
}

// Needs the nozzle number given at the lift: with another one, the lifted nozzle's button would
// stay shown as up.
void ConsoleState::ShowNozzleHungUp(int module, int pump, int nozzle) {
  PumpControls& controls = Windows[module].Pumps[pump];
  for (int k = 0; k < kNozzlesPerPump; ++k) {
    if (k == nozzle - 1) {
      controls.NozzleUp[k] = false;
    } else {
      controls.NozzleEnabled[k] = true;
    }
  }
  controls.ReadAttendantEnabled = false;
  controls.ReadCustomerEnabled = false;
}

void ConsoleState::ShowPumpAtRest(int module, int pump) {
  PumpControls& controls = Windows[module].Pumps[pump];
  controls.NozzleUp.fill(false);
  controls.NozzleEnabled.fill(true);
  controls.ReadAttendantEnabled = false;
  controls.ReadCustomerEnabled = false;
}

void ConsoleState::SetAttendantTagText(int module, int pump, std::string text) {
  PumpControls& controls = Windows[module].Pumps[pump];
  controls.AttendantText = std::move(text);
  // Counts writes, not changes: setting the same text twice adds 2.
  ++controls.AttendantTextSets;
}

void ConsoleState::SetCustomerTagText(int module, int pump, std::string text) {
  PumpControls& controls = Windows[module].Pumps[pump];
  controls.CustomerText = std::move(text);
  ++controls.CustomerTextSets;
}

// Rows past the initial pump count stay as they are, whatever LayOutPumps was given: an initial
// count of 2 changes rows 0 and 1 only.
void ConsoleState::EnableTagEntry(int module, const std::string& attendantTag) {
  ModuleWindowState& window = Windows[module];
  // The "Ler" buttons are left alone: only a lift in card mode enables them.
  for (int p = 0; p < TagRows(window); ++p) {
    window.Pumps[p].TagFieldsEnabled = true;
    window.Pumps[p].AttendantText = attendantTag;
    window.Pumps[p].CustomerText.clear();
    ++window.Pumps[p].AttendantTextSets;
    ++window.Pumps[p].CustomerTextSets;
  }
}

void ConsoleState::DisableTagEntry(int module) {
  ModuleWindowState& window = Windows[module];
  for (int p = 0; p < TagRows(window); ++p) {
    PumpControls& controls = window.Pumps[p];
    controls.TagFieldsEnabled = false;
    controls.AttendantText.clear();
    controls.CustomerText.clear();
    ++controls.AttendantTextSets;
    ++controls.CustomerTextSets;
    // A later EnableTagEntry does not bring these back; the next lift with readTags does.
    controls.ReadAttendantEnabled = false;
    controls.ReadCustomerEnabled = false;
  }
}

void ConsoleState::SetPanelLabels(int module, std::string pumpCountText, std::string modeLetter) {
  Panels[module].PumpCountText = std::move(pumpCountText);
  Panels[module].ModeLetter = std::move(modeLetter);
}

void ConsoleState::SetPumpCountLabel(int module, std::string pumpCountText) {
  Panels[module].PumpCountText = std::move(pumpCountText);
}

void ConsoleState::SetModelItem(int module, int modelItem) { Panels[module].ModelItem = modelItem; }

void ConsoleState::SetFaultsFlag(int module, bool faults) { Panels[module].Faults = faults; }

bool ConsoleState::SetModeChoice(int item) {
  // Compared before the write, since afterwards the two would be equal.
  const bool changed = ModeChoice != item;
  ModeChoice = item;
  return changed;
}

// Nothing here limits the log; Station::MainTick checks its size and calls for a clear once it is
// over the limit.
void ConsoleState::AddMonitorLine(const std::string& bytes) { MemoLog.push_back(bytes); }

void ConsoleState::ClearMonitor() { MemoLog.clear(); }

}  // namespace vak
