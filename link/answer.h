// One datagram from the master, in and out: the bytes go in, the reply to
// send comes out. The exchange thread, the tests and the fuzzer all answer
// datagrams through here.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "link/faults.h"
#include "simulation/station_view.h"

namespace vak {

class Station;

// Texts of the exchange, bytes as sent and shown.
inline constexpr const char* kRxPrefix = "RX: ";
inline constexpr const char* kTxPrefix = "TX: ";
inline constexpr const char* kSendFailedLine = "ERRO AO ENVIAR RESPOSTA";

struct Answer {
  std::string bytes;  // a reply frame, or one of the two checksum error texts
  bool frame = false; // a reply frame: logged, and shown in the monitor once sent
  int module = -1;    // the module the request named, -1 for none
  FaultDecision wire; // what goes on the wire: `bytes` unless a fault is injected
};

// One whole unit of work under the station lock: shows the datagram in the
// monitor, takes the acknowledgement, decodes, dispatches and builds the
// reply, and tells the listeners of the datagram and of the reply. At most
// the first 4096 bytes count. Nothing comes back when the
// datagram gets no answer (empty, no frame, another address, a module that
// is off or off-line, a command answered at the next poll). No file or
// socket is touched: the caller logs and sends.
// `ends` are the link's two ends as the traffic listeners are told them.
// With `faults`, the reply's fate on the wire is decided in the same unit of
// work; the station itself never learns of it.
std::optional<Answer> AnswerDatagram(Station& station, std::span<const uint8_t> datagram,
                                     const LinkEnds& ends = {}, LinkFaults* faults = nullptr);

// After the caller tried to send `answer`: a frame's monitor lines (the
// failure first when `sent` is false). One unit of work under the station
// lock. The listeners were told of the reply with the request, as the log
// has it before the send: a failed send shows in the monitor.
void AnswerSent(Station& station, const Answer& answer, bool sent);

}  // namespace vak
