/*
 * Writes one sales ledger record as a JSON object, together with the fixed names for who
 * authorised a fill and how it ended. SaleRecordJson writes every key each time, with null for
 * whatever has no value, so readers can rely on the same set of fields from a fill just begun to a
 * closed one.
 */
#include "referee/sale_record_json.h"

#include "scenario/station_names.h"
#include "simulation/display_format.h"

namespace vak {

namespace {

using nlohmann::json;

json TimeJson(const std::optional<LocalTime>& time) {
  return time ? json(FormatLocalTime(*time)) : json(nullptr);
}

json TagJson(const std::string& tag) { return tag.empty() ? json(nullptr) : json(tag); }

}  // namespace

// Returns null for None, so a caller must test the result before making text of it, as
// SaleRecordJson does.
const char* AuthorisationName(Authorisation by) {
  switch (by) {
    case Authorisation::Master: return "master";
    case Authorisation::Preset: return "preset";
    case Authorisation::Automatic: return "automatic";
    case Authorisation::Tag: return "tag";
    case Authorisation::OffLine: return "offline";
    case Authorisation::None: break;
  }
  return nullptr;
}

const char* FillEndName(FillEnd end) {
  switch (end) {
    case FillEnd::Open: return "open";
    case FillEnd::Read: return "read";
    case FillEnd::NoFuel: return "no_fuel";
    case FillEnd::Interrupted: return "interrupted";
    case FillEnd::Overwritten: return "overwritten";
  }
  // Reached only by a value outside the enumerators; the result is therefore never null.
  return "open";
}

json SaleRecordJson(const SaleRecord& r) {
  const std::optional<std::string> mode = ModeName(r.Mode);
  const char* by = AuthorisationName(r.AuthorisedBy);
  json sent = json::array();
  // Sendings keep the record's order, and one without a fault gets null instead of empty text.
  for (const SaleSending& sending : r.Sent) {
    sent.push_back({{"at", FormatLocalTime(sending.At)},
                    {"fault", sending.Fault.empty() ? json(nullptr) : json(sending.Fault)}});
  }
  // "sequence" depends on whether a report was sent, not on the number itself. The cast reduces it
  // modulo 256, so 305 would be written as 49.
  return {{"id", r.Id},
          {"module", r.Module + 1},
          {"pump", r.Pump + 1},
          {"nozzle", r.Nozzle},
          {"mode", mode ? json(*mode) : json(nullptr)},
          {"authorised_by", by != nullptr ? json(by) : json(nullptr)},
          {"preset_ml", r.PresetMl ? json(*r.PresetMl) : json(nullptr)},
          {"price_per_litre", r.PricePerLitre},
          {"volume_ml", r.VolumeMl},
          {"amount", AmountText(r.Amount)},
          {"totalizer_start_ml", r.TotalizerStartMl},
          {"totalizer_end_ml", r.TotalizerEndMl},
          {"attendant_tag", TagJson(r.AttendantTag)},
          {"customer_tag", TagJson(r.CustomerTag)},
          {"sequence", r.Sent.empty() ? json(nullptr) : json(static_cast<uint8_t>(r.Sequence))},
          {"offline", r.Offline},
          {"state", FillEndName(r.End)},
          {"lifted_at", TimeJson(r.LiftedAt)},
          {"authorised_at", TimeJson(r.AuthorisedAt)},
          {"first_fuel_at", TimeJson(r.FirstFuelAt)},
          {"hung_up_at", TimeJson(r.HungUpAt)},
          {"sale_ready_at", TimeJson(r.SaleReadyAt)},
          {"stored_at", TimeJson(r.StoredAt)},
          {"sent", std::move(sent)},
          {"read_at", TimeJson(r.ReadAt)},
          {"acknowledged_at", TimeJson(r.AcknowledgedAt)},
          {"closed_at", TimeJson(r.ClosedAt)}};
}

}  // namespace vak
