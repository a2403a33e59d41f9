// Exchanging request frames with a station in tests: the frame builders
// (support/frame_builders.h) and the station's receive and reply buffers.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>

#include "simulation/station.h"
#include "support/frame_builders.h"

namespace vak::testing_support {

// Copies a datagram into the receive buffer as the endpoint does.
inline void Receive(Station& station, const std::string& datagram) {
  station.RxBuffer.fill(0);
  std::memcpy(station.RxBuffer.data(), datagram.data(), std::min(datagram.size(), kRxBufferSize));
}

// The reply in TxBuffer, up to its first zero byte.
inline std::string Reply(const Station& station) {
  return std::string(reinterpret_cast<const char*>(station.TxBuffer.data()));
}

// Decodes and dispatches one request; the reply, or "" when none is sent.
inline std::string Exchange(Station& station, const std::string& body) {
  Receive(station, RequestFrame(body));
  station.TxBuffer.fill(0);
  if (station.DecodeFrame() != DecodeOk) return "";
  return station.DispatchRequest() ? Reply(station) : "";
}

inline std::string Poll(Station& station, int module) { return Exchange(station, Body(module, "01")); }

// The report code of a plain status reply, or -1 for another layout.
inline int StatusCode(const std::string& reply) {
  if (reply.size() != 15 || reply[3] != '0' || reply[4] != '2') return -1;
  return (reply[9] - '0') * 10 + (reply[10] - '0');
}

}  // namespace vak::testing_support
