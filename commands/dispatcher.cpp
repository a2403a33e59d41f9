// Routes an accepted request to its handler. Only the status poll, the
// configuration command and the acknowledge request are answered at once;
// every other command leaves its outcome as a report for the next poll.
#include <array>

#include "link/frame.h"
#include "simulation/station.h"

namespace vak {
namespace {

struct Request {
  int module;
  int pump;    // index 0..3
  int nozzle;  // number as sent; checked by the handlers that take one
};

using Handler = void (*)(Station&, const Request&);

// Commands that name a nozzle are dropped when the digit names none.
bool NozzleNamed(const Request& r) { return IsNozzle(r.nozzle); }

struct Command {
  uint8_t code;
  Handler handler;
};

// The command code is the two command characters read as hexadecimal digits
// of their distance from '0': "10" is 0x10, and "0A" falls on 0x11 as well.
constexpr std::array<Command, 14> kCommands{{
    {0x05, [](Station& s, const Request& r) { s.RequestVolume(r.module, r.pump); }},
    {0x06, [](Station& s, const Request& r) {
       if (NozzleNamed(r)) s.RequestTotalizer(r.module, r.pump, r.nozzle);
     }},
    {0x07, [](Station& s, const Request& r) {
       if (NozzleNamed(r)) s.RequestPrice(r.module, r.pump, r.nozzle);
     }},
    {0x08, [](Station& s, const Request& r) {
       if (NozzleNamed(r)) s.SetPrice(r.module, r.pump, r.nozzle);
     }},
    {0x09, [](Station& s, const Request& r) { s.SetPreset(r.module, r.pump); }},
    {0x10, [](Station& s, const Request& r) {
       if (NozzleNamed(r)) s.AuthorizeNozzle(r.module, r.pump, r.nozzle);
     }},
    {0x11, [](Station& s, const Request& r) { s.ToggleBlock(r.module, r.pump); }},
    {0x12, [](Station& s, const Request& r) { s.ToggleBlock(r.module, r.pump); }},
    {0x13, [](Station& s, const Request& r) { s.RequestStatus(r.module, r.pump); }},
    {0x17, [](Station& s, const Request& r) { s.RequestConfiguration(r.module); }},
    {0x18, [](Station& s, const Request& r) { s.QueueCommandAccepted(r.module); }},
    {0x20, [](Station& s, const Request& r) { s.RequestModel(r.module); }},
    {0x21, [](Station& s, const Request& r) { s.SetTotalizer(r.module, r.pump); }},
    // "16" and "23" are answered at once; see DispatchRequest.
    {0x00, nullptr},
}};

constexpr uint8_t kStatusPoll = 0x01;
constexpr uint8_t kConfigure = 0x16;
constexpr uint8_t kAcknowledge = 0x23;

}  // namespace

bool Station::DispatchRequest() {
  std::lock_guard guard(lock_);
  const uint8_t high = static_cast<uint8_t>(FrameBody[2] - '0');
  const uint8_t low = static_cast<uint8_t>(FrameBody[3] - '0');
  const uint8_t code = static_cast<uint8_t>((high << 4) | low);
  const int module = ModuleOfAddress(FrameBody[0]);
  if (module < 0) return false;
  ModuleRecord& m = Modules[module];
  if (m.OffLine) return false;

  TxBuffer.fill(0);
  TxBuffer[0] = kStx;
  TxBuffer[1] = static_cast<uint8_t>(AddressOf(module));

  if (code == kStatusPoll) {
    if (!BuildStatusReply(module)) return false;
    LastPolledModule = static_cast<uint8_t>(module);
    return true;
  }

  int pump = FrameBody[4] == kMarkPump ? FrameBody[5] - '1' : 0;
  if (!IsPump(pump)) pump = 0;
  const int nozzle = static_cast<uint8_t>(FrameBody[6] - '0');

  // A finished sale waiting to be read blocks every command but the poll.
  if (m.Pumps[pump].ReportCode == StateSaleFinished) return false;

  if (code == kConfigure || code == kAcknowledge) {
    if (code == kConfigure) ConfigureModule(module);
    m.Pumps[pump].ReportCode = StateAcknowledge;
    return BuildStatusReply(module);
  }
  for (const Command& command : kCommands) {
    if (command.handler != nullptr && command.code == code) {
      command.handler(*this, Request{module, pump, nozzle});
      break;
    }
  }
  return false;
}

}  // namespace vak
