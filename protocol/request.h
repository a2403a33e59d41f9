// A master's request: the frame found in a datagram, checked, and the
// fields of its body (address through the 0xF0), each taken from its place.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace vak {

// The data the configuration command carries after its 0xFD mark.
struct ConfigData {
  bool Present = false;   // the body has the mark; without it the module keeps its layout
  int PumpCount = 0;      // the count byte's binary value, as sent
  uint8_t Mode = 0;       // the mode byte, as sent
  uint8_t Model = 0;      // the model byte: a digit character or its binary value
};

struct MasterRequest {
  int Module = -1;        // -1 when the address names no module
  uint8_t Code = 0;       // the two command characters as hexadecimal digits of their distance from '0'
  int Pump = 0;           // index 0..3; 0 when no pump is named or the character names none
  bool AllPumps = false;  // the pump character is '0': every pump of the module
  int Nozzle = 0;         // the nozzle digit's value as sent, in or out of 1..4
  uint32_t Price = 0;     // set price: six digits, in the currency's smallest unit per litre
  uint32_t Preset = 0;    // preset: six digits
  uint32_t Totalizer = 0; // set totalizer: eight digits of hundredths of a litre
  ConfigData Config;      // configuration command
};

// Command codes the master sends.
inline constexpr uint8_t kCommandStatusPoll = 0x01;
inline constexpr uint8_t kCommandVolume = 0x05;
inline constexpr uint8_t kCommandTotalizer = 0x06;
inline constexpr uint8_t kCommandPrice = 0x07;
inline constexpr uint8_t kCommandSetPrice = 0x08;
inline constexpr uint8_t kCommandPreset = 0x09;
inline constexpr uint8_t kCommandAuthorize = 0x10;
inline constexpr uint8_t kCommandBlock = 0x11;     // "11", and "0A" which falls on the same code
inline constexpr uint8_t kCommandUnblock = 0x12;
inline constexpr uint8_t kCommandStatus = 0x13;
inline constexpr uint8_t kCommandConfigure = 0x16;
inline constexpr uint8_t kCommandConfiguration = 0x17;
inline constexpr uint8_t kCommandAccepted = 0x18;
inline constexpr uint8_t kCommandModel = 0x20;
inline constexpr uint8_t kCommandSetTotalizer = 0x21;
inline constexpr uint8_t kCommandAcknowledge = 0x23;

// What the frame decoder found in a datagram.
enum class FrameCheck {
  Ok,       // a whole frame with a correct LRC
  Lrc1,     // the first LRC digit is wrong
  Lrc2,     // the second LRC digit is wrong
  NoFrame,  // no STX, or the frame ends before its LRC
};

struct ReceivedFrame {
  FrameCheck Check = FrameCheck::NoFrame;
  // The body from the byte after the first STX: through the 0xF0 for a
  // checked frame, as far as it came otherwise. Points into the datagram.
  std::span<const uint8_t> Body;
  // The address the body starts with, 0 when it has none.
  uint8_t Address() const { return Body.empty() ? 0 : Body[0]; }
};

// The bytes of a datagram the link reads: at most the first 4096, and none
// from its first zero byte on.
std::span<const uint8_t> ReadableBytes(std::span<const uint8_t> datagram);

// Finds the first frame in `datagram` (bytes before its STX are skipped) and
// checks its LRC: STX, body (address first), 0xF0, two LRC digits, the LRC
// being the exclusive-or of every byte from the STX through the 0xF0. Reads
// only the datagram's readable bytes; bytes after the LRC are ignored.
ReceivedFrame DecodeRequestFrame(std::span<const uint8_t> datagram);

// Reads the fields of a checked frame's body. A field the body is too short
// for reads as zero bytes. Number fields are read for the commands that
// carry them only.
MasterRequest ParseRequest(std::span<const uint8_t> body);

}  // namespace vak
