// Where each field sits in a request body (the address at 0, the STX not
// counted): command characters at 2 and 3; the pump mark 0xF7 at 4 with the
// pump character at 5 and the nozzle digit at 6; the price at 8, the preset
// at 9, the totalizer at 5; the configuration mark 0xFD at 4 with pump count,
// mode and model at 5, 6 and 7.
#include <string_view>

#include "link/frame.h"
#include "simulation/request.h"
#include "simulation/station_model.h"
#include "storage/decimal_value.h"

namespace vak {
namespace {

constexpr uint8_t kMarkConfigData = 0xFD;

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

MasterRequest ParseRequest(std::span<const uint8_t> body) {
  MasterRequest r;
  if (body.size() < kFieldsEnd) return r;  // never the case for a station's body buffer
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
      if (body[kMarkAt] == kMarkConfigData) {
        r.Config = {true, body[kPumpAt], body[kPumpAt + 1], body[kPumpAt + 2]};
      }
      break;
    default: break;
  }
  return r;
}

}  // namespace vak
