// The master's commands other than the status poll. Each leaves its outcome
// as a report code in a pump, for the next status poll to carry; none sends
// anything itself. The pump's model and the module's operation mode change
// what a command does.
#include <string>

#include "simulation/station.h"
#include "protocol/request.h"

namespace vak {
namespace {

// While this holds, requests for volume, totalizer or price get the dispensing state instead of
// their report.
bool DispensingGilbarco(const ModuleRecord& m, const PumpRecord& p) {
  return m.Model == ModelGilbarco && p.State == StateDispensing;
}

// Overwrites the phase whatever it was, so callers must first make sure that a nozzle is up and no
// fill is running.
void StartFill(PumpRecord& p) {
  p.Phase = PhaseAuthorised;
  p.ReportCode = StateAuthorised;
  p.State = StateAuthorised;
}

}  // namespace

void Station::RequestVolume(int module, int pump) {
  // AnswerRequest already holds lock_ when it calls these handlers, so the lock has to allow the
  // same thread to take it again.
  std::lock_guard guard(lock_);
  ModuleRecord& m = Modules[module];
  PumpRecord& p = m.Pumps[pump];
  if (DispensingGilbarco(m, p)) {
    p.ReportCode = StateDispensing;
  } else if (p.PresetActive && p.State != StateDispensing) {
    p.ReportCode = StatePresetReport;
    // Clearing the preset makes its report a single one: the next volume request reports the
    // volume, unless a new preset has been set.
    p.PresetActive = 0;
    p.PresetValue = 0;
  } else {
    // During a fill the volume delivered so far is copied in; otherwise SaleVolume keeps what it
    // held. The nozzle check matters because nozzles count from 1, and 0 would index before the
    // array.
    if (p.Phase == PhaseDispensing && IsNozzle(p.ActiveNozzle)) {
      p.SaleVolume = p.Nozzles[p.ActiveNozzle - 1].Volume;
    }
    p.ReportCode = StateVolumeReport;
  }
}

void Station::RequestTotalizer(int module, int pump, int nozzle) {
  std::lock_guard guard(lock_);
  ModuleRecord& m = Modules[module];
  PumpRecord& p = m.Pumps[pump];
  if (DispensingGilbarco(m, p)) {
    p.ReportCode = StateDispensing;
    return;
  }
  // A pump has one ReportNozzle and one ReportCode, so another request before the next poll
  // replaces this one.
  p.ReportNozzle = static_cast<uint8_t>(nozzle);
  p.ReportCode = StateTotalizerReport;
}

void Station::RequestPrice(int module, int pump, int nozzle) {
  std::lock_guard guard(lock_);
  ModuleRecord& m = Modules[module];
  PumpRecord& p = m.Pumps[pump];
  if (m.Model == ModelMecanica) {
    // A mechanical pump reports its plain state in place of a price.
    p.ReportCode = p.State;
  } else if (DispensingGilbarco(m, p)) {
    p.ReportCode = StateDispensing;
  } else {
    p.ReportNozzle = static_cast<uint8_t>(nozzle);
    p.ReportCode = StatePriceReport;
  }
}

void Station::SetPrice(int module, int pump, int nozzle, uint32_t price) {
  std::lock_guard guard(lock_);
  ModuleRecord& m = Modules[module];
  PumpRecord& p = m.Pumps[pump];
  if (m.Model == ModelMecanica) {
    p.ReportCode = p.State;  // a mechanical pump keeps its prices
    IgnoreCommand(module, pump, "a mechanical pump keeps its prices");
    return;
  }
  // This holds for every model, and ReportCode is left as it was, so the next poll carries no sign
  // of the refusal from here.
  if (p.State == StateDispensing) {
    IgnoreCommand(module, pump, "no price change during a fill");
    return;
  }
  p.ReportNozzle = static_cast<uint8_t>(nozzle);
  // The nozzle number starts at 1; NozzleNamed has checked it before the command is routed here.
  p.Nozzles[nozzle - 1].PricePerLitre = price;
  p.ReportCode = StatePriceAccepted;
  RefreshNozzle(module, pump, nozzle);
}

void Station::SetPreset(int module, int pump, uint32_t value) {
  std::lock_guard guard(lock_);
  ModuleRecord& m = Modules[module];
  PumpRecord& p = m.Pumps[pump];
  // Card mode leaves the report untouched, while a refusal during a fill reports the dispensing
  // state.
  if (m.OperationMode == ModeCard) {
    IgnoreCommand(module, pump, "no preset in card mode");
    return;
  }
  if (p.State == StateDispensing) {
    p.ReportCode = StateDispensing;
    IgnoreCommand(module, pump, "no preset during a fill");
    return;
  }
  p.PresetValue = value;
  // PresetActive, not the value, marks a preset as waiting, so a value of 0 still counts. A new
  // preset replaces one not yet used.
  p.PresetActive = 1;
  p.ReportCode = StatePresetAccepted;
}

// Starts the fill at once when a nozzle is already up; otherwise it leaves the authorisation in
// PendingAuth for a later lift. Card mode depends on an accepted tag, and automatic mode never
// leaves one pending.
void Station::AuthorizeNozzle(int module, int pump, int nozzle) {
  std::lock_guard guard(lock_);
  ModuleRecord& m = Modules[module];
  PumpRecord& p = m.Pumps[pump];
  if (m.OperationMode == ModeCard) {
    // In card mode the nozzle active at the pump replaces the one the master named.
    nozzle = p.ActiveNozzle;
    if (p.CardAccepted != 1) {
      IgnoreCommand(module, pump, "card mode: no attendant's tag read at the pump");
      return;
    }
  } else {
    if (p.Phase == PhaseLifted) {
      // A Wayne pump has to have the named nozzle lifted to start here; other models start with
      // whichever nozzle is up.
      if (m.Model != ModelWayne || p.ActiveNozzle == nozzle) {
        StartFill(p);
        Ledger.Authorised(module, pump, Authorisation::Master, std::nullopt, Now());
        return;
      }
    }
    if (m.OperationMode != ModeSoftware) {
      IgnoreCommand(module, pump, "automatic mode: the lift itself starts the fill");
      return;
    }
  }
  // One record serves the whole station, so a later authorisation replaces one still waiting, even
  // for another pump.
  PendingAuth.Pending = 1;
  PendingAuth.Pump = pump;
  PendingAuth.Module = module;
  PendingAuth.Nozzle = nozzle;
  if (PendingAuth.NozzleLifted == 1) return;  // the next lift, or the main tick, starts it
  // Only a nozzle that is up and not yet dispensing starts a fill here: an
  // authorisation repeated during a fill must not restart it, which would
  // drop the volume already delivered from the totalizer.
  const bool waiting = p.Phase == PhaseLifted || p.Phase == PhaseAuthorised;
  if (IsNozzle(p.ActiveNozzle) && waiting) {
    StartFill(p);
    Ledger.Authorised(module, pump,
                      m.OperationMode == ModeCard ? Authorisation::Tag : Authorisation::Master,
                      std::nullopt, Now());
  }
}

// The block and unblock commands both come here, and the current phase alone decides the
// direction, so a second block command lifts the block. Only unblocking sets a state and a report.
void Station::ToggleBlock(int module, int pump) {
  std::lock_guard guard(lock_);
  PumpRecord& p = Modules[module].Pumps[pump];
  if (p.Phase != PhaseBlocked) {
    // Saved only when the pump is not yet blocked, so SavedPhase holds the phase to return to and
    // not the block itself.
    p.SavedPhase = p.Phase;
    p.Phase = PhaseBlocked;
  } else {
    p.Phase = p.SavedPhase;
    p.State = StateUnblocked;
    p.ReportCode = StateUnblocked;
  }
}

void Station::RequestStatus(int module, int pump, bool allPumps) {
  std::lock_guard guard(lock_);
  ModuleRecord& m = Modules[module];
  if (allPumps) {
    // Covers every pump the module can have, not just the PumpCount in use.
    for (int p = 0; p < kPumpsPerModule; ++p) QueueReport(module, p, m.Pumps[p].State);
  } else {
    m.Pumps[pump].ReportCode = m.Pumps[pump].State;
  }
}

// Each setting is taken on its own: a pump count, mode or model outside the known values leaves
// the old one in place. Without data the settings stay, but the panel and pumps are still reset.
void Station::ConfigureModule(int module, const ConfigData& data) {
  std::lock_guard guard(lock_);
  ModuleRecord& m = Modules[module];
  if (data.Present) {
    const int count = data.PumpCount;
    if (count >= 1 && count <= kPumpsPerModule) m.PumpCount = count;
    const uint8_t mode = data.Mode;
    if (mode == ModeAutomatic || mode == ModeSoftware || mode == ModeCard) m.OperationMode = mode;
    // The model as the master knows it, as a character or as its binary value.
    switch (data.Model) {
      case '1': case 1: m.Model = ModelGilbarco; m.ModelCode = ModelCodeGilbarco; break;
      case '2': case 2: m.Model = ModelWayne; m.ModelCode = ModelCodeWayne; break;
      case '6': case 6: m.Model = ModelMecanica; m.ModelCode = ModelCodeMecanica; break;
      default: break;
    }
  }
  LayoutPumps(module, m.PumpCount);
  Console.SetPanelLabels(module, std::to_string(m.PumpCount),
                         std::string(OperationModeLetter(m.OperationMode)));
  SyncPanel(module);
  // AnswerRequest sets the acknowledge report after this returns, so clearing the codes here does
  // not lose it.
  for (PumpRecord& p : m.Pumps) {
    if (p.ReportCode == StateSaleFinished) continue;  // a sale waiting to be read survives
    p.ReportCode = 0;
    p.State = StateReconfigured;
  }
}

void Station::RequestConfiguration(int module) {
  std::lock_guard guard(lock_);
  // Reports live in pumps, so one that concerns the whole module is queued at its first pump,
  // index 0.
  QueueReport(module, 0, StateConfigReport);
}

void Station::QueueCommandAccepted(int module) {
  std::lock_guard guard(lock_);
  QueueReport(module, 0, StateCommandAccepted);
}

void Station::RequestModel(int module) {
  std::lock_guard guard(lock_);
  QueueReport(module, 0, StateModelReport);
}

void Station::SetTotalizer(int module, int pump, uint32_t hundredths) {
  std::lock_guard guard(lock_);
  ModuleRecord& m = Modules[module];
  // The reverse of SetPrice, which refuses a mechanical pump.
  if (m.Model != ModelMecanica) {
    IgnoreCommand(module, pump, "only a mechanical pump takes a totalizer");
    return;
  }
  // Hundredths of a litre become millilitres.
  m.Pumps[pump].Nozzles[0].Totalizer = hundredths * 10;
  // Index 0 above is nozzle number 1 here. As an example, 12345 hundredths are stored as 123450
  // millilitres, or 123.45 litres.
  RefreshNozzle(module, pump, 1);
  QueueReport(module, 0, StateCommandAccepted);
}

}  // namespace vak
