// Plays a scenario back: each action at its time from when the replay
// starts, as timed work of the scheduler, so it runs among the ticks in time
// order (after the ticks of the same moment). With the real clock that is
// the recorded pace; with the manual clock each advance runs the actions of
// its interval at their exact times, and a replay is the same every time.
// Every action goes through the operator desk the windows and the control
// API use, so the listeners, and a running recording, hear of it.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "scenario/scenario_format.h"
#include "simulation/operator_desk.h"
#include "simulation/scheduler.h"
#include "simulation/station.h"

namespace vak {

// The action made through `desk` as the operator made it at the windows.
// Nothing, or why it could not be made: what the windows would not offer
// at that moment (a nozzle already lifted, a pump not laid out, a "Ler"
// button disabled, a module already switched as the action has it).
std::string ApplyOperatorAction(OperatorDesk& desk, const OperatorActionRecord& action);

class ScenarioReplayer {
 public:
  // `faults` sets and clears the modules' link faults; without it a fault
  // action is skipped.
  ScenarioReplayer(Station& station, Scheduler& scheduler, const TimeSource& time,
                   FaultControl* faults = nullptr);
  ~ScenarioReplayer();  // stops
  ScenarioReplayer(const ScenarioReplayer&) = delete;
  ScenarioReplayer& operator=(const ScenarioReplayer&) = delete;

  // Plays `steps` (read from `file`) from now. With the manual clock the
  // actions at 0 ms run before this returns. False when a replay is
  // running already.
  bool Start(std::vector<ScenarioStep> steps, const std::string& file);
  // The actions not yet made are dropped. Nothing when none runs.
  void Stop();

  struct Skipped {
    int Line = 0;
    std::string Reason;
  };
  struct Status {
    bool Running = false;
    bool Finished = false;  // every action made (or skipped)
    std::string File;
    size_t Done = 0;        // actions made or skipped so far
    size_t Total = 0;
    std::optional<int64_t> NextAtMs;  // the next action's time in the file
    std::vector<Skipped> SkippedActions;
  };
  Status CurrentStatus() const;

 private:
  void ScheduleNext();
  void RunNext();

  Station& station_;
  Scheduler& scheduler_;
  const TimeSource& time_;
  OperatorDesk desk_;
  // Guarded by the station lock: the actions run under it.
  bool running_ = false;
  bool started_ = false;
  std::string file_;
  std::vector<ScenarioStep> steps_;
  size_t done_ = 0;
  int64_t startMs_ = 0;
  uint64_t pending_ = 0;  // the scheduled work, 0 for none
  std::vector<Skipped> skipped_;
};

}  // namespace vak
