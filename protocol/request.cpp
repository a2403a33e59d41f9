// Where each field sits in a request body (the address at 0, the STX not
// counted): command characters at 2 and 3; the pump mark 0xF7 at 4 with the
// pump character at 5 and the nozzle digit at 6; the price at 8, the preset
// at 9, the totalizer at 5; the configuration mark 0xFD at 4 with pump count,
// mode and model at 5, 6 and 7.
#include "protocol/request.h"

#include <algorithm>
#include <array>
#include <string_view>

#include "protocol/decimal_value.h"
#include "protocol/frame.h"

namespace vak {
namespace {

constexpr size_t kAddressAt = 0;
constexpr size_t kCommandAt = 2;
constexpr size_t kMarkAt = 4;
constexpr size_t kPumpAt = 5;
constexpr size_t kNozzleAt = 6;
constexpr size_t kPriceAt = 8;
constexpr size_t kPresetAt = 9;
constexpr size_t kTotalizerAt = 5;
constexpr size_t kPriceWidth = 6;
constexpr size_t kPresetWidth = 6;
constexpr size_t kTotalizerWidth = 8;
// The furthest byte any field reaches.
constexpr size_t kFieldsEnd = kPresetAt + kPresetWidth;

// A numeric field, converted from exactly its own characters.
uint32_t FieldValue(std::span<const uint8_t> body, size_t at, size_t width) {
  return DecimalValue(std::string_view(reinterpret_cast<const char*>(body.data() + at), width));
}

}  // namespace

std::span<const uint8_t> ReadableBytes(std::span<const uint8_t> datagram) {
  datagram = datagram.first(std::min(datagram.size(), kLongestDatagram));
  const auto zero = std::find(datagram.begin(), datagram.end(), uint8_t{0});
  return datagram.first(static_cast<size_t>(zero - datagram.begin()));
}

ReceivedFrame DecodeRequestFrame(std::span<const uint8_t> datagram) {
  const std::span<const uint8_t> bytes = ReadableBytes(datagram);
  ReceivedFrame frame;
  const auto stx = std::find(bytes.begin(), bytes.end(), kStx);
  if (stx == bytes.end()) return frame;
  const auto bodyStart = stx + 1;
  const auto end = std::find(bodyStart, bytes.end(), kEndOfData);
  if (end == bytes.end()) {
    frame.Body = std::span<const uint8_t>(bodyStart, bytes.end());
    return frame;
  }
  frame.Body = std::span<const uint8_t>(bodyStart, end + 1);
  const uint8_t lrc = Lrc(std::span<const uint8_t>(stx, end + 1));
  if (end + 1 == bytes.end()) return frame;
  if (LrcDigitValue(*(end + 1)) != (lrc >> 4)) {
    frame.Check = FrameCheck::Lrc1;
    return frame;
  }
  if (end + 2 == bytes.end()) return frame;
  frame.Check = LrcDigitValue(*(end + 2)) == (lrc & 0x0F) ? FrameCheck::Ok : FrameCheck::Lrc2;
  return frame;
}

MasterRequest ParseRequest(std::span<const uint8_t> whole) {
  // Bytes past the body read as zero, as in a zero-filled buffer.
  std::array<uint8_t, kFieldsEnd> body{};
  std::copy_n(whole.begin(), std::min(whole.size(), body.size()), body.begin());
  MasterRequest r;
  const auto high = static_cast<uint8_t>(body[kCommandAt] - '0');
  const auto low = static_cast<uint8_t>(body[kCommandAt + 1] - '0');
  r.Code = static_cast<uint8_t>((high << 4) | low);
  r.Module = ModuleOfAddress(body[kAddressAt]);
  if (body[kMarkAt] == kMarkPump) {
    r.Pump = body[kPumpAt] - '1';
    if (!IsPump(r.Pump)) r.Pump = 0;
  }
  r.AllPumps = body[kPumpAt] == '0';
  r.Nozzle = static_cast<uint8_t>(body[kNozzleAt] - '0');
  switch (r.Code) {
    case kCommandSetPrice: r.Price = FieldValue(body, kPriceAt, kPriceWidth); break;
    case kCommandPreset: r.Preset = FieldValue(body, kPresetAt, kPresetWidth); break;
    case kCommandSetTotalizer: r.Totalizer = FieldValue(body, kTotalizerAt, kTotalizerWidth); break;
    case kCommandConfigure:
      if (body[kMarkAt] == kMarkConfig) {
        r.Config = {true, body[kPumpAt], body[kPumpAt + 1], body[kPumpAt + 2]};
      }
      break;
    default: break;
  }
  return r;
}

}  // namespace vak
