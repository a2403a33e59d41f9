// A master's request as the commands read it: the fields of an accepted
// frame's body (address through the 0xF0), each taken from its place.
#pragma once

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

// Reads the fields of a decoded body. Bytes past the 0xF0 are zero, so a
// field the frame is too short for reads as zero digits. Number fields are
// read for the commands that carry them only.
MasterRequest ParseRequest(std::span<const uint8_t> body);

}  // namespace vak
