// The station's side of a request frame: whether a module takes it, and the
// command it carries routed to its handler. Only the status poll, the
// configuration command and the acknowledge request are answered at once;
// every other command leaves its outcome as a report for the next poll.
#include <array>

#include "protocol/frame.h"
#include "protocol/request.h"
#include "simulation/station.h"

namespace vak {
namespace {

using Handler = void (*)(Station&, const MasterRequest&);

// Commands that name a nozzle are dropped when the digit names none.
bool NozzleNamed(Station& s, const MasterRequest& r) {
  if (IsNozzle(r.Nozzle)) return true;
  s.IgnoreCommand(r.Module, r.Pump, "the nozzle digit names no nozzle");
  return false;
}

struct Command {
  uint8_t code;
  Handler handler;
};

// "0A" falls on the block command's code, as its characters are read.
constexpr std::array<Command, 13> kCommands{{
    {kCommandVolume, [](Station& s, const MasterRequest& r) { s.RequestVolume(r.Module, r.Pump); }},
    {kCommandTotalizer, [](Station& s, const MasterRequest& r) {
       if (NozzleNamed(s, r)) s.RequestTotalizer(r.Module, r.Pump, r.Nozzle);
     }},
    {kCommandPrice, [](Station& s, const MasterRequest& r) {
       if (NozzleNamed(s, r)) s.RequestPrice(r.Module, r.Pump, r.Nozzle);
     }},
    {kCommandSetPrice, [](Station& s, const MasterRequest& r) {
       if (NozzleNamed(s, r)) s.SetPrice(r.Module, r.Pump, r.Nozzle, r.Price);
     }},
    {kCommandPreset, [](Station& s, const MasterRequest& r) { s.SetPreset(r.Module, r.Pump, r.Preset); }},
    {kCommandAuthorize, [](Station& s, const MasterRequest& r) {
       if (NozzleNamed(s, r)) s.AuthorizeNozzle(r.Module, r.Pump, r.Nozzle);
     }},
    {kCommandBlock, [](Station& s, const MasterRequest& r) { s.ToggleBlock(r.Module, r.Pump); }},
    {kCommandUnblock, [](Station& s, const MasterRequest& r) { s.ToggleBlock(r.Module, r.Pump); }},
    {kCommandStatus, [](Station& s, const MasterRequest& r) { s.RequestStatus(r.Module, r.Pump, r.AllPumps); }},
    {kCommandConfiguration, [](Station& s, const MasterRequest& r) { s.RequestConfiguration(r.Module); }},
    {kCommandAccepted, [](Station& s, const MasterRequest& r) { s.QueueCommandAccepted(r.Module); }},
    {kCommandModel, [](Station& s, const MasterRequest& r) { s.RequestModel(r.Module); }},
    {kCommandSetTotalizer, [](Station& s, const MasterRequest& r) { s.SetTotalizer(r.Module, r.Pump, r.Totalizer); }},
    // "16" and "23" are answered at once; see AnswerRequest.
}};

}  // namespace

DecodeResult Station::ReceiveFrame(const ReceivedFrame& frame) {
  std::lock_guard guard(lock_);
  switch (frame.Check) {
    case FrameCheck::Lrc1: return DecodeLrc1;
    case FrameCheck::Lrc2: return DecodeLrc2;
    case FrameCheck::NoFrame: return DecodeNoFrame;
    case FrameCheck::Ok: break;
  }
  // A correct frame: does its module answer?
  const int module = ModuleOfAddress(frame.Address());
  if (module < 0) return DecodeIgnored;
  ModuleRecord& record = Modules[module];
  if (!record.SwitchedOn) return DecodeIgnored;
  if (Switches[module].OffLine) {
    record.OffLine = 1;
    return DecodeIgnored;
  }
  record.SilenceTicks = 0;
  record.OffLine = 0;
  return DecodeOk;
}

void Station::IgnoreCommand(int module, int pump, const char* reason) {
  if (answering_ == nullptr) return;
  Audit.Ignored({Now(), module, pump, answering_->Code, reason});
}

std::optional<ReplyFrame> Station::AnswerRequest(const MasterRequest& request) {
  std::lock_guard guard(lock_);
  if (request.Module < 0) return std::nullopt;
  // Told to the audit by the commands that ignore it.
  const MasterRequest* outer = answering_;
  answering_ = &request;
  struct Restore {
    const MasterRequest*& answering;
    const MasterRequest* outer;
    ~Restore() { answering = outer; }
  } restore{answering_, outer};
  const int module = request.Module;
  ModuleRecord& m = Modules[module];
  if (m.OffLine) return std::nullopt;

  if (request.Code == kCommandStatusPoll) {
    std::optional<ReplyFrame> reply = StatusReply(module);
    if (reply) LastPolledModule = static_cast<uint8_t>(module);
    return reply;
  }

  // A finished sale waiting to be read blocks every command but the poll.
  if (m.Pumps[request.Pump].ReportCode == StateSaleFinished) {
    IgnoreCommand(module, request.Pump, "a finished sale waits to be read at the pump");
    return std::nullopt;
  }

  if (request.Code == kCommandConfigure || request.Code == kCommandAcknowledge) {
    if (request.Code == kCommandConfigure) ConfigureModule(module, request.Config);
    m.Pumps[request.Pump].ReportCode = StateAcknowledge;
    return StatusReply(module);
  }
  for (const Command& command : kCommands) {
    if (command.code == request.Code) {
      command.handler(*this, request);
      return std::nullopt;
    }
  }
  IgnoreCommand(module, request.Pump, "no such command");
  return std::nullopt;
}

}  // namespace vak
