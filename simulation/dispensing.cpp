// The forecourt's two clocks: the once-a-second main tick that moves every
// pump's phase machine and posts its report codes, and the 100 ms pump tick
// that lets fuel run while a nozzle is authorised.
#include <algorithm>
#include <cstring>
#include <string>

#include "simulation/station.h"

namespace vak {
namespace {

std::string TagText(const char (&tag)[kTagLength + 1]) {
  return std::string(tag, strnlen(tag, kTagLength));
}

// A code is posted only when it differs from the last one posted.
void Post(PumpRecord& pump, int code) {
  if (pump.State == code) return;
  pump.ReportCode = code;
  pump.State = code;
}

// The pumps the main tick looks at: the module's pump count, never more than
// the records hold (the master's configuration command can ask for more).
int SteppedPumps(const ModuleRecord& module) {
  return std::clamp(module.PumpCount, 0, kPumpsPerModule);
}

// The active nozzle as a report names it.
uint8_t NozzleByte(const PumpRecord& p) { return static_cast<uint8_t>(p.ActiveNozzle & 0xFF); }

// A nozzle lifted and not yet authorised: who authorises it depends on the
// module's mode and on whether the master can be heard.
void StepLifted(Station& station, int module, int pump) {
  const ModuleRecord& mod = station.Modules[module];
  PumpRecord& p = station.Modules[module].Pumps[pump];
  const auto authorised = [&](Authorisation by) {
    const std::optional<uint32_t> preset =
        p.PresetActive ? std::optional<uint32_t>(p.PresetValue) : std::nullopt;
    station.Ledger.Authorised(module, pump, by, preset, station.Now());
  };
  p.ReportNozzle = NozzleByte(p);
  if (p.PresetActive == 1) {
    // A preset from the master authorises the lifted nozzle.
    p.Phase = PhaseAuthorised;
    authorised(Authorisation::Preset);
  } else if (mod.OffLine && (mod.OperationMode == ModeAutomatic ||
                             mod.OperationMode == ModeSoftware)) {
    // Off-line there is no master to authorise: the module does it.
    p.Phase = PhaseAuthorised;
    p.ReportCode = StateAuthorised;
    authorised(Authorisation::OffLine);
  } else if (mod.OffLine) {
    if (p.CardAccepted == 1) {
      p.Phase = PhaseAuthorised;
      p.ReportCode = StateAuthorised;
      p.State = StateAuthorised;
      p.CardAccepted = 0;
      authorised(Authorisation::Tag);
    }
  } else if (mod.OperationMode == ModeAutomatic || p.CardAccepted == 1) {
    // On-line the accepted card stays accepted until the sale is read.
    p.Phase = PhaseAuthorised;
    p.ReportCode = StateAuthorised;
    p.State = StateAuthorised;
    authorised(p.CardAccepted == 1 ? Authorisation::Tag : Authorisation::Automatic);
  } else {
    // Asked again after every poll that collected it, until the master
    // authorises.
    p.ReportCode = StateAwaitingAuth;
  }
}

// An authorised nozzle starts its fill from nothing.
void StartFill(Station& station, int module, int pump) {
  PumpRecord& p = station.Modules[module].Pumps[pump];
  const int n = p.ActiveNozzle;
  NozzleRecord& nozzle = p.Nozzles[n - 1];
  p.SaleVolume = 0;
  p.SaleAmount = 0;
  nozzle.Volume = 0;
  nozzle.Amount = 0;
  nozzle.StartTotalizer = nozzle.Totalizer;
  // The new fill starts from nothing on the display too, even if no fuel
  // ever runs (a hang-up or a block before the first pump tick).
  station.ShowNozzleField(module, pump, n, FieldValor);
  station.ShowNozzleField(module, pump, n, FieldVolume);
  p.Phase = PhaseDispensing;
  if (p.State != StateAuthorised) {
    p.ReportCode = StateAuthorised;
    p.State = StateAuthorised;
    p.ReportNozzle = NozzleByte(p);
  }
}

// The fill is finished: its volume goes into the totalizer and it becomes a
// sale, for the master to read or, off-line, for the ring.
void CloseFill(Station& station, int module, int pump) {
  ModuleRecord& mod = station.Modules[module];
  PumpRecord& p = mod.Pumps[pump];
  const int n = p.ActiveNozzle;
  NozzleRecord& nozzle = p.Nozzles[n - 1];
  station.PendingAuth.Pending = 0;
  station.PendingAuth.NozzleLifted = 0;
  p.SaleVolume = nozzle.Volume;
  p.SaleAmount = nozzle.Amount;
  if (p.SaleVolume != 0) {
    nozzle.Totalizer = AddToTotalizer(nozzle.Totalizer, p.SaleVolume);
    station.RefreshNozzle(module, pump, n);
  }
  FillFigures figures;
  figures.VolumeMl = p.SaleVolume;
  figures.Amount = p.SaleAmount;
  figures.PricePerLitre = nozzle.PricePerLitre;
  figures.TotalizerStartMl = nozzle.StartTotalizer;
  figures.TotalizerEndMl = nozzle.Totalizer;
  figures.AttendantTag = TagText(p.AttendantTag);
  figures.CustomerTag = TagText(p.CustomerTag);
  station.Ledger.SaleReady(module, pump, figures, station.Now());
  if (p.PresetActive == 1) {
    p.PresetActive = 0;
    p.PresetValue = 0;
  }
  if (mod.OffLine) {
    station.StoreOfflineSale(module, pump, n);
    return;
  }
  // Phase '4' and the active nozzle stay until the sale report is read.
  p.ReportCode = StateSaleFinished;
  ++mod.SaleSequence;
}

}  // namespace

void Station::MainTick() {
  std::lock_guard guard(lock_);
  if (Console.MonitorOverLimit(kMonitorLineLimit)) ClearMonitor();

  for (int m = 0; m < kModuleCount; ++m) {
    ModuleRecord& module = Modules[m];
    if (!module.SwitchedOn) continue;

    if (!Console.Windows[m].Visible) {
      Console.ShowWindow(m, true);
      SyncWindow(m);
    }

    // Every main tick counts one second of silence; each accepted frame from
    // the master sets the count back to 0. A module that has heard nothing
    // for the silence limit goes off-line by itself (and its fills go into
    // the ring) until the master's next accepted frame brings it back.
    if (module.SilenceTicks < kSilenceLimit) ++module.SilenceTicks;
    if (module.SilenceTicks >= kSilenceLimit) module.OffLine = 1;

    for (int p = 0; p < SteppedPumps(module); ++p) {
      PumpRecord& pump = module.Pumps[p];
      if (module.OffLine) {
        // A fill closed on-line whose sale the master never read: its volume
        // is already in the totalizer, so it goes into the ring as it stands
        // instead of being closed a second time.
        if (pump.ReportCode == StateSaleFinished && pump.Phase == PhaseFinished &&
            IsNozzle(pump.ActiveNozzle)) {
          StoreOfflineSale(m, p, pump.ActiveNozzle);
        }
        pump.ReportCode = StateNone;
      }
      if (pump.ReportCode == StateNone) StepPump(m, p);
    }
  }
}

void Station::StepPump(int module, int pump) {
  std::lock_guard guard(lock_);
  if (!IsModule(module) || !IsPump(pump)) return;
  ModuleRecord& mod = Modules[module];
  PumpRecord& p = mod.Pumps[pump];

  switch (p.Phase) {
    case PhaseIdle:
      Post(p, StateIdle);
      return;

    case PhaseLifted:
      StepLifted(*this, module, pump);
      return;

    case PhaseAuthorised:
    case PhaseDispensing:
    case PhaseFinished:
      if (!IsNozzle(p.ActiveNozzle)) {
        // No nozzle to fill from: nothing can run, so the pump is idle.
        p.Phase = PhaseIdle;
        return;
      }
      break;

    case PhaseBlocked:
      Post(p, StateBlocked);
      return;

    default:
      Post(p, StateOther);
      return;
  }

  if (p.Phase == PhaseAuthorised) {
    StartFill(*this, module, pump);
  } else if (p.Phase == PhaseDispensing) {
    if (p.State != StateDispensing) {
      p.ReportCode = StateDispensing;
      p.State = StateDispensing;
      p.ReportNozzle = NozzleByte(p);
    }
  } else {
    CloseFill(*this, module, pump);
  }
}

void Station::StoreOfflineSale(int module, int pump, int nozzle) {
  std::lock_guard guard(lock_);
  if (!IsModule(module) || !IsPump(pump) || !IsNozzle(nozzle)) return;
  ModuleRecord& mod = Modules[module];
  PumpRecord& p = mod.Pumps[pump];
  const NozzleRecord& n = p.Nozzles[nozzle - 1];
  const LocalTime now = Now();

  if (mod.OfflineWriteIndex >= kOfflineRingSize || mod.OfflineWriteIndex < 0) {
    mod.OfflineWriteIndex = 0;
  }
  // A full ring gives up its oldest unread fill: the read position moves past
  // the entry about to be overwritten, so the master never reads it half new.
  if (mod.OfflineUnread >= kOfflineRingSize) {
    Ledger.Overwritten(mod.OfflineSales[mod.OfflineWriteIndex].Fill, now);
    mod.OfflineUnread = kOfflineRingSize;
    mod.OfflineReadIndex = (mod.OfflineReadIndex + 1) % kOfflineRingSize;
  } else {
    ++mod.OfflineUnread;
  }

  OfflineSale& e = mod.OfflineSales[mod.OfflineWriteIndex];
  e.Hour = static_cast<uint16_t>(now.Hour);
  e.Minute = static_cast<uint16_t>(now.Minute);
  e.Second = static_cast<uint16_t>(now.Second);
  e.Millisecond = static_cast<uint16_t>(now.Millisecond);
  e.Year = static_cast<uint16_t>(now.Year);
  e.Month = static_cast<uint16_t>(now.Month);
  e.Day = static_cast<uint16_t>(now.Day);
  e.Pump = pump;
  e.Nozzle = nozzle;
  e.SaleVolume = p.SaleVolume;
  e.EndTotalizer = n.Totalizer;
  e.StartTotalizer = n.StartTotalizer;
  e.PricePerLitre = n.PricePerLitre;
  std::copy(std::begin(p.AttendantTag), std::end(p.AttendantTag), std::begin(e.AttendantTag));
  std::copy(std::begin(p.CustomerTag), std::end(p.CustomerTag), std::begin(e.CustomerTag));
  e.AttendantTag[kTagLength] = '\0';
  e.CustomerTag[kTagLength] = '\0';
  e.Fill = Ledger.Stored(module, pump, now);

  if (p.Phase == PhaseFinished) p.Phase = PhaseIdle;
  p.ActiveNozzle = 0;
  ++mod.OfflineWriteIndex;
}

void Station::DispenseTick(int module, int pump) { DispenseTicks(module, pump, 1); }

void Station::DispenseTicks(int module, int pump, int64_t count) {
  std::lock_guard guard(lock_);
  if (!IsModule(module) || !IsPump(pump) || count < 1) return;
  const ModuleRecord& mod = Modules[module];
  PumpRecord& p = Modules[module].Pumps[pump];
  // Fuel runs only while the fill is authorised and started: not while the
  // nozzle waits, nor while the pump is blocked or the fill is finished.
  if (p.Phase != PhaseDispensing || !IsNozzle(p.ActiveNozzle)) return;
  const int n = p.ActiveNozzle;
  NozzleRecord& nozzle = p.Nozzles[n - 1];
  const uint32_t step = Switches[module].Fast ? kFastVolumePerTick : kVolumePerTick;

  const bool dry = nozzle.Volume == 0;
  for (int64_t tick = 0; tick < count; ++tick) {
    const uint32_t delivered = nozzle.Volume;
    nozzle.Volume += step;
    if (nozzle.Volume > kVolumeCeiling) nozzle.Volume = kVolumeCeiling;
    // The preset stops the fill at its volume; a preset taken when more than
    // that has already run stops it where it is, never taking fuel back.
    if (p.PresetActive && nozzle.Volume > p.PresetValue) {
      nozzle.Volume = std::max(p.PresetValue, delivered);
    }
    // Once the fill has stopped growing, the remaining ticks change nothing.
    if (nozzle.Volume == delivered) break;
  }
  // The whole fill is repriced on every tick, so a new price applies to all
  // of it. Exact in 64 bits: the ceiling times the largest price fits.
  if (mod.Model != ModelMecanica) {
    nozzle.Amount = static_cast<uint64_t>(nozzle.Volume) * nozzle.PricePerLitre;
  }
  if (dry && nozzle.Volume != 0) Ledger.FirstFuel(module, pump, Now());
  ShowNozzleField(module, pump, n, FieldValor);
  ShowNozzleField(module, pump, n, FieldVolume);
}

}  // namespace vak
