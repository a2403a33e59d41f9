// The replies a module sends the master, each written whole: STX, the
// module's address, the body, 0xF0, the two LRC digits and ETX. Pure
// functions from the values a reply carries to its bytes; which reply a poll
// gets is the station's choice.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "protocol/frame.h"

namespace vak {

// A reply's bytes and their count.
class ReplyFrame {
 public:
  std::span<const uint8_t> Bytes() const { return {bytes_.data(), size_}; }
  std::string Text() const { return std::string(bytes_.begin(), bytes_.begin() + static_cast<std::ptrdiff_t>(size_)); }
  size_t Size() const { return size_; }

 private:
  friend class ReplyBuilder;
  std::array<uint8_t, kLongestReply> bytes_{};
  size_t size_ = 0;
};

// The time of a sale as a report carries it.
struct SaleTime {
  int Year = 2000, Month = 1, Day = 1, Hour = 0, Minute = 0, Second = 0;
};

// What a sale report carries. Tags are 16 characters; a report without tags
// carries sixteen '0's instead.
struct SaleReportData {
  uint8_t SequenceChar = '1';
  int Pump = 0;    // index 0..3
  int Nozzle = 0;  // number 1..4; 0 when the fill has none
  uint32_t Volume = 0;          // ml
  uint32_t StartTotalizer = 0;  // ml
  uint32_t EndTotalizer = 0;    // ml
  uint32_t PricePerLitre = 0;
  SaleTime Time;
  const char* AttendantTag = nullptr;  // nullptr: no tag
  const char* CustomerTag = nullptr;
  uint8_t Mode = 0;
};

// Sixteen '0's: a report's tag field when no tag goes out.
inline constexpr const char* kNoTag = "0000000000000000";

// The sale sequence character of sale number `sequence`: '0' plus the
// sequence, cycling through the byte values other than zero and 0xF0, which
// would end the data before the sale's fields (the LRC would land on them,
// for us and for the master's decoder alike).
uint8_t SequenceChar(int32_t sequence);

// Millilitres to the hundredths of a litre the master reads, half up.
uint32_t Hundredths(uint32_t millilitres);

// Each reply, or nothing when it would not fit in the longest reply (a
// layout can never write past it). Pumps are indexes 0..3; a nozzle is sent
// as the digit '0' + nozzle, whatever its value.
std::optional<ReplyFrame> EncodeNoReport(int module);
std::optional<ReplyFrame> EncodeStateReport(int module, int pump, int nozzle, int code);
std::optional<ReplyFrame> EncodePriceReport(int module, int pump, int nozzle, uint32_t price);
std::optional<ReplyFrame> EncodeTotalizerReport(int module, int pump, int nozzle, uint32_t millilitres);
std::optional<ReplyFrame> EncodeVolumeReport(int module, int pump, int nozzle, uint32_t millilitres);
std::optional<ReplyFrame> EncodePresetReport(int module, uint32_t volume);
std::optional<ReplyFrame> EncodeConfigReport(int module, int pumpCount, uint8_t mode, char modelCode);
std::optional<ReplyFrame> EncodeModelReport(int module, char modelCode);
std::optional<ReplyFrame> EncodeAcknowledge(int module);
std::optional<ReplyFrame> EncodeSaleReport(int module, const SaleReportData& sale);

}  // namespace vak
