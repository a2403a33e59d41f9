#include "simulation/station.h"

#include <algorithm>

namespace vak {

Station::Station(StationView& view, Clock clock) : view_(view), clock_(std::move(clock)) {
  WriteDefaults(false);
}

void Station::WriteDefaults(bool keepNozzleValues) {
  std::lock_guard guard(lock_);
  for (ModuleRecord& module : Modules) {
    module.AwaitingAck = 0;
    module.OfflineWriteIndex = 0;
    module.OfflineReadIndex = 0;
    module.OfflineUnread = 0;
    module.SilenceTicks = 0;
    module.Model = ModelGilbarco;
    module.ModelCode = ModelCodeGilbarco;
    module.OperationMode = ModeCard;
    module.PumpCount = kDefaultPumpCount;
    for (PumpRecord& pump : module.Pumps) {
      pump.CardAccepted = 0;
      pump.SaleVolume = 0;
      pump.SaleAmount = 0;
      pump.Phase = PhaseIdle;
      pump.SavedPhase = PhaseIdle;
      pump.ActiveNozzle = 0;
      pump.ReportNozzle = 0;
      pump.ReportCode = 0;
      pump.State = StatePriceAccepted;
      pump.PresetActive = 0;
      pump.PresetValue = 0;
      for (NozzleRecord& nozzle : pump.Nozzles) {
        if (!keepNozzleValues) {
          nozzle.Totalizer = 0;
          nozzle.PricePerLitre = kDefaultPricePerLitre;
        }
        nozzle.Volume = 0;
        nozzle.Amount = 0;
      }
    }
  }
  LastPolledModule = 0;
}

void Station::QueueReport(int module, int pump, int code) {
  std::lock_guard guard(lock_);
  if (!IsModule(module) || !IsPump(pump)) return;
  PumpRecord& p = Modules[module].Pumps[pump];
  if (p.ReportCode == StateSaleFinished) return;
  p.ReportCode = code;
}

void Station::ShowNozzleField(int module, int pump, int nozzle, NozzleField field) {
  std::lock_guard guard(lock_);
  if (!IsModule(module) || !IsPump(pump) || !IsNozzle(nozzle)) {
    return;
  }
  const ModuleRecord& m = Modules[module];
  const NozzleRecord& n = m.Pumps[pump].Nozzles[nozzle - 1];
  uint64_t value = 0;
  switch (field) {
    case FieldValor: value = n.Amount; break;
    case FieldVolume: value = n.Volume; break;
    case FieldPpl: value = m.Model == ModelMecanica ? 0 : n.PricePerLitre; break;
    case FieldTot: value = n.Totalizer; break;
  }
  view_.ShowNozzleField(module, pump, nozzle, field, value);
}

void Station::RefreshNozzle(int module, int pump, int nozzle) {
  std::lock_guard guard(lock_);
  for (NozzleField field : {FieldValor, FieldVolume, FieldPpl, FieldTot}) {
    ShowNozzleField(module, pump, nozzle, field);
  }
}

void Station::LayoutPumps(int module, int count) {
  std::lock_guard guard(lock_);
  if (!IsModule(module)) return;
  const int pumps = std::clamp(count, 1, kPumpsPerModule);
  for (int pump = 0; pump < pumps; ++pump) {
    for (int nozzle = 1; nozzle <= kNozzlesPerPump; ++nozzle) RefreshNozzle(module, pump, nozzle);
  }
  Windows[module].LaidOutPumps = pumps;
  SyncWindow(module);
}

void Station::SyncWindow(int module) {
  std::lock_guard guard(lock_);
  if (!IsModule(module)) return;
  view_.SyncModuleWindow(module, Windows[module]);
}

void Station::AddMonitorLine(const std::string& bytes) {
  std::lock_guard guard(lock_);
  MemoLog.push_back(bytes);
  view_.AddMonitorLine(bytes);
}

void Station::ClearMonitor() {
  std::lock_guard guard(lock_);
  MemoLog.clear();
  view_.ClearMonitor();
}

}  // namespace vak
