// Exchanging request frames with a station in tests: the frame builders
// (support/frame_builders.h) and one request carried out by a station.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "simulation/station.h"
#include "support/frame_builders.h"

namespace vak::testing_support {

// Decodes and carries out one request as the link does, without the
// monitor and the traffic; the reply, or "" when none is sent.
inline std::string Exchange(Station& station, const std::string& body) {
  const std::string datagram = RequestFrame(body);
  const ReceivedFrame frame = DecodeRequestFrame(BytesOf(datagram));
  if (station.ReceiveFrame(frame) != DecodeOk) return "";
  const std::optional<ReplyFrame> reply = station.AnswerRequest(ParseRequest(frame.Body));
  return reply ? reply->Text() : "";
}

inline std::string Poll(Station& station, int module) { return Exchange(station, Body(module, "01")); }

// The report code of a plain status reply, or -1 for another layout.
inline int StatusCode(const std::string& reply) {
  if (reply.size() != 15 || reply[3] != '0' || reply[4] != '2') return -1;
  return (reply[9] - '0') * 10 + (reply[10] - '0');
}

}  // namespace vak::testing_support
