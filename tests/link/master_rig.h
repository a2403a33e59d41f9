// A station with one module played by a scripted master through
// AnswerDatagram (acknowledgements and link faults included), the operator
// through the station, the clocks by hand: the time of day moves on by a
// second at every main tick, or by any step between them.
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "link/answer.h"
#include "simulation/module_switches.h"
#include "simulation/station.h"
#include "support/frame_builders.h"
#include "support/recording_view.h"

namespace vak::testing_support {

inline constexpr int kModule = 2;

class ClosedRecords : public testing_support::RecordingView {
 public:
  void SaleRecordClosed(const SaleRecord& record) override { closed.push_back(record); }
  std::vector<SaleRecord> closed;
};

// A station with one module, a master that polls it and the clocks.
class Rig {
 public:
  Rig() {
    faults.NowMs = [this] { return ms; };
    station.ModuleCount = 4;
  }

  void SwitchOn(int modeItem, int modelItem = kModelItemGilbarco) {
    SwitchModuleOn(station, kModule, modeItem, modelItem);
    Second();
  }
  // One second: the time of day moves on, the main tick runs and, while the
  // master is there, it polls until the module has nothing more to report,
  // acknowledging every sale it reads.
  void Second() {
    ms += 1000;
    now = AddMilliseconds(now, 1000);
    station.MainTick();
    if (masterPolls) Drain();
  }
  void Drain() {
    for (int k = 0; k < 12; ++k) {
      const std::optional<std::string> reply = Poll();
      if (!reply || reply->size() == kNoReportLength) return;
      if (reply->size() == kSaleLength) {
        ++salesRead;
        if (acknowledgeSales) Acknowledge();
      }
    }
  }
  void PumpTicks(int count, int pump = 0) {
    for (int k = 0; k < count; ++k) station.DispenseTick(kModule, pump);
  }
  std::optional<std::string> Send(const std::string& body) {
    const std::string datagram = RequestFrame(body);
    const std::optional<Answer> answer = AnswerDatagram(station, BytesOf(datagram), {}, &faults);
    if (!answer || !answer->wire.Send) return std::nullopt;
    return answer->wire.Bytes;
  }
  // A status poll, without or with the acknowledgement of the last reply
  // (which the module answers with an acknowledgement of its own).
  std::optional<std::string> Poll(bool ack = false) {
    return Send(Body(kModule, "01", ack ? "\x06" : ""));
  }
  std::optional<std::string> Acknowledge() { return Poll(true); }
  // The nozzle's button: lifts it or hangs it up.
  void Press(int pump = 1, int nozzle = 1) { station.ToggleNozzle(kModule, pump, nozzle); }
  // A fill on pump 1 of `ticks` pump ticks, authorised by the module (in
  // automatic mode, or off-line), hung up and closed; the master polls
  // after the closing tick only when `pollAtClose`.
  void Fill(int ticks, bool pollAtClose = true) {
    Press();
    Second();  // authorised
    Second();  // the fill starts
    PumpTicks(ticks);
    Second();
    Press();
    const bool polls = masterPolls;
    masterPolls = polls && pollAtClose;
    Second();  // closed
    masterPolls = polls;
  }

  // The time of day moves on by `ms` without a tick.
  void Wait(int64_t ms) {
    this->ms += ms;
    now = AddMilliseconds(now, ms);
  }

  ClosedRecords view;
  LocalTime now{2026, 12, 31, 23, 59, 50, 0};
  int64_t ms = 0;
  Station station{view, [this] { return now; }};
  LinkFaults faults;
  bool masterPolls = true;
  bool acknowledgeSales = true;
  int salesRead = 0;
};

}  // namespace vak::testing_support
