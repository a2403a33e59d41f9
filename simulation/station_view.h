// The narrow window through which the core reaches the screen. The Qt
// windows implement it; tests implement it with a recording fake.
//
// Every call is made while the station lock is held, from either the
// user-interface thread or the exchange thread. An implementation must
// therefore never block (no modal dialog inside the call: queue it) and
// never call back into the Station.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "simulation/station_model.h"

namespace vak {

// The four display fields of a nozzle row in a module window.
enum NozzleField { FieldValor = 1, FieldVolume = 2, FieldPpl = 3, FieldTot = 4 };

enum class MessageIcon { Warning, Error };

// What a module window shows apart from the nozzle values: kept by the core
// so that the forecourt can be driven and checked without windows.
struct PumpControls {
  bool TimerRunning = false;                           // TimerBomba<p>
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

  // A label of the main window, by object name (LblNumBombasVAK3, LblModoOpVAK3).
  virtual void SetLabel(const std::string& objectName, const std::string& text) = 0;

  // A line for the traffic monitor, bytes in the Windows-1252 code page.
  virtual void AddMonitorLine(const std::string& bytes) = 0;
  virtual void ClearMonitor() = 0;

  // A message box with an OK button, owned by no window. Shown after the
  // current unit of work, never inside it.
  virtual void ShowMessage(const std::string& title, const std::string& text,
                           MessageIcon icon) = 0;
};

// A view that shows nothing: the station without windows.
class NullStationView : public StationView {
 public:
  void ShowNozzleField(int, int, int, NozzleField, uint64_t) override {}
  void SyncModuleWindow(int, const ModuleWindowState&) override {}
  void SetLabel(const std::string&, const std::string&) override {}
  void AddMonitorLine(const std::string&) override {}
  void ClearMonitor() override {}
  void ShowMessage(const std::string&, const std::string&, MessageIcon) override {}
};

}  // namespace vak
