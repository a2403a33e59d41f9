// The bytes of the link with the master: how a frame is marked and closed,
// the checksum, the module addresses and the numbers every frame carries.
// Pure functions and constants; nothing here keeps state.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace vak {

// The forecourt as the frames count it.
inline constexpr int kModuleCount = 16;
inline constexpr int kPumpsPerModule = 4;
inline constexpr int kNozzlesPerPump = 4;
inline constexpr int kTagLength = 16;

// Framing bytes.
inline constexpr uint8_t kStx = 0x02;
inline constexpr uint8_t kEtx = 0x03;
inline constexpr uint8_t kAck = 0x06;
inline constexpr uint8_t kEndOfData = 0xF0;  // ends the data; the two LRC digits follow

// Marks that open the fields of a frame.
inline constexpr uint8_t kMarkDetails = 0xF4;    // the no-report reply's details
inline constexpr uint8_t kMarkBody = 0xF6;       // a reply's body: its two-digit layout follows
inline constexpr uint8_t kMarkPump = 0xF7;       // a pump character (and nozzle digit) follows
inline constexpr uint8_t kMarkState = 0xF8;      // a two-digit state or report code follows
inline constexpr uint8_t kMarkVolume = 0xFA;
inline constexpr uint8_t kMarkTotalizer = 0xFB;
inline constexpr uint8_t kMarkPrice = 0xFC;
inline constexpr uint8_t kMarkConfig = 0xFD;     // configuration data, in a request or a reply
inline constexpr uint8_t kMarkSale = 0xFE;

// Only the first 4096 bytes of a datagram count.
inline constexpr size_t kLongestDatagram = 4096;
// The longest reply a module sends: a sale report fills it exactly.
inline constexpr size_t kLongestReply = 100;

// The texts a module answers a frame with a wrong checksum digit with.
inline constexpr const char* kLrc1Error = "Erro LRC1";
inline constexpr const char* kLrc2Error = "Erro LRC2";

// Module addresses: '1' (0x31) for module index 0 through '@' (0x40) for 15.
inline constexpr uint8_t kFirstAddress = 0x31;
inline constexpr uint8_t kLastAddress = kFirstAddress + kModuleCount - 1;

inline char AddressOf(int module) { return static_cast<char>(kFirstAddress + module); }

// The module an address character names, or -1 when it names none.
inline int ModuleOfAddress(uint8_t address) {
  return address < kFirstAddress || address > kLastAddress ? -1 : address - kFirstAddress;
}

inline bool IsModule(int module) { return module >= 0 && module < kModuleCount; }
inline bool IsPump(int pump) { return pump >= 0 && pump < kPumpsPerModule; }  // an index 0..3
inline bool IsNozzle(int nozzle) { return nozzle >= 1 && nozzle <= kNozzlesPerPump; }  // a number 1..4

// The LRC: the exclusive-or of `bytes` (a frame from its STX through the
// 0xF0 that ends its data).
uint8_t Lrc(std::span<const uint8_t> bytes);

// The character that carries one LRC digit: '0'..'9', 'A'..'F'.
uint8_t LrcDigit(uint8_t nibble);

// A received LRC character's value: '0'..'9' by their code, anything else as
// if it were 'A'..'F', so lower-case letters never match.
uint8_t LrcDigitValue(uint8_t character);

// `value` as exactly `width` decimal digits, right-aligned, '0'-padded. Never
// writes more than `width` bytes: a wider value keeps its low digits.
void WriteDigits(uint8_t* destination, uint32_t value, int width);

}  // namespace vak
