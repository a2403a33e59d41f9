/*
 * Turns the station's records into the JSON that the control API sends: pumps, modules, panels,
 * traffic frames and fault settings. Module and pump indexes count from 0 in the code and from 1
 * in the output. A pump is written in two ways, as a json value by PumpJson and directly as text
 * by PumpEventText, so a field changed in one has to be changed in the other. Nothing here takes a
 * lock or checks an index; both are left to the caller.
 */
#include "control/station_json.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>
#include <string_view>

#include "control/route_table.h"

namespace vak {

namespace {

using nlohmann::json;

struct PhaseNameEntry {
  char phase;
  const char* name;
};
// Read in both directions, by PhaseName and PhaseOfName, so each name must stay unique. The
// array's size has to grow with a new phase.
constexpr std::array<PhaseNameEntry, 6> kPhaseNames{{{PhaseIdle, "idle"},
                                                     {PhaseLifted, "lifted"},
                                                     {PhaseAuthorised, "authorised"},
                                                     {PhaseDispensing, "dispensing"},
                                                     {PhaseFinished, "finished"},
                                                     {PhaseBlocked, "blocked"}}};

std::string TagText(const char (&tag)[kTagLength + 1]) {
  // The length is bounded by kTagLength, so a tag that fills its field without a terminating zero
  // is still read correctly.
  return std::string(tag, strnlen(tag, kTagLength));
}

}  // namespace

const char* PhaseName(char phase) {
  for (const PhaseNameEntry& entry : kPhaseNames) {
    if (entry.phase == phase) return entry.name;
  }
  // This name is not in the table, so PhaseOfName gives nothing for it: an unlisted phase does not
  // survive the way there and back.
  return "unknown";
}

std::optional<char> PhaseOfName(const std::string& name) {
  for (const PhaseNameEntry& entry : kPhaseNames) {
    if (name == entry.name) return entry.phase;
  }
  return std::nullopt;
}

json PumpJson(int pump, const PumpRecord& p) {
  json nozzles = json::array();
  for (int n = 1; n <= kNozzlesPerPump; ++n) {
    const NozzleRecord& nozzle = p.Nozzles[n - 1];
    nozzles.push_back({{"nozzle", n},
                       {"totalizer_ml", nozzle.Totalizer},
                       {"price_per_litre", nozzle.PricePerLitre},
                       {"volume_ml", nozzle.Volume},
                       {"amount", AmountText(nozzle.Amount)}});
  }
  // Nozzles are numbered from 1 and stored from 0, so active nozzle 2 is Nozzles[1]. IsNozzle is
  // asked first because any other value would index outside the array.
  const bool active = IsNozzle(p.ActiveNozzle);
  const NozzleRecord* nozzle = active ? &p.Nozzles[p.ActiveNozzle - 1] : nullptr;
  // The plain volume and amount are those of the active nozzle and fall to 0 when there is none.
  // The sale_ fields come from the pump record itself and do not depend on an active nozzle. A
  // missing nozzle or preset is sent as null, so the keys are the same in each answer.
  return {{"pump", pump + 1},
          {"phase", PhaseName(p.Phase)},
          {"report_code", p.ReportCode},
          {"active_nozzle", active ? json(p.ActiveNozzle) : json(nullptr)},
          {"volume_ml", nozzle != nullptr ? nozzle->Volume : 0},
          {"amount", AmountText(nozzle != nullptr ? nozzle->Amount : 0)},
          {"sale_volume_ml", p.SaleVolume},
          {"sale_amount", AmountText(p.SaleAmount)},
          {"preset_ml", p.PresetActive ? json(p.PresetValue) : json(nullptr)},
          {"attendant_tag", TagText(p.AttendantTag)},
          {"customer_tag", TagText(p.CustomerTag)},
          {"nozzles", std::move(nozzles)}};
}

namespace {

// Appends the text of whole numbers, amounts and strings as json::dump
// writes them.
class EventWriter {
 public:
  // Holds a reference, so the string must outlive the writer. Commas, keys and braces are the
  // caller's business, through Raw.
  explicit EventWriter(std::string& out) : out_(out) {}

  EventWriter& Raw(std::string_view text) {
    out_ += text;
    return *this;
  }
  template <typename Integer>
  EventWriter& Number(Integer value) {
    // Enough for any 64-bit value: both 18446744073709551615 and -9223372036854775808 take 20
    // characters. That is why the error code of to_chars is not looked at.
    char digits[24];
    out_.append(digits, std::to_chars(digits, digits + sizeof digits, value).ptr);
    return *this;
  }
  EventWriter& Amount(uint64_t millionths) {
    char text[kAmountTextMax];
    // The quotes make an amount a JSON string, not a number.
    out_ += '"';
    out_.append(text, WriteAmountText(text, millionths));
    out_ += '"';
    return *this;
  }
  // A tag of printable ASCII as it is; anything else (quotes, control or
  // other bytes) through the library, which escapes and replaces them.
  EventWriter& Tag(const char (&tag)[kTagLength + 1]) {
    const std::string_view text(tag, strnlen(tag, kTagLength));
    // Byte 0x7F counts as plain because the library also writes it unescaped. A tag such as A"1 is
    // not plain and leaves through the library as "A\"1".
    const bool plain = std::all_of(text.begin(), text.end(), [](char c) {
      const auto byte = static_cast<unsigned char>(c);
      return byte >= 0x20 && byte < 0x80 && c != '"' && c != '\\';
    });
    if (plain) {
      out_ += '"';
      out_ += text;
      out_ += '"';
    } else {
      out_ += json(std::string(text)).dump(-1, ' ', false, json::error_handler_t::replace);
    }
    return *this;
  }

 private:
  std::string& out_;
};

}  // namespace

// Writes the fields of PumpJson plus "module" and "type" without building a json value. The key
// order is kept by hand, so a new field belongs at its alphabetical place, not at the end.
std::string PumpEventText(int module, int pump, const PumpRecord& p) {
  // The keys in json's order, which sorts them.
  const bool active = IsNozzle(p.ActiveNozzle);
  const NozzleRecord* nozzle = active ? &p.Nozzles[p.ActiveNozzle - 1] : nullptr;
  std::string out;
  // Room set aside up front to spare reallocations; a longer text still fits, as the string grows.
  out.reserve(640);
  EventWriter w(out);
  w.Raw("{\"active_nozzle\":");
  if (active) {
    w.Number(p.ActiveNozzle);
  } else {
    w.Raw("null");
  }
  w.Raw(",\"amount\":").Amount(nozzle != nullptr ? nozzle->Amount : 0);
  w.Raw(",\"attendant_tag\":").Tag(p.AttendantTag);
  w.Raw(",\"customer_tag\":").Tag(p.CustomerTag);
  w.Raw(",\"module\":").Number(module + 1);
  w.Raw(",\"nozzles\":[");
  for (int n = 1; n <= kNozzlesPerPump; ++n) {
    const NozzleRecord& z = p.Nozzles[n - 1];
    // Only the first nozzle goes without a leading comma, which keeps the array valid JSON.
    w.Raw(n == 1 ? "{\"amount\":" : ",{\"amount\":").Amount(z.Amount);
    w.Raw(",\"nozzle\":").Number(n);
    w.Raw(",\"price_per_litre\":").Number(z.PricePerLitre);
    w.Raw(",\"totalizer_ml\":").Number(z.Totalizer);
    w.Raw(",\"volume_ml\":").Number(z.Volume).Raw("}");
  }
  // Written without escaping, which holds as long as the phase names contain no quotes,
  // backslashes or control characters.
  w.Raw("],\"phase\":\"").Raw(PhaseName(p.Phase)).Raw("\"");
  w.Raw(",\"preset_ml\":");
  if (p.PresetActive) {
    w.Number(p.PresetValue);
  } else {
    w.Raw("null");
  }
  w.Raw(",\"pump\":").Number(pump + 1);
  w.Raw(",\"report_code\":").Number(p.ReportCode);
  w.Raw(",\"sale_amount\":").Amount(p.SaleAmount);
  w.Raw(",\"sale_volume_ml\":").Number(p.SaleVolume);
  w.Raw(",\"type\":\"pump\",\"volume_ml\":").Number(nozzle != nullptr ? nozzle->Volume : 0);
  w.Raw("}");
  return out;
}

// Reads the live station record, so the caller must keep it from changing meanwhile.
json PumpJson(Station& station, int module, int pump) {
  return PumpJson(pump, station.Modules[module].Pumps[pump]);
}

json ModuleJson(Station& station, int module, bool withPumps) {
  const ModuleRecord& m = station.Modules[module];
  const std::optional<std::string> mode = ModeName(m.OperationMode);
  // "offline" is true when either the module's record or its switch says so, while "offline_box"
  // shows the switch alone. A mode that ModeName has no name for is sent as null.
  json out = {{"module", module + 1},
              {"switched_on", m.SwitchedOn != 0},
              {"model", ModelName(m.Model)},
              {"mode", mode ? json(*mode) : json(nullptr)},
              {"pump_count", m.PumpCount},
              {"offline", m.OffLine != 0 || station.Switches[module].OffLine},
              {"offline_box", station.Switches[module].OffLine},
              {"faults", station.Console.Panels[module].Faults},
              {"fast", station.Switches[module].Fast},
              {"awaiting_ack", m.AwaitingAck != 0},
              {"stored_sales", m.OfflineUnread}};
  if (withPumps) {
    json pumps = json::array();
    // Lists all kPumpsPerModule pumps, whatever pump_count says, so a reader must use pump_count
    // to tell how many are in use.
    for (int p = 0; p < kPumpsPerModule; ++p) pumps.push_back(PumpJson(station, module, p));
    out["pumps"] = std::move(pumps);
  }
  return out;
}

// Works from the panel state passed in, not from the station. The "type" key tells this object
// apart from the "module" and "pump" ones.
json PanelJson(int module, const ModulePanelState& panel) {
  return {{"type", "panel"},
          {"module", module + 1},
          {"switched_on", panel.SwitchedOn},
          {"model", ModelName(static_cast<uint8_t>(panel.ModelItem))},
          {"pump_count_label", panel.PumpCountText},
          {"mode_label", panel.ModeLetter},
          {"offline_box", panel.OffLine},
          {"fast", panel.Fast}};
}

// Sees the record alone, so "offline" leaves out the switch: with the record's flag at 0 and the
// switch on, ModuleJson says true and this says false.
json ModuleRecordJson(int module, const ModuleRecord& record) {
  const std::optional<std::string> mode = ModeName(record.OperationMode);
  return {{"type", "module"},
          {"module", module + 1},
          {"switched_on", record.SwitchedOn != 0},
          {"model", ModelName(record.Model)},
          {"mode", mode ? json(*mode) : json(nullptr)},
          {"pump_count", record.PumpCount},
          {"offline", record.OffLine != 0},
          {"awaiting_ack", record.AwaitingAck != 0},
          {"stored_sales", record.OfflineUnread}};
}

namespace {

std::string Hex(const std::string& bytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (const char c : bytes) {
    // Without the cast a byte from 0x80 up could be negative where char is signed, and the shift
    // would then index before the digits. Byte 0xA5 gives "a5".
    const auto b = static_cast<unsigned char>(c);
    out.push_back(kDigits[b >> 4]);
    out.push_back(kDigits[b & 0x0F]);
  }
  return out;
}


}  // namespace

// A negative Module means the frame belongs to no module and is sent as null; module 0 is sent as
// 1. An empty fault text also becomes null.
json FrameJson(uint64_t seq, const TrafficEntry& entry) {
  return {{"seq", seq},
          {"time", FormatLocalTime(entry.Time)},
          {"dir", entry.Received ? "rx" : "tx"},
          {"module", entry.Module >= 0 ? json(entry.Module + 1) : json(nullptr)},
          {"hex", Hex(entry.Bytes)},
          {"fault", entry.Fault.empty() ? json(nullptr) : json(entry.Fault)}};
}

json FaultsJson(int module, const std::optional<FaultSettings>& f) {
  json out = {{"module", module + 1}};
  // Absent settings are sent as an explicit null, which a reader can tell from an object of
  // settings.
  if (!f) {
    out["faults"] = nullptr;
    return out;
  }
  json faults = json::object();
  PutFaultSettings(faults, *f);
  out["faults"] = std::move(faults);
  return out;
}


}  // namespace vak
