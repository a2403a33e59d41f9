// The operator's side of the forecourt: lifting and hanging up nozzles, and
// presenting attendant and customer tags at a pump.
#include <algorithm>
#include <cstring>

#include "simulation/station.h"

namespace vak {
namespace {

const char* const kTagLengthMessage = "Tag Invalida! A Tag deve conter 16 caracteres!";
const char* const kTagCharacterMessage =
    "Tag Invalida! Utilize apenas números e caracteres entre 'a' e 'f'!";
const char* const kTagKindMessage = "Erro ao Identificar Tag!";

// Blanks and control characters, which the tag field may hold around a tag.
bool IsBlank(unsigned char c) { return c <= ' ' || c == 0x7F; }

std::string Trimmed(const std::string& text) {
  size_t first = 0;
  size_t last = text.size();
  while (first < last && IsBlank(static_cast<unsigned char>(text[first]))) ++first;
  while (last > first && IsBlank(static_cast<unsigned char>(text[last - 1]))) --last;
  return text.substr(first, last - first);
}

// Characters, not bytes: the field's text is UTF-8, and a letter such as 'ç'
// counts as one character of the tag.
size_t CharacterCount(const std::string& text) {
  return static_cast<size_t>(std::count_if(text.begin(), text.end(), [](char c) {
    return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  }));
}

bool IsTagCharacter(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

}  // namespace

NozzlePress Station::NozzlePressOf(int module, int pumpNumber, int nozzle) {
  std::lock_guard guard(lock_);
  if (!IsModule(module) || !IsPump(pumpNumber - 1) || !IsNozzle(nozzle)) return NozzlePress::Busy;
  const ModuleRecord& mod = Modules[module];
  // Mechanical pumps are simulated with one nozzle.
  if (mod.Model == ModelMecanica && nozzle != 1) return NozzlePress::MechanicalOtherNozzle;
  const PumpRecord& p = mod.Pumps[pumpNumber - 1];
  if (p.ActiveNozzle != 0) {
    // The nozzle is already down and the fill waits to be closed and read:
    // the pump is busy until then, so the press is ignored. Dropping the
    // fill here would lose its volume from the totalizer and leave a sale
    // report without a nozzle.
    return p.Phase == PhaseFinished ? NozzlePress::Busy : NozzlePress::HangUp;
  }
  return p.Phase == PhaseIdle ? NozzlePress::Lift : NozzlePress::Busy;  // busy without a nozzle up
}

PumpOffer Station::OfferAt(int module, int pump) {
  std::lock_guard guard(lock_);
  PumpOffer offer;
  if (!IsModule(module) || !IsPump(pump)) return offer;
  const ModuleWindowState& window = Console.Windows[module];
  const PumpControls& controls = window.Pumps[pump];
  offer.LaidOutPumps = window.LaidOutPumps;
  offer.BoxEnabled = pump < window.LaidOutPumps;
  offer.NozzleUp = controls.NozzleUp;
  offer.NozzleEnabled = controls.NozzleEnabled;
  offer.ReadAttendantEnabled = controls.ReadAttendantEnabled;
  offer.ReadCustomerEnabled = controls.ReadCustomerEnabled;
  return offer;
}

NozzlePress Station::ToggleNozzle(int module, int pumpNumber, int nozzle) {
  std::lock_guard guard(lock_);
  const NozzlePress press = NozzlePressOf(module, pumpNumber, nozzle);
  if (press != NozzlePress::Lift && press != NozzlePress::HangUp) return press;
  ModuleRecord& mod = Modules[module];
  const int i = pumpNumber - 1;
  PumpRecord& p = mod.Pumps[i];
  const bool lift = press == NozzlePress::Lift;

  const LocalTime now = Now();
  if (!lift) {
    Ledger.HungUp(module, i, now);
    if (p.Phase == PhaseDispensing) {
      p.Phase = PhaseFinished;  // the next main tick closes the fill
    } else if (p.Phase == PhaseBlocked) {
      if (p.SavedPhase == PhaseDispensing || p.SavedPhase == PhaseFinished) {
        p.Phase = PhaseFinished;
      } else {
        // Blocked before the fill started: nothing was dispensed, so there is
        // no sale. The pump stays blocked and unblocks to idle.
        p.SavedPhase = PhaseIdle;
        p.ActiveNozzle = 0;
        Ledger.NoSale(module, i, now);
      }
    } else {
      // Hung up before dispensing; State 0 makes the next step post idle.
      p.Phase = PhaseIdle;
      p.State = StateNone;
      p.ActiveNozzle = 0;
      Ledger.NoSale(module, i, now);
    }
    SetPumpTimer(module, i, false);
    Console.ShowNozzleHungUp(module, i, nozzle);
  } else {
    const bool pendingMatches =
        PendingAuth.Pending == 1 && PendingAuth.Module == module && PendingAuth.Pump == i &&
        (mod.Model != ModelWayne || PendingAuth.Nozzle == nozzle);
    if (pendingMatches) {
      p.Phase = PhaseAuthorised;
    } else {
      p.Phase = mod.OperationMode == ModeAutomatic ? PhaseAuthorised : PhaseLifted;
      PendingAuth.NozzleLifted = 1;
    }
    SetPumpTimer(module, i, true);
    // Only card mode reads tags at the pump.
    Console.ShowNozzleLifted(module, i, nozzle, mod.OperationMode == ModeCard);
    p.ActiveNozzle = nozzle;
    const std::optional<uint32_t> preset =
        p.PresetActive ? std::optional<uint32_t>(p.PresetValue) : std::nullopt;
    Ledger.Lifted(module, i, nozzle, mod.OperationMode, p.Nozzles[nozzle - 1].PricePerLitre,
                  preset, now);
    if (p.Phase == PhaseAuthorised) {
      // Authorised before the lift (by the master, or by a tag in card
      // mode), or by the module itself in automatic mode.
      const Authorisation by = !pendingMatches ? Authorisation::Automatic
                               : mod.OperationMode == ModeCard ? Authorisation::Tag
                                                                : Authorisation::Master;
      Ledger.Authorised(module, i, by, preset, now);
    }
  }
  SyncWindow(module);
  View().OperatorAction({.Kind = lift ? OperatorActionKind::Lift : OperatorActionKind::HangUp,
                         .Module = module, .Pump = i, .Nozzle = nozzle});
  return press;
}

const char* CheckTag(const std::string& text, std::string* tag) {
  std::string trimmed = Trimmed(text);
  if (CharacterCount(trimmed) != static_cast<size_t>(kTagLength)) return kTagLengthMessage;
  std::transform(trimmed.begin(), trimmed.end(), trimmed.begin(), [](char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  });
  if (!std::all_of(trimmed.begin(), trimmed.end(), IsTagCharacter)) return kTagCharacterMessage;
  if (tag != nullptr) *tag = trimmed;
  return nullptr;
}

bool Station::ReadTag(int module, const std::string& text, int pump, int kind) {
  std::lock_guard guard(lock_);
  if (!IsModule(module) || !IsPump(pump)) return false;

  std::string tag;
  if (const char* refusal = CheckTag(text, &tag)) {
    View().ShowMessage(kMessageTitle, refusal, MessageIcon::Warning);
    return false;
  }

  PumpRecord& p = Modules[module].Pumps[pump];
  switch (kind) {
    case TagAttendant:
      std::memcpy(p.AttendantTag, tag.data(), kTagLength);
      p.AttendantTag[kTagLength] = '\0';
      p.CardAccepted = 1;
      AuthorizeNozzle(module, pump, 0);
      return true;
    case TagCustomer:
      std::memcpy(p.CustomerTag, tag.data(), kTagLength);
      p.CustomerTag[kTagLength] = '\0';
      return true;
    default:
      View().ShowMessage(kMessageTitle, kTagKindMessage, MessageIcon::Warning);
      return false;
  }
}

void Station::ReadAttendantTagField(int module, int pumpNumber, const std::string& text) {
  std::lock_guard guard(lock_);
  if (!IsModule(module) || !IsPump(pumpNumber - 1)) {
    return;
  }
  // An accepted tag stays in the field as typed; a refused one gives way to
  // the default tag.
  const bool accepted = ReadTag(module, text, pumpNumber - 1, TagAttendant);
  Console.SetAttendantTagText(module, pumpNumber - 1, accepted ? text : DefaultAttendantTag);
  SyncWindow(module);
  View().OperatorAction(
      {.Kind = OperatorActionKind::Tag, .Module = module, .Pump = pumpNumber - 1, .Text = text});
}

void Station::ReadCustomerTagField(int module, int pumpNumber, const std::string& text) {
  std::lock_guard guard(lock_);
  if (!IsModule(module) || !IsPump(pumpNumber - 1)) {
    return;
  }
  const bool accepted = ReadTag(module, text, pumpNumber - 1, TagCustomer);
  Console.SetCustomerTagText(module, pumpNumber - 1, accepted ? text : "");
  SyncWindow(module);
  View().OperatorAction({.Kind = OperatorActionKind::Tag, .Module = module, .Pump = pumpNumber - 1,
                         .Customer = true, .Text = text});
}

void Station::EnableTagEntry(int module) {
  std::lock_guard guard(lock_);
  if (!IsModule(module)) return;
  Console.EnableTagEntry(module, DefaultAttendantTag);
  SyncWindow(module);
}

void Station::DisableTagEntry(int module) {
  std::lock_guard guard(lock_);
  if (!IsModule(module)) return;
  Console.DisableTagEntry(module);
  SyncWindow(module);
}

}  // namespace vak
