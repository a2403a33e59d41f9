// A station with one module switched on, driven as the main timer, the pump
// timers and the operator would drive it, at a fixed time of day.
#pragma once

#include <gtest/gtest.h>

#include "simulation/station.h"
#include "support/recording_view.h"

namespace vak::testing_support {

inline LocalTime ForecourtTime() { return LocalTime{2026, 3, 14, 15, 9, 26, 535}; }

class Forecourt : public ::testing::Test {
 protected:
  static constexpr int kModule = 0;

  // What the console does when the operator switches a module on.
  void SwitchOn(uint8_t mode, uint8_t model = ModelGilbarco, int module = kModule) {
    static constexpr char kCodes[] = {ModelCodeGilbarco, ModelCodeWayne, ModelCodeMecanica};
    ModuleRecord& m = station.Modules[module];
    m.SwitchedOn = 1;
    m.OperationMode = mode;
    m.Model = model;
    m.ModelCode = kCodes[model];
    m.SaleSequence = 0;
  }

  // What a status poll does to one pump's mailbox: takes the code out.
  int Take(int pump, int module = kModule) {
    PumpRecord& p = station.Modules[module].Pumps[pump];
    const int code = p.ReportCode;
    p.ReportCode = StateNone;
    return code;
  }

  void PumpTicks(int count, int pump = 0, int module = kModule) {
    for (int k = 0; k < count; ++k) station.DispenseTick(module, pump);
  }

  // An automatic-mode fill on pump 1: lift `nozzle`, one main tick starts
  // the fill, its report is taken, fuel runs for `ticks` pump ticks, hang up.
  void FillAndHangUp(int nozzle, int ticks) {
    station.ToggleNozzle(kModule, 1, nozzle);
    station.MainTick();
    Take(0);
    PumpTicks(ticks);
    station.ToggleNozzle(kModule, 1, nozzle);
  }

  ModuleRecord& Mod(int module = kModule) { return station.Modules[module]; }
  PumpRecord& Pump(int pump = 0, int module = kModule) { return Mod(module).Pumps[pump]; }
  NozzleRecord& Nozzle(int pump, int nozzle, int module = kModule) {
    return Pump(pump, module).Nozzles[nozzle - 1];
  }

  RecordingView view;
  Station station{view, ForecourtTime};
};

}  // namespace vak::testing_support
