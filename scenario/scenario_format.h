// The scenario file: the operator's actions as JSON Lines, one object a
// line, each with its time on the schedule's clock since the recording
// started. What the recorder writes and the replayer reads:
//
//   {"at_ms": 12500, "time": "2026-12-15T10:00:12.500", "action": "lift",
//    "module": 1, "pump": 2, "nozzle": 1}
//
// Modules, pumps and nozzles are numbered from 1, as the control API numbers
// them. `time` is for people and is not read back; `note` is free text for
// hand-written scenarios.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "simulation/clock.h"
#include "simulation/station_view.h"

namespace vak {

// A switch-on's model or mode item when the line gives none: the switch
// takes the panel's choice as it is when the line is played.
inline constexpr int kChoiceAsItIs = -2;

// The action kind's name in the file: "switch", "close_window", "model",
// "mode", "offline", "fast", "lift", "hang_up", "tag", "defaults", "faults",
// "clear_faults".
const char* ActionName(OperatorActionKind kind);

// The record of link faults set on module `module` (an index), or cleared
// when `settings` is null.
OperatorActionRecord FaultsAction(int module, const FaultSettings* settings);

// One line of the file, without its line end.
std::string ScenarioLine(const OperatorActionRecord& action, int64_t atMs, const LocalTime& time);

// One action of a scenario, with the line it came from.
struct ScenarioStep {
  int64_t AtMs = 0;
  int Line = 0;
  OperatorActionRecord Action;
};

// Why a scenario was refused: the line (1 for the first; 0 for the file as a
// whole) and the reason.
struct ScenarioError {
  int Line = 0;
  std::string Reason;
  // "line 3: unknown action \"jump\"", or the reason alone without a line.
  std::string Text() const;
};

// The steps of a scenario's text for a station of `moduleCount` modules.
// Empty lines are skipped. Nothing, with the first fault in `error`, when a
// line is not a JSON object, names an unknown action or field, lacks a field
// its action needs, gives a value of the wrong type or out of range (a module
// beyond `moduleCount`, a pump or nozzle beyond 4, unsound faults), or comes
// before the line above it in time.
std::optional<std::vector<ScenarioStep>> ParseScenario(const std::string& text, int moduleCount,
                                                       ScenarioError* error);

// The same for a file; a file that cannot be read, is not a regular file or
// holds more than 16 MiB is refused with line 0. A FIFO never blocks it.
std::optional<std::vector<ScenarioStep>> LoadScenario(const std::string& path, int moduleCount,
                                                      ScenarioError* error);
// The same for a file already opened for reading, named `name` in `error`.
std::optional<std::vector<ScenarioStep>> LoadScenario(int fd, const std::string& name, int moduleCount,
                                                      ScenarioError* error);

}  // namespace vak
