// Routes an accepted request to its handler. Only the status poll, the
// configuration command and the acknowledge request are answered at once;
// every other command leaves its outcome as a report for the next poll.
#include <array>

#include "link/frame.h"
#include "simulation/request.h"
#include "simulation/station.h"

namespace vak {
namespace {

using Handler = void (*)(Station&, const MasterRequest&);

// Commands that name a nozzle are dropped when the digit names none.
bool NozzleNamed(const MasterRequest& r) { return IsNozzle(r.Nozzle); }

struct Command {
  uint8_t code;
  Handler handler;
};

// "0A" falls on the block command's code, as its characters are read.
constexpr std::array<Command, 13> kCommands{{
    {kCommandVolume, [](Station& s, const MasterRequest& r) { s.RequestVolume(r.Module, r.Pump); }},
    {kCommandTotalizer, [](Station& s, const MasterRequest& r) {
       if (NozzleNamed(r)) s.RequestTotalizer(r.Module, r.Pump, r.Nozzle);
     }},
    {kCommandPrice, [](Station& s, const MasterRequest& r) {
       if (NozzleNamed(r)) s.RequestPrice(r.Module, r.Pump, r.Nozzle);
     }},
    {kCommandSetPrice, [](Station& s, const MasterRequest& r) {
       if (NozzleNamed(r)) s.SetPrice(r.Module, r.Pump, r.Nozzle, r.Price);
     }},
    {kCommandPreset, [](Station& s, const MasterRequest& r) { s.SetPreset(r.Module, r.Pump, r.Preset); }},
    {kCommandAuthorize, [](Station& s, const MasterRequest& r) {
       if (NozzleNamed(r)) s.AuthorizeNozzle(r.Module, r.Pump, r.Nozzle);
     }},
    {kCommandBlock, [](Station& s, const MasterRequest& r) { s.ToggleBlock(r.Module, r.Pump); }},
    {kCommandUnblock, [](Station& s, const MasterRequest& r) { s.ToggleBlock(r.Module, r.Pump); }},
    {kCommandStatus, [](Station& s, const MasterRequest& r) { s.RequestStatus(r.Module, r.Pump, r.AllPumps); }},
    {kCommandConfiguration, [](Station& s, const MasterRequest& r) { s.RequestConfiguration(r.Module); }},
    {kCommandAccepted, [](Station& s, const MasterRequest& r) { s.QueueCommandAccepted(r.Module); }},
    {kCommandModel, [](Station& s, const MasterRequest& r) { s.RequestModel(r.Module); }},
    {kCommandSetTotalizer, [](Station& s, const MasterRequest& r) { s.SetTotalizer(r.Module, r.Pump, r.Totalizer); }},
    // "16" and "23" are answered at once; see DispatchRequest.
}};

}  // namespace

bool Station::DispatchRequest() { return DispatchRequest(ParseRequest(FrameBody)); }

bool Station::DispatchRequest(const MasterRequest& request) {
  std::lock_guard guard(lock_);
  if (request.Module < 0) return false;
  const int module = request.Module;
  ModuleRecord& m = Modules[module];
  if (m.OffLine) return false;

  TxBuffer.fill(0);
  TxBuffer[0] = kStx;
  TxBuffer[1] = static_cast<uint8_t>(AddressOf(module));

  if (request.Code == kCommandStatusPoll) {
    if (!BuildStatusReply(module)) return false;
    LastPolledModule = static_cast<uint8_t>(module);
    return true;
  }

  // A finished sale waiting to be read blocks every command but the poll.
  if (m.Pumps[request.Pump].ReportCode == StateSaleFinished) return false;

  if (request.Code == kCommandConfigure || request.Code == kCommandAcknowledge) {
    if (request.Code == kCommandConfigure) ConfigureModule(module, request.Config);
    m.Pumps[request.Pump].ReportCode = StateAcknowledge;
    return BuildStatusReply(module);
  }
  for (const Command& command : kCommands) {
    if (command.code == request.Code) {
      command.handler(*this, request);
      break;
    }
  }
  return false;
}

}  // namespace vak
