// The protocol in words: a datagram of the master or of a module taken apart
// into its fields, each with its value, its unit and where it lies. The
// traffic window, the capture tools and the Wireshark dissector's tests all
// read frames through here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vak {

// One field of a frame. `Key` is the field's name under "vak." in the
// Wireshark dissector; `Value` is the value exactly as the dissector's field
// gives it (a decimal number, a hexadecimal one for the command's code, or a
// text), so it can be written into a display filter; `Display` is the value
// in words with its unit. Offset and length are positions in the datagram.
struct DecodedField {
  std::string Key;
  std::string Label;
  std::string Value;
  std::string Display;
  size_t Offset = 0;
  size_t Length = 0;
};

enum class FrameKind {
  Request,        // a master's command: STX, address, filler, two command characters
  Reply,          // a module's reply: STX, address, 0xF6, two type characters
  ChecksumError,  // "Erro LRC1" or "Erro LRC2"
  Unknown,        // no STX, or too short to tell
};

struct DecodedFrame {
  FrameKind Kind = FrameKind::Unknown;
  int Module = -1;         // index 0..15, -1 when the address names none
  std::string Code;        // the command's or the reply's two characters
  std::string Name;        // what the frame is, in words
  int Pump = -1;           // pump number 1..4 when the frame names one (0: every pump)
  int Nozzle = -1;         // nozzle digit's value when the frame names one
  bool HasLrc = false;     // the frame reaches its two LRC digits
  int LrcReceived = -1;    // the two digits read as hexadecimal; -1 when they are not digits
  int LrcComputed = 0;     // exclusive-or of STX through 0xF0
  bool LrcOk = false;
  std::vector<DecodedField> Fields;

  const DecodedField* Find(std::string_view key) const;
  // The main values in one line, for a table row ("bico 2 · 12.345 L · R$ 1.500/L").
  std::string Summary() const;
};

DecodedFrame DecodeDatagram(std::span<const uint8_t> datagram);
inline DecodedFrame DecodeDatagram(std::string_view datagram) {
  return DecodeDatagram(std::span(reinterpret_cast<const uint8_t*>(datagram.data()), datagram.size()));
}

// Bytes as hexadecimal pairs separated by spaces ("02 31 F6").
std::string HexBytes(std::string_view bytes);

}  // namespace vak
