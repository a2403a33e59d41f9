// Request frames as a master writes them and the LRC check of a reply, as a
// master makes it: written here on their own, not with the core's code, so
// that a fault in the core's LRC shows instead of passing unseen. Used by the
// tests, the benchmarks' masters and the fuzzer.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "protocol/frame.h"
#include "simulation/station_model.h"

namespace vak::testing_support {

// A datagram's bytes as the core's functions take them.
inline std::span<const uint8_t> BytesOf(const std::string& datagram) {
  return {reinterpret_cast<const uint8_t*>(datagram.data()), datagram.size()};
}

inline char HexDigit(int nibble) { return "0123456789ABCDEF"[nibble & 0x0F]; }

// The exclusive-or of every byte.
inline uint8_t Lrc(std::string_view bytes) {
  uint8_t lrc = 0;
  for (const char c : bytes) lrc ^= static_cast<uint8_t>(c);
  return lrc;
}

// A frame from its STX through its 0xF0, with the two LRC digits added.
inline std::string WithLrcDigits(std::string frame) {
  const uint8_t lrc = Lrc(frame);
  frame += HexDigit(lrc >> 4);
  frame += HexDigit(lrc);
  return frame;
}

// STX, the body (address first), 0xF0 and the two LRC digits.
inline std::string RequestFrame(const std::string& body) { return WithLrcDigits("\x02" + body + "\xF0"); }

// A request body: address of `module`, a filler byte, the command.
inline std::string Body(int module, const std::string& command, const std::string& rest = "") {
  return std::string(1, AddressOf(module)) + "0" + command + rest;
}

// The same for commands with a pump (index) and a nozzle digit.
inline std::string PumpBody(int module, const std::string& command, int pump, char nozzle = '1',
                            const std::string& rest = "") {
  return Body(module, command, std::string("\xF7") + static_cast<char>('1' + pump) + nozzle + rest);
}

// A reply of `module` (0-based) as the module writes it: STX, its address,
// `body` (from 0xF6), 0xF0, the LRC digits and ETX.
inline std::string ModuleReplyFrame(int module, const std::string& body) {
  return RequestFrame(std::string(1, AddressOf(module)) + body) + "\x03";
}

// Whether the two digits before a reply's last byte (its ETX) are the LRC of
// everything before them. False for a reply too short to hold them.
inline bool ReplyLrcOk(std::string_view reply) {
  if (reply.size() < 3) return false;
  const size_t n = reply.size();
  const uint8_t lrc = Lrc(reply.substr(0, n - 3));
  return reply[n - 3] == HexDigit(lrc >> 4) && reply[n - 2] == HexDigit(lrc);
}

// Reply lengths by the two type characters after 0xF6.
inline constexpr size_t kNoReportLength = 14;
inline constexpr size_t kStatusLength = 15;
inline constexpr size_t kModelReportLength = 14;
inline constexpr size_t kPresetReportLength = 17;
inline constexpr size_t kVolumeLength = 20;
inline constexpr size_t kTotalizerLength = 22;
inline constexpr size_t kPriceLength = 20;
inline constexpr size_t kConfigLength = 13;
inline constexpr size_t kSaleLength = 100;
inline constexpr size_t kAckLength = 10;

// STX, the module's address, 0xF6 and a known type with its length, 0xF0,
// the LRC over everything from the STX through the 0xF0, ETX: "" when so,
// else what is wrong.
inline std::string ReplyShapeFault(const std::string& reply, int module) {
  constexpr uint8_t kMarkBody = 0xF6;
  if (reply.size() < kAckLength || static_cast<uint8_t>(reply[0]) != kStx ||
      reply[1] != AddressOf(module) || static_cast<uint8_t>(reply[2]) != kMarkBody) {
    return "bad head";
  }
  const std::string type = reply.substr(3, 2);
  const size_t n = reply.size();
  bool lengthOk = false;
  if (type == "01") lengthOk = n == kNoReportLength;
  if (type == "02") {
    lengthOk = n == kStatusLength || n == kModelReportLength || n == kPresetReportLength;
  }
  if (type == "03") lengthOk = n == kVolumeLength;
  if (type == "04") lengthOk = n == kTotalizerLength;
  if (type == "05") lengthOk = n == kPriceLength;
  if (type == "07") lengthOk = n == kConfigLength;
  if (type == "09") lengthOk = n == kSaleLength;
  if (type == "12") lengthOk = n == kAckLength;
  if (!lengthOk) return "unknown type or wrong length";
  if (static_cast<uint8_t>(reply[n - 4]) != kEndOfData ||
      static_cast<uint8_t>(reply[n - 1]) != kEtx) {
    return "bad tail";
  }
  if (!ReplyLrcOk(reply)) return "wrong LRC";
  return "";
}

}  // namespace vak::testing_support
