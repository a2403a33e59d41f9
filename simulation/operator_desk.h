// The operator's desk: every operation the operator makes on the forecourt,
// at the windows, through the control API or in a replayed scenario, each
// one unit of work under the station lock that is made or refused by the
// forecourt's rules. The front ends only map the outcome to what they show:
// the windows nothing more, the control API a status and the refusal's
// message, the replayer the reason an action was skipped.
//
// A made operation is told to the listeners once, as an operator action,
// when it changed something; an operation that finds the station already as
// asked, or that is refused, is not told.
#pragma once

#include <optional>
#include <string>
#include <utility>

#include "simulation/fault_settings.h"
#include "simulation/station_model.h"

namespace vak {

class Station;

// Why an operation was not made.
struct Refusal {
  enum Kind {
    NotFound,  // no such module, pump or nozzle
    NotNow,    // the forecourt does not offer it in the state it is in
    Invalid,   // what it was asked with can never be made
  };
  Kind kind = NotNow;
  std::string message;

  bool operator==(const Refusal&) const = default;
};

// What an operation came to: made, found as it was asked (with what was
// already so), or refused.
class Outcome {
 public:
  Outcome() = default;  // made
  Outcome(Refusal refusal) : refusal_(std::move(refusal)) {}  // NOLINT: a refusal is an outcome
  static Outcome Done() { return {}; }
  // Nothing to do: the station already is as asked. Still ok().
  static Outcome AsItWas(std::string what) {
    Outcome outcome;
    outcome.asItWas_ = std::move(what);
    return outcome;
  }

  bool ok() const { return !refusal_.has_value(); }
  // Made, and something changed (not AsItWas).
  bool changed() const { return ok() && !asItWas_.has_value(); }
  const Refusal& refusal() const { return *refusal_; }
  // What was already so, for an AsItWas; empty otherwise.
  const std::string& asItWas() const;

 private:
  std::optional<Refusal> refusal_;
  std::optional<std::string> asItWas_;
};

// The link faults of the modules, which the simulator keeps beside the
// station. Setting and clearing are told as operator actions by them.
class FaultControl {
 public:
  virtual ~FaultControl() = default;
  virtual Outcome SetFaults(int module, const FaultSettings& settings) = 0;
  virtual Outcome ClearFaults(int module) = 0;
};

// Who makes the operations. At the windows, and in a scenario replayed,
// which repeats what was made there, a press the window offers is made as
// the window makes it. A remote operator (the control API) sees no window
// and is also refused what only the windows make sense of: a press at the
// window of a module switched off, a tag read when the module is not in card
// mode, and a tag text that is no tag (which the window answers with its
// message box and the default tag).
enum class DeskUser { Windows, Remote };

// Modules and pumps are indexes (0..15, 0..3), nozzles numbers 1..4, model
// and mode choices the panels' items (kModelItem..., kModeItem...).
class OperatorDesk {
 public:
  explicit OperatorDesk(Station& station, FaultControl* faults = nullptr,
                        DeskUser user = DeskUser::Windows)
      : station_(station), faults_(faults), user_(user) {}

  // The panel's "Liga"/"Desliga" button, to switch the module `on` or off.
  // Switching on takes the model and mode given (chosen on the panel and
  // the main window first, as the operator does) or, without them, those
  // chosen already. A module already on cannot change its model or mode.
  Outcome SwitchModule(int module, bool on, std::optional<int> modelItem = std::nullopt,
                       std::optional<int> modeItem = std::nullopt);
  // The same button as the window has it: switches the module off when it
  // is on, else on with the choices made.
  Outcome PressModuleSwitch(int module);
  // The operator confirmed closing the module's window: switched off, the
  // window hidden until the module is switched on again.
  Outcome CloseModuleWindow(int module);
  // The panel's model choice, locked while the module is on.
  Outcome ChooseModel(int module, int modelItem);
  // The main window's operation-mode choice (kModeItemNone for none).
  Outcome ChooseMode(int modeItem);
  // The panel's "Off-Line" and "Rápido" boxes.
  Outcome SetOffLine(int module, bool checked);
  Outcome SetFast(int module, bool checked);

  // A nozzle's button, pressed to lift the nozzle or to hang it up: made
  // only when the button offers that.
  Outcome LiftNozzle(int module, int pump, int nozzle);
  Outcome HangUpNozzle(int module, int pump, int nozzle);
  // A "Ler" button, the attendant's or the `customer`'s, with what the tag
  // field holds: made only when the button is enabled.
  Outcome ReadTag(int module, int pump, bool customer, const std::string& text);

  // The same buttons pressed at the module window itself, whose widgets
  // take a press only when enabled: the press is made as the button has it.
  // A nozzle's button lifts or hangs up, as the pump stands (NozzlePressOf).
  Outcome PressNozzle(int module, int pump, int nozzle);
  Outcome PressReadTag(int module, int pump, bool customer, const std::string& text);

  // The default configuration, from the menu.
  Outcome RestoreDefaults();

  // A module's link faults.
  Outcome SetFaults(int module, const FaultSettings& settings);
  Outcome ClearFaults(int module);

 private:
  std::optional<Refusal> FindModule(int module) const;
  std::optional<Refusal> FindPump(int module, int pump) const;
  // The pump's box takes presses (and, for a remote user, the module is on).
  std::optional<Refusal> PumpUsable(int module, int pump);

  Station& station_;
  FaultControl* faults_;
  DeskUser user_;
};

}  // namespace vak
