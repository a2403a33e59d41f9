/*
 * Turns operator requests into calls on the station and reports what came of them as an Outcome. A
 * typical method checks its arguments and indexes, takes the station lock, compares the request
 * with the current state and only then makes the press, so nothing can change between the check
 * and the press. The station methods called under that lock take it again themselves, so it has to
 * stay re-entrant. PressNozzle and PressReadTag skip the checks of what the window offers and
 * leave the decision to the station. Link faults go to the optional FaultControl instead.
 */
#include "simulation/operator_desk.h"

#include <mutex>

#include "simulation/module_switches.h"
#include "simulation/station.h"

namespace vak {

namespace {

// These texts reach the front ends in Refusal::message or, for the already-on and already-off
// pair, in Outcome::asItWas.
const char* const kUnknownModule = "unknown module";
const char* const kUnknownPump = "unknown pump";
const char* const kUnknownNozzle = "unknown nozzle";
const char* const kModelGoesWithOn = "\"model\" goes with \"on\": true";
const char* const kModeGoesWithOn = "\"mode\" goes with \"on\": true";
const char* const kNoSuchModel = "\"model\" must be gilbarco, wayne or mecanica";
const char* const kNoSuchMode = "\"mode\" must be automatic, software or card or null";
const char* const kLockedWhileOn = "the module is on: switch it off before changing its model or mode";
const char* const kAlreadyOn = "the module is already on";
const char* const kAlreadyOff = "the module is already off";
const char* const kSwitchedOff = "the module is switched off";
const char* const kAlreadyLifted = "the nozzle is already lifted";
const char* const kOtherNozzleLifted = "another nozzle of the pump is lifted";
const char* const kMechanicalNozzle = "a mechanical pump has only nozzle 1";
const char* const kNotLifted = "the nozzle is not lifted";
const char* const kBusy = "the pump is busy: its last fill waits to be read by the master";
const char* const kCardModeOnly = "tags are read only in card mode";
const char* const kTagNeedsLift = "a tag is read only while a nozzle of the pump is lifted";
const char* const kNoFaultsToSet = "link faults cannot be set here";
const char* const kNoFaultsToClear = "link faults cannot be cleared here";

// The result converts implicitly to an Outcome or to an optional Refusal, so operations and
// PumpUsable alike can return it directly.
Refusal NotNow(std::string message) { return {Refusal::NotNow, std::move(message)}; }
Refusal Invalid(std::string message) { return {Refusal::Invalid, std::move(message)}; }

bool IsModelItem(int item) { return item >= 0 && item < kModelItemCount; }
// The range test relies on the mode items being consecutive, with none lowest and card highest;
// "none" itself is accepted as a choice.
bool IsModeItem(int item) { return item >= kModeItemNone && item <= kModeItemCard; }

// The mode choice a module's recorded mode was switched on with; nothing
// for a record that holds none of the three.
std::optional<int> ModeItemOfRecord(uint8_t mode) {
  switch (mode) {
    case ModeAutomatic: return kModeItemAutomatic;
    case ModeSoftware: return kModeItemSoftware;
    case ModeCard: return kModeItemCard;
    default: return std::nullopt;
  }
}

}  // namespace

const std::string& Outcome::asItWas() const {
  // Being static, the empty string outlives the call, so the returned reference stays valid when
  // nothing was recorded.
  static const std::string kNothing;
  return asItWas_ ? *asItWas_ : kNothing;
}

std::optional<Refusal> OperatorDesk::FindModule(int module) const {
  if (!IsModule(module)) return Refusal{Refusal::NotFound, kUnknownModule};
  return std::nullopt;
}

std::optional<Refusal> OperatorDesk::FindPump(int module, int pump) const {
  if (auto refusal = FindModule(module)) return refusal;
  // Reached only for an existing module, so an unknown module is named before an unknown pump.
  if (!IsPump(pump)) return Refusal{Refusal::NotFound, kUnknownPump};
  return std::nullopt;
}

// Indexes the module's record unchecked: callers run FindPump first and hold the station lock. A
// Windows user is not refused for a module that is off.
std::optional<Refusal> OperatorDesk::PumpUsable(int module, int pump) {
  if (user_ == DeskUser::Remote && !station_.Modules[module].SwitchedOn) return NotNow(kSwitchedOff);
  const PumpOffer offer = station_.OfferAt(module, pump);
  // Pumps are enabled from index 0 up to the number laid out: with 2 laid out, pumps 0 and 1 pass
  // and pump 2 is refused with "the module has 2 pumps".
  if (!offer.BoxEnabled) {
    return NotNow("the pump is disabled: the module has " + std::to_string(offer.LaidOutPumps) + " pumps");
  }
  return std::nullopt;
}

Outcome OperatorDesk::SwitchModule(int module, bool on, std::optional<int> modelItem,
                                   std::optional<int> modeItem) {
  // The arguments are judged before the module is looked up, so a bad combination is Invalid even
  // for a module that does not exist.
  if (!on && modelItem) return Invalid(kModelGoesWithOn);
  if (!on && modeItem) return Invalid(kModeGoesWithOn);
  if (modelItem && !IsModelItem(*modelItem)) return Invalid(kNoSuchModel);
  if (modeItem && !IsModeItem(*modeItem)) return Invalid(kNoSuchMode);
  if (auto refusal = FindModule(module)) return *refusal;
  std::lock_guard guard(station_.Lock());
  const ModuleRecord& record = station_.Modules[module];
  // The model is compared with the module's own panel, but the mode with its record, because the
  // main window's mode choice is shared by the modules and may have moved since this one was
  // switched on. A record without a known mode differs from any mode asked for, so the request is
  // refused.
  if (on == (record.SwitchedOn != 0)) {
    // Already so: fine as it is, but its make and mode cannot change now.
    if (on && ((modelItem && *modelItem != station_.Console.Panels[module].ModelItem) ||
               (modeItem && ModeItemOfRecord(record.OperationMode) != *modeItem))) {
      return NotNow(kLockedWhileOn);
    }
    return Outcome::AsItWas(on ? kAlreadyOn : kAlreadyOff);
  }
  // Both choices must be in place before the press, which reads them to switch on. The model
  // cannot be refused here, as the module is known to be off. The mode set stays as the main
  // window's choice afterwards.
  if (modelItem) vak::ChooseModel(station_, module, *modelItem);
  if (modeItem) station_.SetModeChoice(*modeItem);
  // The press toggles; it goes the right way only because the state was found to differ from `on`
  // under this same lock.
  vak::PressModuleSwitch(station_, module);
  return Outcome::Done();
}

Outcome OperatorDesk::PressModuleSwitch(int module) {
  if (auto refusal = FindModule(module)) return *refusal;
  vak::PressModuleSwitch(station_, module);
  return Outcome::Done();
}

Outcome OperatorDesk::CloseModuleWindow(int module) {
  if (auto refusal = FindModule(module)) return *refusal;
  vak::CloseModuleWindow(station_, module);
  return Outcome::Done();
}

Outcome OperatorDesk::ChooseModel(int module, int modelItem) {
  if (!IsModelItem(modelItem)) return Invalid(kNoSuchModel);
  if (auto refusal = FindModule(module)) return *refusal;
  std::lock_guard guard(station_.Lock());
  // Tested before the lock on the model, so asking a running module for the model it already has
  // is not a refusal.
  if (station_.Console.Panels[module].ModelItem == modelItem) return Outcome::AsItWas("the model is chosen already");
  if (!vak::ChooseModel(station_, module, modelItem)) return NotNow(kLockedWhileOn);
  return Outcome::Done();
}

Outcome OperatorDesk::ChooseMode(int modeItem) {
  if (!IsModeItem(modeItem)) return Invalid(kNoSuchMode);
  std::lock_guard guard(station_.Lock());
  // Taken before the choice is set, since afterwards the two would always be equal.
  const bool same = station_.Console.ModeChoice == modeItem;
  // Set even when the same: the windows are told the choice again.
  station_.SetModeChoice(modeItem);
  return same ? Outcome::AsItWas("the mode is chosen already") : Outcome::Done();
}

Outcome OperatorDesk::SetOffLine(int module, bool checked) {
  if (auto refusal = FindModule(module)) return *refusal;
  std::lock_guard guard(station_.Lock());
  // Returning here keeps an unchanged box from being set again.
  if (station_.Switches[module].OffLine == checked) return Outcome::AsItWas("the box is so already");
  SetOffLineBox(station_, module, checked);
  return Outcome::Done();
}

Outcome OperatorDesk::SetFast(int module, bool checked) {
  if (auto refusal = FindModule(module)) return *refusal;
  std::lock_guard guard(station_.Lock());
  if (station_.Switches[module].Fast == checked) return Outcome::AsItWas("the box is so already");
  SetFastBox(station_, module, checked);
  return Outcome::Done();
}

Outcome OperatorDesk::LiftNozzle(int module, int pump, int nozzle) {
  if (auto refusal = FindPump(module, pump)) return *refusal;
  if (!IsNozzle(nozzle)) return Refusal{Refusal::NotFound, kUnknownNozzle};
  std::lock_guard guard(station_.Lock());
  if (auto refusal = PumpUsable(module, pump)) return *refusal;
  // The nozzle's button toggles, and another nozzle's would hang up the one
  // lifted: the press is made only where it lifts.
  const PumpOffer offer = station_.OfferAt(module, pump);
  // Nozzle numbers start at 1 and the offer's arrays at 0, while the station's press methods take
  // pump numbers from 1: pump 0, nozzle 2 is read at NozzleUp[1] and pressed as pump 1, nozzle 2.
  if (offer.NozzleUp[nozzle - 1]) return NotNow(kAlreadyLifted);
  if (!offer.NozzleEnabled[nozzle - 1]) return NotNow(kOtherNozzleLifted);
  switch (station_.NozzlePressOf(module, pump + 1, nozzle)) {
    case NozzlePress::Lift: break;
    case NozzlePress::MechanicalOtherNozzle: return NotNow(kMechanicalNozzle);
    // A hang-up answer means the pump still has an active nozzle although this button looked free;
    // toggling would end that one instead of lifting.
    case NozzlePress::HangUp:
    case NozzlePress::Busy: return NotNow(kBusy);
  }
  station_.ToggleNozzle(module, pump + 1, nozzle);
  return Outcome::Done();
}

Outcome OperatorDesk::HangUpNozzle(int module, int pump, int nozzle) {
  if (auto refusal = FindPump(module, pump)) return *refusal;
  if (!IsNozzle(nozzle)) return Refusal{Refusal::NotFound, kUnknownNozzle};
  std::lock_guard guard(station_.Lock());
  if (auto refusal = PumpUsable(module, pump)) return *refusal;
  // NozzlePressOf does not compare the nozzle with the active one, so this test is what ties the
  // hang-up to the nozzle named.
  if (!station_.OfferAt(module, pump).NozzleUp[nozzle - 1]) return NotNow(kNotLifted);
  // A finished fill keeps its nozzle active but answers Busy until it has been closed and read.
  if (station_.NozzlePressOf(module, pump + 1, nozzle) != NozzlePress::HangUp) return NotNow(kBusy);
  station_.ToggleNozzle(module, pump + 1, nozzle);
  return Outcome::Done();
}

Outcome OperatorDesk::PressNozzle(int module, int pump, int nozzle) {
  if (auto refusal = FindPump(module, pump)) return *refusal;
  if (!IsNozzle(nozzle)) return Refusal{Refusal::NotFound, kUnknownNozzle};
  // No lock is needed here: ToggleNozzle decides and acts under its own, and returns the press it
  // made or the reason it made none.
  switch (station_.ToggleNozzle(module, pump + 1, nozzle)) {
    case NozzlePress::Lift:
    case NozzlePress::HangUp: return Outcome::Done();
    case NozzlePress::MechanicalOtherNozzle: return NotNow(kMechanicalNozzle);
    case NozzlePress::Busy: break;
  }
  return NotNow(kBusy);
}

Outcome OperatorDesk::ReadTag(int module, int pump, bool customer, const std::string& text) {
  if (auto refusal = FindPump(module, pump)) return *refusal;
  std::lock_guard guard(station_.Lock());
  if (auto refusal = PumpUsable(module, pump)) return *refusal;
  const PumpOffer offer = station_.OfferAt(module, pump);
  const bool cardMode = station_.Modules[module].OperationMode == ModeCard;
  if (!(customer ? offer.ReadCustomerEnabled : offer.ReadAttendantEnabled)) {
    // In card mode a disabled button means no nozzle is up; otherwise the mode is the reason.
    return NotNow(cardMode ? kTagNeedsLift : kCardModeOnly);
  }
  if (user_ == DeskUser::Remote) {
    if (!cardMode) return NotNow(kCardModeOnly);
    // Passing no destination only validates the text. A Windows user's bad text goes on to the
    // station, which answers with its message box.
    if (const char* problem = CheckTag(text, nullptr)) return Invalid(problem);
  }
  return PressReadTag(module, pump, customer, text);
}

Outcome OperatorDesk::PressReadTag(int module, int pump, bool customer, const std::string& text) {
  if (auto refusal = FindPump(module, pump)) return *refusal;
  if (customer) {
    station_.ReadCustomerTagField(module, pump + 1, text);
  } else {
    station_.ReadAttendantTagField(module, pump + 1, text);
  }
  // Done means the button was pressed, not that the tag was accepted: the field methods return
  // nothing.
  return Outcome::Done();
}

Outcome OperatorDesk::RestoreDefaults() {
  vak::RestoreDefaults(station_);
  return Outcome::Done();
}

Outcome OperatorDesk::SetFaults(int module, const FaultSettings& settings) {
  if (auto refusal = FindModule(module)) return *refusal;
  // Settings are checked before the fault control is looked for, so bad ones are Invalid even
  // where faults cannot be set.
  if (std::string problem = FaultSettingsProblem(settings); !problem.empty()) return Invalid(problem);
  if (faults_ == nullptr) return NotNow(kNoFaultsToSet);
  return faults_->SetFaults(module, settings);
}

Outcome OperatorDesk::ClearFaults(int module) {
  if (auto refusal = FindModule(module)) return *refusal;
  if (faults_ == nullptr) return NotNow(kNoFaultsToClear);
  return faults_->ClearFaults(module);
}

}  // namespace vak
