#include "link/answer.h"

#include <algorithm>
#include <mutex>

#include "protocol/frame.h"
#include "protocol/request.h"
#include "simulation/station.h"

namespace vak {

namespace {

constexpr size_t kAckPosition = 5;      // the fifth body byte, with the STX at 0
constexpr size_t kAddressPosition = 1;  // the address, with the STX at 0

// A datagram's byte at `k` as the link reads it: zero past its end or past
// the bytes that count.
uint8_t ByteAt(std::span<const uint8_t> datagram, size_t k) {
  return k < datagram.size() && k < kLongestDatagram ? datagram[k] : 0;
}

// The module a datagram names: the address after its first STX.
int FrameModule(std::span<const uint8_t> bytes) {
  const auto stx = std::find(bytes.begin(), bytes.end(), kStx);
  if (stx == bytes.end() || stx + 1 == bytes.end()) return -1;
  return ModuleOfAddress(*(stx + 1));
}

// The acknowledgement is checked on the raw datagram, before decoding, so it
// also counts when the checksum is wrong or the module is off-line.
// A sale taken by the module's last reply is acknowledged by this frame or
// never: the ledger closes its record either way.
void AcknowledgeFromRaw(Station& station, std::span<const uint8_t> datagram, const LocalTime& now) {
  const int module = ModuleOfAddress(ByteAt(datagram, kAddressPosition));
  if (module < 0) return;
  ModuleRecord& record = station.Modules[module];
  const bool acknowledges = ByteAt(datagram, kAckPosition) == kAck && record.AwaitingAck != 0;
  station.Ledger.Datagram(module, acknowledges, now);
  if (!acknowledges) return;
  record.AwaitingAck = 0;
  station.QueueReport(module, 0, StateAcknowledge);
}

// What the audit counts of the frame for module `module`, as it fared.
void AuditResult(Station& station, int module, DecodeResult result) {
  switch (result) {
    case DecodeLrc1:
    case DecodeLrc2:
      station.Audit.LrcError(module);
      return;
    case DecodeIgnored:
      if (!station.Modules[module].SwitchedOn) {
        station.Audit.WhileOff(module);
      } else if (station.Switches[module].OffLine) {
        station.Audit.WhileOffLine(module);
      }
      return;
    case DecodeOk:  // counted by its command once parsed
    case DecodeNoFrame:
      return;
  }
}

// The listeners hear of the reply as it goes out, in the same unit of work
// as the request, so a client that has the reply finds it in the traffic.
Answer Reply(std::string bytes, bool frame, int module) {
  Answer answer;
  answer.bytes = std::move(bytes);
  answer.frame = frame;
  answer.module = module;
  return answer;
}

Answer Told(Station& station, Answer answer, const LinkEnds& ends, LinkFaults* faults) {
  answer.wire.Bytes = answer.bytes;
  if (faults != nullptr && answer.module >= 0) {
    answer.wire = faults->Modules[answer.module].Decide(answer.module, answer.bytes, faults->NowMs());
  }
  TrafficEntry entry;
  entry.Time = station.Now();
  if (answer.module >= 0) {
    const std::string mark = answer.wire.Mark();
    station.Ledger.ReplyFate(answer.module, mark);
    station.Audit.Replied(answer.module, mark, entry.Time);
  }
  entry.Received = false;
  entry.Module = answer.module;
  entry.Bytes = answer.wire.Bytes;
  entry.Ends = ends;
  entry.Fault = answer.wire.Mark();
  entry.DelayMs = answer.wire.DelayMs;
  station.View().TrafficFrame(entry);
  if (answer.wire.Send && answer.wire.Copies > 1) {
    entry.Fault = kFaultDuplicate;
    station.View().TrafficFrame(entry);
  }
  return answer;
}

}  // namespace

std::optional<Answer> AnswerDatagram(Station& station, std::span<const uint8_t> datagram,
                                     const LinkEnds& ends, LinkFaults* faults) {
  if (datagram.empty()) return std::nullopt;  // an empty datagram: no line, no answer
  std::lock_guard guard(station.Lock());
  const int named = FrameModule(datagram);
  TrafficEntry received;
  received.Time = station.Now();
  received.Module = named;
  received.Bytes = std::string(datagram.begin(), datagram.end());
  received.Ends = ends;
  station.View().TrafficFrame(received);
  const std::span<const uint8_t> readable = ReadableBytes(datagram);
  station.AddMonitorLine(kRxPrefix + std::string(readable.begin(), readable.end()));
  AcknowledgeFromRaw(station, datagram, received.Time);
  const int64_t nowMs = MillisecondsOf(received.Time);
  const bool playedModule = named >= 0 && named < station.ModuleCount;
  if (playedModule) {
    station.Audit.Datagram(named, nowMs);
  } else {
    station.Audit.UnknownModule();
  }

  const ReceivedFrame frame = DecodeRequestFrame(datagram);
  const DecodeResult result = station.ReceiveFrame(frame);
  if (playedModule) AuditResult(station, named, result);
  // An off-line module stays silent, checksum errors included (an accepted
  // frame has just cleared the flag).
  const int module = ModuleOfAddress(frame.Address());
  if (module >= 0 && station.Modules[module].OffLine == 1) return std::nullopt;

  switch (result) {
    case DecodeLrc1:
      return Told(station, Reply(kLrc1Error, false, named), ends, faults);
    case DecodeLrc2:
      return Told(station, Reply(kLrc2Error, false, named), ends, faults);
    case DecodeOk: {
      const MasterRequest request = ParseRequest(frame.Body);
      station.Audit.Taken(module, request.Code, nowMs);
      const std::optional<ReplyFrame> reply = station.AnswerRequest(request);
      if (!reply) return std::nullopt;
      // The module of the last status poll now waits for the master's
      // acknowledgement, whatever command this reply answered.
      if (station.LastPolledModule < kModuleCount) {
        station.Modules[station.LastPolledModule].AwaitingAck = 1;
      }
      return Told(station, Reply(reply->Text(), true, named), ends, faults);
    }
    case DecodeIgnored:
    case DecodeNoFrame:
      break;
  }
  return std::nullopt;
}

void AnswerSent(Station& station, const Answer& answer, bool sent) {
  std::lock_guard guard(station.Lock());
  if (answer.frame) {
    if (!sent) station.AddMonitorLine(kSendFailedLine);
    station.AddMonitorLine(kTxPrefix + answer.bytes);
  }
}

}  // namespace vak
