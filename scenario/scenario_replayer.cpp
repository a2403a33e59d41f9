#include "scenario/scenario_replayer.h"

#include "console/module_switches.h"

namespace vak {

namespace {

using K = OperatorActionKind;

std::string ApplySwitch(Station& station, const OperatorActionRecord& action) {
  const int m = action.Module;
  const bool isOn = station.Modules[m].SwitchedOn != 0;
  // The button toggles: pressed in the wrong state it would do the opposite.
  if (isOn == action.On) return action.On ? "the module is already on" : "the module is already off";
  if (action.On) {
    if (action.ModelItem != kChoiceAsItIs) ChooseModel(station, m, action.ModelItem);
    if (action.ModeItem != kChoiceAsItIs) station.SetModeChoice(action.ModeItem);
  }
  PressModuleSwitch(station, m);
  return "";
}

// The pump's box on the module window takes presses only when laid out.
std::string PumpProblem(Station& station, int m, int p) {
  if (p >= station.Windows[m].LaidOutPumps) {
    return "the pump is disabled: the module has " + std::to_string(station.Windows[m].LaidOutPumps) +
           " pumps";
  }
  return "";
}

std::string ApplyNozzle(Station& station, const OperatorActionRecord& action) {
  const int m = action.Module, p = action.Pump, n = action.Nozzle;
  if (std::string problem = PumpProblem(station, m, p); !problem.empty()) return problem;
  const bool lift = action.Kind == K::Lift;
  const PumpControls& controls = station.Windows[m].Pumps[p];
  // The nozzle's button toggles, and another nozzle's would hang up the
  // one lifted: the press is made only where it means what was recorded.
  if (lift && controls.NozzleUp[n - 1]) return "the nozzle is already lifted";
  if (lift && !controls.NozzleEnabled[n - 1]) return "another nozzle of the pump is lifted";
  if (!lift && !controls.NozzleUp[n - 1]) return "the nozzle is not lifted";
  station.ToggleNozzle(m, p + 1, n);
  if (controls.NozzleUp[n - 1] != lift) {
    return lift ? "the pump did not take the lift (busy, or a mechanical pump's other nozzle)"
                : "the pump is busy: its last fill waits to be read by the master";
  }
  return "";
}

std::string ApplyTag(Station& station, const OperatorActionRecord& action) {
  const int m = action.Module, p = action.Pump;
  if (std::string problem = PumpProblem(station, m, p); !problem.empty()) return problem;
  const PumpControls& controls = station.Windows[m].Pumps[p];
  if (!(action.Customer ? controls.ReadCustomerEnabled : controls.ReadAttendantEnabled)) {
    return "the \"Ler\" button is disabled: a tag is read only in card mode with a nozzle lifted";
  }
  if (action.Customer) {
    station.ReadCustomerTagClick(m, p + 1, action.Text);
  } else {
    station.ReadAttendantTagClick(m, p + 1, action.Text);
  }
  return "";
}

std::string ApplyFaults(const ReplayHooks& hooks, const OperatorActionRecord& action) {
  if (action.Kind == K::ClearFaults) {
    if (!hooks.clearFaults) return "link faults cannot be cleared here";
    hooks.clearFaults(action.Module);
    return "";
  }
  if (!hooks.setFaults || !action.Faults) return "link faults cannot be set here";
  std::string error;
  if (!hooks.setFaults(action.Module, *action.Faults, &error)) return error;
  return "";
}

}  // namespace

std::string ApplyOperatorAction(Station& station, const ReplayHooks& hooks,
                                const OperatorActionRecord& action) {
  std::lock_guard guard(station.Lock());
  const int m = action.Module;
  if (action.Kind != K::Mode && action.Kind != K::Defaults && !IsModule(m)) return "no such module";
  switch (action.Kind) {
    case K::Switch: return ApplySwitch(station, action);
    case K::CloseWindow: CloseModuleWindow(station, m); return "";
    case K::Model:
      return ChooseModel(station, m, action.ModelItem) ? ""
                                                       : "the module is on: its model cannot change";
    case K::Mode: station.SetModeChoice(action.ModeItem); return "";
    case K::OffLineBox: SetOffLineBox(station, m, action.On); return "";
    case K::FastBox: SetFastBox(station, m, action.On); return "";
    case K::Lift:
    case K::HangUp: return ApplyNozzle(station, action);
    case K::Tag: return ApplyTag(station, action);
    case K::Defaults: RestoreDefaults(station, false, hooks.pumpDataPath); return "";
    case K::Faults:
    case K::ClearFaults: return ApplyFaults(hooks, action);
  }
  return "unknown action";
}

ScenarioReplayer::ScenarioReplayer(Station& station, Scheduler& scheduler, const TimeSource& time,
                                   ReplayHooks hooks)
    : station_(station), scheduler_(scheduler), time_(time), hooks_(std::move(hooks)) {}

ScenarioReplayer::~ScenarioReplayer() { Stop(); }

bool ScenarioReplayer::Start(std::vector<ScenarioStep> steps, const std::string& file) {
  {
    std::lock_guard guard(station_.Lock());
    if (running_) return false;
    running_ = true;
    started_ = true;
    file_ = file;
    steps_ = std::move(steps);
    done_ = 0;
    skipped_.clear();
    startMs_ = time_.NowMs();
    ScheduleNext();
  }
  // The manual clock stands still until advanced: what is due at the start
  // is made now, not at the first advance.
  if (time_.IsManual()) scheduler_.AdvanceTo(time_.NowMs());
  return true;
}

void ScenarioReplayer::Stop() {
  std::lock_guard guard(station_.Lock());
  if (pending_ != 0) scheduler_.Cancel(pending_);
  pending_ = 0;
  running_ = false;
}

void ScenarioReplayer::ScheduleNext() {
  pending_ = 0;
  if (done_ >= steps_.size()) {
    running_ = false;
    return;
  }
  pending_ = scheduler_.At(startMs_ + steps_[done_].AtMs, [this] { RunNext(); });
}

void ScenarioReplayer::RunNext() {
  // Under the station lock, from the scheduler's AdvanceTo.
  pending_ = 0;
  if (!running_ || done_ >= steps_.size()) return;
  const ScenarioStep& step = steps_[done_];
  const std::string problem = ApplyOperatorAction(station_, hooks_, step.Action);
  if (!problem.empty()) skipped_.push_back({step.Line, problem});
  ++done_;
  ScheduleNext();
}

ScenarioReplayer::Status ScenarioReplayer::CurrentStatus() const {
  std::lock_guard guard(station_.Lock());
  Status status;
  status.Running = running_;
  status.Finished = started_ && done_ == steps_.size();
  status.File = file_;
  status.Done = done_;
  status.Total = steps_.size();
  if (running_ && done_ < steps_.size()) status.NextAtMs = steps_[done_].AtMs;
  status.SkippedActions = skipped_;
  return status;
}

}  // namespace vak
