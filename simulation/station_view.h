// The narrow window through which the core tells its front ends what
// changed. The Qt windows and the control API implement it; tests implement
// it with a recording fake. Several can listen to one station at once.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "simulation/clock.h"
#include "simulation/sales_ledger.h"
#include "simulation/station_model.h"

namespace vak {

// The four display fields of a nozzle row in a module window.
enum NozzleField { FieldValor = 1, FieldVolume = 2, FieldPpl = 3, FieldTot = 4 };

enum class MessageIcon { Warning, Error };

// What a module window shows apart from the nozzle values: kept by the core
// so that the forecourt can be driven and checked without windows.
struct PumpControls {
  bool TimerRunning = false;  // TimerBomba<p>: the forecourt's pump timer, as it runs
  std::array<bool, kNozzlesPerPump> NozzleEnabled{true, true, true, true};  // BtnLigaBo<p>Bi<n>
  std::array<bool, kNozzlesPerPump> NozzleUp{};        // caption "Desl" when true, "Liga" otherwise
  bool TagFieldsEnabled = false;                       // MEdtTagFrentista<p>, MEdtTagCliente<p>
  std::string AttendantText = std::string(kTagLength, ' ');
  std::string CustomerText = std::string(kTagLength, ' ');
  // Counts the times the station set each tag field's text. The window
  // writes the text whenever its count moves, whatever the operator typed
  // since, and leaves the field alone otherwise, so typing is never wiped
  // by an unrelated refresh.
  uint32_t AttendantTextSets = 0;
  uint32_t CustomerTextSets = 0;
  bool ReadAttendantEnabled = false;                   // BtnLeFrentistaBo<p>
  bool ReadCustomerEnabled = false;                    // BtnLeClienteBo<p>
};

struct ModuleWindowState {
  bool Visible = false;
  std::string Caption = "VAK - DESLIGADA";
  int InitialPumpCount = kDefaultPumpCount;
  int LaidOutPumps = kDefaultPumpCount;  // pump boxes enabled; sets the window height
  std::array<PumpControls, kPumpsPerModule> Pumps{};
};

// What one module's panel on the main window shows.
struct ModulePanelState {
  bool SwitchedOn = false;
  int ModelItem = 0;                 // the model choice: Gilbarco, Wayne, Mecânica
  std::string PumpCountText = "0";   // "Número de Bombas:"
  std::string ModeLetter = "A";      // "Modo de Operação:"
  bool OffLine = false;              // the "Off-Line" box
  bool Fast = false;                 // the "Rápido" box
  bool Faults = false;               // link faults are injected into the module's replies
};

// The two ends of the link, IPv4 addresses and ports in host order.
struct LinkEnds {
  uint32_t MasterAddress = 0x7F000001;  // 127.0.0.1
  uint16_t MasterPort = 0;
  uint32_t LocalAddress = 0x7F000001;
  uint16_t LocalPort = 0;
};

// One datagram of the exchange with the master, as it went over the wire.
struct TrafficEntry {
  LocalTime Time;
  bool Received = true;  // from the master; false for a reply sent to it
  int Module = -1;       // module index the datagram names, -1 for none
  std::string Bytes;
  LinkEnds Ends;         // where it came from and went to
  // A fault injected on purpose into this reply ("drop", "delay 120 ms",
  // "bad_lrc", ...); empty for none. A dropped reply is told with the bytes
  // it would have had; a delayed one goes on the wire DelayMs later.
  std::string Fault;
  int DelayMs = 0;
};

struct FaultSettings;

// What the operator does to the forecourt, at the windows or through the
// control API: one kind per operation.
enum class OperatorActionKind {
  Switch,       // the panel's "Liga"/"Desliga" button
  CloseWindow,  // a module window closed (the module switched off)
  Model,        // the panel's model choice
  Mode,         // the main window's operation-mode choice
  OffLineBox,   // the panel's "Off-Line" box
  FastBox,      // the panel's "Rápido" box
  Lift,         // a nozzle's button, the nozzle on its hook
  HangUp,       // a nozzle's button, the nozzle lifted
  Tag,          // a "Ler" button with the tag field's text
  Defaults,     // the default configuration, from the menu
  Faults,       // link faults set on a module
  ClearFaults,  // a module's link faults cleared
};

// One operation the operator made, with what it was made with. Modules and
// pumps are indexes, nozzles numbers 1..4; fields an operation does not use
// keep their defaults.
struct OperatorActionRecord {
  OperatorActionKind Kind = OperatorActionKind::Switch;
  int Module = -1;
  int Pump = -1;
  int Nozzle = 0;
  bool On = false;        // Switch, OffLineBox, FastBox
  int ModelItem = -1;     // Switch (on), Model: the panel's model item
  int ModeItem = -1;      // Switch (on), Mode: the mode item, -1 for none
  bool Customer = false;  // Tag: the customer's tag rather than the attendant's
  std::string Text{};     // Tag: the field's text as read
  std::shared_ptr<const FaultSettings> Faults{};  // Faults
};

// A listener of the station: what changed in the forecourt, in its own
// terms. The windows map it to their widgets, the control API to JSON.
//
// Every call is made while the station lock is held, from whichever thread
// does the unit of work (the user-interface thread, the exchange thread, the
// clock's thread, a control API request). A listener must therefore never
// block (no modal dialog inside the call: queue it) and never call back into
// the Station.
class StationView {
 public:
  virtual ~StationView() = default;

  // One display field of one nozzle (pump index 0..3, nozzle 1..4). `value`
  // is the raw stored quantity the field shows (millionths, millilitres,
  // thousandths per litre, millilitres); the window formats it.
  virtual void ShowNozzleField(int module, int pump, int nozzle, NozzleField field,
                               uint64_t value) = 0;

  // The module window's controls, caption, visibility and pump boxes changed.
  virtual void SyncModuleWindow(int module, const ModuleWindowState& state) = 0;

  // A line for the traffic monitor, bytes in the Windows-1252 code page.
  virtual void AddMonitorLine(const std::string& bytes) = 0;
  virtual void ClearMonitor() = 0;

  // A message box with an OK button, owned by no window. Shown after the
  // current unit of work, never inside it.
  virtual void ShowMessage(const std::string& title, const std::string& text,
                           MessageIcon icon) = 0;

  // A module's panel changed: its switch, choices, labels or boxes.
  virtual void ModulePanelChanged(int /*module*/, const ModulePanelState& /*panel*/) {}

  // The operation-mode choice of the main window (an item, -1 for none).
  virtual void OperationModeChoiceChanged(int /*item*/) {}

  // A pump's record changed during the unit of work just ending: its phase,
  // report code, nozzle, volumes, preset or tags.
  virtual void PumpChanged(int /*module*/, int /*pump*/, const PumpRecord& /*pump*/) {}

  // A module's own state changed during the unit of work just ending: on or
  // off, make, mode, pump count, off-line, acknowledgement or stored sales.
  virtual void ModuleChanged(int /*module*/, const ModuleRecord& /*record*/) {}

  // A datagram received from the master or sent to it.
  virtual void TrafficFrame(const TrafficEntry& /*entry*/) {}

  // The operator made `action`; told once it is done, whichever front end
  // (or a replayed scenario) made it.
  virtual void OperatorAction(const OperatorActionRecord& /*action*/) {}

  // A fill's record in the sales ledger closed: its sale was read, or the
  // fill ended without one.
  virtual void SaleRecordClosed(const SaleRecord& /*record*/) {}
};

// A view that shows nothing: the station without windows.
class NullStationView : public StationView {
 public:
  void ShowNozzleField(int, int, int, NozzleField, uint64_t) override {}
  void SyncModuleWindow(int, const ModuleWindowState&) override {}
  void AddMonitorLine(const std::string&) override {}
  void ClearMonitor() override {}
  void ShowMessage(const std::string&, const std::string&, MessageIcon) override {}
};

}  // namespace vak
