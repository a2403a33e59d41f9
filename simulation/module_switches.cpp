#include "simulation/module_switches.h"

#include "simulation/station.h"

namespace vak {

namespace {

const char* const kDesignedWindowCaption = "VAK - DESLIGADA";

// The record side of switching off; the window is retitled only when it
// exists (`windowExists`).
void SwitchOff(Station& station, int module, bool windowExists) {
  station.Modules[module].SwitchedOn = 0;
  station.SyncPanel(module);
  if (windowExists) {
    station.Console.SetCaption(module, ModuleWindowCaption(module, false));
    station.SyncWindow(module);
  }
}

}  // namespace

std::string ModuleWindowCaption(int module, bool switchedOn) {
  return "VAK " + std::to_string(module + 1) + (switchedOn ? " - LIGADA" : " - DESLIGADA");
}

bool SwitchModuleOn(Station& station, int module, int modeItem, int modelItem) {
  if (!IsModule(module)) return false;
  std::lock_guard guard(station.Lock());
  ModuleRecord& record = station.Modules[module];
  record.SwitchedOn = 1;

  // No operation mode chosen: the record keeps its mode, the panel shows "A".
  std::string letter = "A";
  switch (modeItem) {
    case kModeItemAutomatic: record.OperationMode = ModeAutomatic; break;
    case kModeItemSoftware: record.OperationMode = ModeSoftware; break;
    case kModeItemCard: record.OperationMode = ModeCard; break;
    default: break;
  }
  if (modeItem >= kModeItemAutomatic && modeItem <= kModeItemCard) {
    letter = OperationModeLetter(record.OperationMode);
  }
  record.SaleSequence = 0;
  station.Console.SetPanelLabels(module, std::to_string(record.PumpCount), letter);
  station.Console.SetModelItem(
      module, modelItem >= 0 && modelItem < kModelItemCount ? modelItem : kModelItemGilbarco);
  station.Console.SetCaption(module, ModuleWindowCaption(module, true));

  switch (modelItem) {
    case kModelItemWayne:
      record.Model = ModelWayne;
      record.ModelCode = ModelCodeWayne;
      break;
    case kModelItemMecanica:
      record.Model = ModelMecanica;
      record.ModelCode = ModelCodeMecanica;
      break;
    default:
      record.Model = ModelGilbarco;
      record.ModelCode = ModelCodeGilbarco;
      break;
  }

  if (modeItem == kModeItemCard) {
    station.EnableTagEntry(module);
  } else {
    station.DisableTagEntry(module);
  }
  station.SyncWindow(module);
  station.SyncPanel(module);
  // Only this module's displays can have changed: its model decides whether
  // prices show. Every other module's fields are shown by the operations that
  // change them, so repainting them would only repeat what they show.
  for (int pump = 0; pump < kPumpsPerModule; ++pump) {
    for (int nozzle = 1; nozzle <= kNozzlesPerPump; ++nozzle) {
      station.RefreshNozzle(module, pump, nozzle);
    }
  }
  return true;
}

bool SwitchModuleOff(Station& station, int module) {
  if (!IsModule(module)) return false;
  std::lock_guard guard(station.Lock());
  SwitchOff(station, module, true);
  return true;
}

void CloseModuleWindow(Station& station, int module) {
  if (!IsModule(module)) return;
  std::lock_guard guard(station.Lock());
  SwitchOff(station, module, true);
  station.Console.ShowWindow(module, false);
  station.SyncWindow(module);
  station.View().OperatorAction({.Kind = OperatorActionKind::CloseWindow, .Module = module});
}

namespace {

void Restore(Station& station, bool startup, const std::function<bool(Station&)>& loadPumpData,
             const std::function<void(int module)>& createWindow) {
  // Held throughout, so the exchange thread never sees a station half reset.
  std::lock_guard guard(station.Lock());
  const bool loaded = startup && loadPumpData && loadPumpData(station);
  station.WriteDefaults(loaded);
  for (int m = 0; m < kModuleCount; ++m) {
    // At start-up the window does not exist yet and keeps its designed title.
    SwitchOff(station, m, !startup);
    if (startup) {
      station.Console.SetCaption(m, kDesignedWindowCaption);
      if (createWindow) createWindow(m);
      continue;
    }
    for (int pump = 0; pump < kPumpsPerModule; ++pump) {
      // Every nozzle is back on its hook, as the records now say: no button
      // may still offer to hang up a fill that no longer exists.
      station.Console.ShowPumpAtRest(m, pump);
      station.SetPumpTimer(m, pump, false);
      for (int nozzle = 1; nozzle <= kNozzlesPerPump; ++nozzle) {
        station.RefreshNozzle(m, pump, nozzle);
      }
    }
    station.LayoutPumps(m, station.Modules[m].PumpCount);
    station.Console.SetPumpCountLabel(m, std::to_string(station.Modules[m].PumpCount));
    station.Console.SetModelItem(m, kModelItemGilbarco);
    station.Switches[m] = OperatorSwitches{};
    station.SyncPanel(m);
  }
  if (!startup) station.View().OperatorAction({.Kind = OperatorActionKind::Defaults});
}

}  // namespace

void RestoreDefaults(Station& station) { Restore(station, false, {}, {}); }

void RestoreStartDefaults(Station& station, const std::function<bool(Station&)>& loadPumpData,
                          const std::function<void(int module)>& createWindow) {
  Restore(station, true, loadPumpData, createWindow);
}

bool PressModuleSwitch(Station& station, int module) {
  if (!IsModule(module)) return false;
  std::lock_guard guard(station.Lock());
  OperatorActionRecord action{.Kind = OperatorActionKind::Switch, .Module = module};
  if (station.Modules[module].SwitchedOn) {
    SwitchModuleOff(station, module);
  } else {
    action.On = true;
    action.ModelItem = station.Console.Panels[module].ModelItem;
    action.ModeItem = station.Console.ModeChoice;
    SwitchModuleOn(station, module, action.ModeItem, action.ModelItem);
  }
  station.View().OperatorAction(action);
  return true;
}

bool ChooseModel(Station& station, int module, int modelItem) {
  if (!IsModule(module) || modelItem < 0 || modelItem >= kModelItemCount) return false;
  std::lock_guard guard(station.Lock());
  // The choice is locked while the module is on.
  const int chosen = station.Console.Panels[module].ModelItem;
  if (station.Modules[module].SwitchedOn) return chosen == modelItem;
  if (chosen != modelItem) {
    station.Console.SetModelItem(module, modelItem);
    station.SyncPanel(module);
    station.View().OperatorAction(
        {.Kind = OperatorActionKind::Model, .Module = module, .ModelItem = modelItem});
  }
  return true;
}

void SetOffLineBox(Station& station, int module, bool checked) {
  if (!IsModule(module)) return;
  std::lock_guard guard(station.Lock());
  if (station.Switches[module].OffLine == checked) return;
  station.Switches[module].OffLine = checked;
  station.SyncPanel(module);
  station.View().OperatorAction(
      {.Kind = OperatorActionKind::OffLineBox, .Module = module, .On = checked});
}

void SetFastBox(Station& station, int module, bool checked) {
  if (!IsModule(module)) return;
  std::lock_guard guard(station.Lock());
  if (station.Switches[module].Fast == checked) return;
  station.Switches[module].Fast = checked;
  station.SyncPanel(module);
  station.View().OperatorAction({.Kind = OperatorActionKind::FastBox, .Module = module, .On = checked});
}

}  // namespace vak
