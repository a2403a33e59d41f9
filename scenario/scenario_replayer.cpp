/*
 * Plays timed steps against a station, with at most one step waiting in the scheduler at a time.
 * Start stores the steps and the start time, ScheduleNext books the step at done_, and RunNext
 * applies it through the desk, notes any refusal and books the following one until none is left.
 * The station lock guards this state: Start, Stop and CurrentStatus take it, while RunNext and
 * ScheduleNext rely on it being held.
 */
#include "scenario/scenario_replayer.h"

namespace vak {

namespace {

using K = OperatorActionKind;

// Only the "as it is" mark becomes no value; a mode of -1 is a real choice and passes through.
std::optional<int> Choice(int item) {
  if (item == kChoiceAsItIs) return std::nullopt;
  return item;
}

Outcome Apply(OperatorDesk& desk, const OperatorActionRecord& action) {
  const int m = action.Module;
  switch (action.Kind) {
    case K::Switch:
      if (!action.On) return desk.SwitchModule(m, false);
      return desk.SwitchModule(m, true, Choice(action.ModelItem), Choice(action.ModeItem));
    case K::CloseWindow: return desk.CloseModuleWindow(m);
    case K::Model: return desk.ChooseModel(m, action.ModelItem);
    case K::Mode: return desk.ChooseMode(action.ModeItem);
    case K::OffLineBox: return desk.SetOffLine(m, action.On);
    case K::FastBox: return desk.SetFast(m, action.On);
    case K::Lift: return desk.LiftNozzle(m, action.Pump, action.Nozzle);
    case K::HangUp: return desk.HangUpNozzle(m, action.Pump, action.Nozzle);
    case K::Tag: return desk.ReadTag(m, action.Pump, action.Customer, action.Text);
    case K::Defaults: return desk.RestoreDefaults();
    case K::Faults:
      // ReadAction always fills the settings in, but a record built elsewhere may lack them.
      if (!action.Faults) return Refusal{Refusal::Invalid, "the action holds no fault settings"};
      return desk.SetFaults(m, *action.Faults);
    case K::ClearFaults: return desk.ClearFaults(m);
  }
  return Refusal{Refusal::Invalid, "unknown action"};
}

}  // namespace

// An empty text means the action was made. Only a switch that changed nothing is reported as a
// problem; other kinds that change nothing count as made.
std::string ApplyOperatorAction(OperatorDesk& desk, const OperatorActionRecord& action) {
  const Outcome outcome = Apply(desk, action);
  if (!outcome.ok()) return outcome.refusal().message;
  // The panel's button toggles: pressed with the module already as the
  // action had it, it would do the opposite.
  if (action.Kind == K::Switch && !outcome.changed()) return outcome.asItWas();
  return "";
}

ScenarioReplayer::ScenarioReplayer(Station& station, Scheduler& scheduler, const TimeSource& time,
                                   FaultControl* faults)
    : station_(station), scheduler_(scheduler), time_(time), desk_(station, faults) {}

// Booked work holds `this`, so it must be cancelled before the members go.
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
    // With no steps this clears running_ at once, so an empty scenario is finished when Start
    // returns true.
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
  // Each time counts from the start, not from the previous step, so delays do not add up: started
  // at 10,000, a step at 12,500 is due at 22,500.
  pending_ = scheduler_.At(startMs_ + steps_[done_].AtMs, [this] { RunNext(); });
}

void ScenarioReplayer::RunNext() {
  // Under the station lock, from the scheduler's AdvanceTo.
  pending_ = 0;
  if (!running_ || done_ >= steps_.size()) return;
  const ScenarioStep& step = steps_[done_];
  const std::string problem = ApplyOperatorAction(desk_, step.Action);
  // A refused action is noted and the replay goes on.
  if (!problem.empty()) skipped_.push_back({step.Line, problem});
  // Must precede ScheduleNext, which reads done_ to pick the step.
  ++done_;
  ScheduleNext();
}

ScenarioReplayer::Status ScenarioReplayer::CurrentStatus() const {
  std::lock_guard guard(station_.Lock());
  Status status;
  status.Running = running_;
  // Before any start 0 equals 0, hence started_; a replay stopped partway stays unfinished.
  status.Finished = started_ && done_ == steps_.size();
  status.File = file_;
  status.Done = done_;
  status.Total = steps_.size();
  if (running_ && done_ < steps_.size()) status.NextAtMs = steps_[done_].AtMs;
  status.SkippedActions = skipped_;
  return status;
}

}  // namespace vak
