// Building request frames and reading replies in tests.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "simulation/station.h"

namespace vak::testing_support {

inline char HexDigit(int nibble) { return "0123456789ABCDEF"[nibble & 0x0F]; }

// STX, the body (address first), 0xF0 and the two LRC digits.
inline std::string RequestFrame(const std::string& body) {
  std::string frame = "\x02" + body + "\xF0";
  uint8_t lrc = 0;
  for (unsigned char c : frame) lrc ^= c;
  frame += HexDigit(lrc >> 4);
  frame += HexDigit(lrc);
  return frame;
}

// A request body: address of `module`, a filler byte, the command.
inline std::string Body(int module, const std::string& command, const std::string& rest = "") {
  return std::string(1, AddressOf(module)) + "0" + command + rest;
}

// The same for commands with a pump (index) and a nozzle digit.
inline std::string PumpBody(int module, const std::string& command, int pump, char nozzle = '1',
                            const std::string& rest = "") {
  return Body(module, command, std::string("\xF7") + static_cast<char>('1' + pump) + nozzle + rest);
}

inline std::span<const uint8_t> BytesOf(const std::string& datagram) {
  return {reinterpret_cast<const uint8_t*>(datagram.data()), datagram.size()};
}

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
