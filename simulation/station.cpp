/*
 * Takes and frees the station lock, and keeps the station's listeners told of what the forecourt
 * records become. Operations change the records under a recursive lock and may call one another
 * freely. When the outermost hold ends, PublishChanges compares the records with the copies last
 * reported and tells the listeners which pumps and modules differ. Display fields, window
 * controls, panels, monitor lines and operator actions go out at once instead, through the fanout,
 * which calls each listener in turn on the thread doing the work.
 */
#include "simulation/station.h"

#include <algorithm>
#include <thread>

namespace vak {

void StationLock::lock() {
  // Counted as waiting only when the lock is taken: the nested holds of an
  // operation calling another cost nothing more.
  if (!mutex_.try_lock()) {
    // Relaxed order is enough: the counters only steer LetWaitersIn, while the mutex itself orders
    // access to the records.
    waiting_.fetch_add(1, std::memory_order_relaxed);
    mutex_.lock();
    waiting_.fetch_sub(1, std::memory_order_relaxed);
  }
  Held();
}

// Never adds to waiting_, since a failed attempt leaves no thread blocked for LetWaitersIn to wait
// for.
bool StationLock::try_lock() {
  if (!mutex_.try_lock()) return false;
  Held();
  return true;
}

// Runs with the mutex just taken, so depth_ needs no atomic. Only the step from 0 to 1 counts as a
// hold: three nested locks raise depth_ to 3 but holds_ by one. holds_ is atomic because
// LetWaitersIn reads it without the mutex.
void StationLock::Held() {
  // Only the holder writes the count.
  if (depth_++ == 0) {
    holds_.store(holds_.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
  }
}

void StationLock::LetWaitersIn() {
  // One hold by another thread is enough: a stream of later waiters never
  // keeps the caller out for longer than one of their units of work.
  const uint64_t seen = holds_.load(std::memory_order_relaxed);
  // Ends when nobody waits or when another thread's outermost hold has moved holds_ on. A caller
  // that still held the lock would spin here for as long as a waiter was blocked, as that waiter
  // could never get in.
  while (waiting_.load(std::memory_order_relaxed) > 0 &&
         holds_.load(std::memory_order_relaxed) == seen) {
    std::this_thread::yield();
  }
}

void StationLock::unlock() {
  // The listeners hear of the changes while the unit of work still holds
  // the lock, so nothing can come between the work and its report.
  if (depth_ == 1) station_.PublishChanges();
  // Lowered only after publishing, so a nested hold taken meanwhile reaches depth 2 and its
  // release does not publish again.
  --depth_;
  mutex_.unlock();
}

Station::Station(StationView& view, Clock clock) : clock_(std::move(clock)) {
  fanout_.listeners.push_back(&view);
  Ledger.SetClosedCallback([this](const SaleRecord& record) {
    Audit.FillClosed(record);
    fanout_.SaleRecordClosed(record);
  });
  // The defaults are where a new station starts, not a change to report.
  publishing_ = true;
  // WriteDefaults takes and frees the lock, which would publish every default as a change;
  // publishing_ makes that call return at once. The loop below then stores the defaults as the
  // baseline for later comparisons.
  WriteDefaults(false);
  for (int m = 0; m < kModuleCount; ++m) {
    publishedPumps_[m] = Modules[m].Pumps;
    publishedModules_[m] = SummaryOf(Modules[m]);
  }
  publishing_ = false;
}

// Listeners are kept as plain pointers and not owned, so one must be removed before it is
// destroyed. A listener added twice is called twice.
void Station::AddListener(StationView* listener) {
  std::lock_guard guard(lock_);
  if (listener != nullptr) fanout_.listeners.push_back(listener);
}

void Station::RemoveListener(StationView* listener) {
  std::lock_guard guard(lock_);
  // Erases every entry equal to the pointer, so one call also undoes repeated additions; an
  // unknown pointer changes nothing.
  std::erase(fanout_.listeners, listener);
}

void Station::SetPumpTimerObserver(PumpTimerObserver* observer) {
  std::lock_guard guard(lock_);
  pumpTimers_ = observer;
}

// A field left out here, such as SaleSequence or ModelCode, can change without ModuleChanged being
// sent.
Station::ModuleSummary Station::SummaryOf(const ModuleRecord& m) {
  return {m.SwitchedOn, m.Model, m.OperationMode, m.OffLine, m.AwaitingAck, m.PumpCount,
          m.OfflineUnread};
}

// Takes no lock itself, so the caller must hold it. Only the end state counts: a value changed and
// put back within one unit of work is not reported.
void Station::PublishChanges() {
  if (publishing_) return;
  publishing_ = true;
  for (int m = 0; m < kModuleCount; ++m) {
    const ModuleSummary summary = SummaryOf(Modules[m]);
    if (!(summary == publishedModules_[m])) {
      // The baseline is updated before the listeners are called, so each difference is told once.
      publishedModules_[m] = summary;
      fanout_.ModuleChanged(m, Modules[m]);
    }
    for (int p = 0; p < kPumpsPerModule; ++p) {
      const PumpRecord& pump = Modules[m].Pumps[p];
      if (pump == publishedPumps_[m][p]) continue;
      publishedPumps_[m][p] = pump;
      fanout_.PumpChanged(m, p, pump);
    }
  }
  publishing_ = false;
}

// An index out of range gives the default panel. OffLine here is the operator's box from Switches,
// not the module record's own OffLine flag.
ModulePanelState Station::PanelOf(int module) {
  std::lock_guard guard(lock_);
  ModulePanelState panel;
  if (!IsModule(module)) return panel;
  panel.SwitchedOn = Modules[module].SwitchedOn != 0;
  const PanelChoices& choices = Console.Panels[module];
  panel.ModelItem = choices.ModelItem;
  panel.PumpCountText = choices.PumpCountText;
  panel.ModeLetter = choices.ModeLetter;
  panel.OffLine = Switches[module].OffLine;
  panel.Fast = Switches[module].Fast;
  panel.Faults = choices.Faults;
  return panel;
}

void Station::SyncPanel(int module) {
  std::lock_guard guard(lock_);
  if (!IsModule(module)) return;
  fanout_.ModulePanelChanged(module, PanelOf(module));
}

void Station::SetModeChoice(int item) {
  std::lock_guard guard(lock_);
  // Accepts -1 (no choice) to 2; anything else is dropped without telling the listeners.
  if (item < kModeItemNone || item > kModeItemCard) return;
  // The windows echo the choice back when they show it: only a change is
  // the operator's.
  const bool changed = Console.SetModeChoice(item);
  fanout_.OperationModeChoiceChanged(item);
  if (changed) fanout_.OperatorAction({.Kind = OperatorActionKind::Mode, .ModeItem = item});
}

void Station::SetPumpTimer(int module, int pump, bool running) {
  std::lock_guard guard(lock_);
  if (!IsModule(module) || !IsPump(pump)) return;
  PumpTimerRunning[module][pump] = running;
  // Told even when the timer was already in that state, so an observer must accept repeats.
  if (pumpTimers_ != nullptr) pumpTimers_->PumpTimerSwitched(module, pump, running);
}

void Station::Fanout::ShowNozzleField(int m, int p, int n, NozzleField f, uint64_t v) {
  Each([&](StationView& l) { l.ShowNozzleField(m, p, n, f, v); });
}
void Station::Fanout::SyncModuleWindow(int m, const ModuleWindowState& s) {
  Each([&](StationView& l) { l.SyncModuleWindow(m, s); });
}
void Station::Fanout::AddMonitorLine(const std::string& b) {
  Each([&](StationView& l) { l.AddMonitorLine(b); });
}
void Station::Fanout::ClearMonitor() {
  Each([](StationView& l) { l.ClearMonitor(); });
}
void Station::Fanout::ShowMessage(const std::string& t, const std::string& x, MessageIcon i) {
  Each([&](StationView& l) { l.ShowMessage(t, x, i); });
}
void Station::Fanout::ModulePanelChanged(int m, const ModulePanelState& p) {
  Each([&](StationView& l) { l.ModulePanelChanged(m, p); });
}
void Station::Fanout::OperationModeChoiceChanged(int item) {
  Each([&](StationView& l) { l.OperationModeChoiceChanged(item); });
}
void Station::Fanout::PumpChanged(int m, int p, const PumpRecord& r) {
  Each([&](StationView& l) { l.PumpChanged(m, p, r); });
}
void Station::Fanout::ModuleChanged(int m, const ModuleRecord& r) {
  Each([&](StationView& l) { l.ModuleChanged(m, r); });
}
void Station::Fanout::TrafficFrame(const TrafficEntry& e) {
  Each([&](StationView& l) { l.TrafficFrame(e); });
}
void Station::Fanout::OperatorAction(const OperatorActionRecord& a) {
  Each([&](StationView& l) { l.OperatorAction(a); });
}

void Station::Fanout::SaleRecordClosed(const SaleRecord& r) {
  Each([&](StationView& l) { l.SaleRecordClosed(r); });
}

// Volumes and amounts are cleared even when totalizers and prices are kept. No display field is
// sent from here; a caller that wants the nozzle rows redrawn must refresh them.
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
  // The clock is read only when a record is open to be ended.
  if (Ledger.OpenCount() > 0) Ledger.Reset(Now());
}

// The mailbox holds one code, so a newer report overwrites an unread one unless that is a finished
// sale. For the same reason this method cannot clear a finished sale; ReportCode has to be written
// directly.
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
  // Nozzles are numbered from 1 but stored from 0: nozzle 4 is element 3. The range check above
  // keeps nozzle 0 from indexing element -1.
  const NozzleRecord& n = m.Pumps[pump].Nozzles[nozzle - 1];
  uint64_t value = 0;
  switch (field) {
    case FieldValor: value = n.Amount; break;
    case FieldVolume: value = n.Volume; break;
    // A mechanical pump shows a price of 0, though its stored price stays as it is.
    case FieldPpl: value = m.Model == ModelMecanica ? 0 : n.PricePerLitre; break;
    case FieldTot: value = n.Totalizer; break;
  }
  fanout_.ShowNozzleField(module, pump, nozzle, field, value);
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
  // A count of 0 lays out one pump, and one above kPumpsPerModule is cut to that limit.
  const int pumps = std::clamp(count, 1, kPumpsPerModule);
  for (int pump = 0; pump < pumps; ++pump) {
    for (int nozzle = 1; nozzle <= kNozzlesPerPump; ++nozzle) RefreshNozzle(module, pump, nozzle);
  }
  Console.LayOutPumps(module, pumps);
  // Comes last because it sends a copy of the console's window state as it stands at that moment.
  SyncWindow(module);
}

void Station::SyncWindow(int module) {
  std::lock_guard guard(lock_);
  if (!IsModule(module)) return;
  // The controls as the window shows them, with each pump's timer as the
  // forecourt runs it.
  ModuleWindowState shown = Console.Windows[module];
  for (int pump = 0; pump < kPumpsPerModule; ++pump) {
    shown.Pumps[pump].TimerRunning = PumpTimerRunning[module][pump];
  }
  fanout_.SyncModuleWindow(module, shown);
}

// Goes through the console as well as the listeners; a line sent straight to View() would reach
// the listeners without being kept in Console.
void Station::AddMonitorLine(const std::string& bytes) {
  std::lock_guard guard(lock_);
  Console.AddMonitorLine(bytes);
  fanout_.AddMonitorLine(bytes);
}

void Station::ClearMonitor() {
  std::lock_guard guard(lock_);
  Console.ClearMonitor();
  fanout_.ClearMonitor();
}

}  // namespace vak
