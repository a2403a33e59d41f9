/*
 * Turns the audit's figures into one JSON object with a block per module, an overall block, the
 * ignored commands, the reaction times and the fault recoveries. AuditJson walks the modules once,
 * writing each one's block and adding its counts and poll intervals to running totals, from which
 * the overall block is then made. CountsJson writes both kinds of block, so they carry the same
 * count keys. Module and pump indexes go out counted from 1.
 */
#include "referee/audit_json.h"

namespace vak {

namespace {

using nlohmann::json;

// With nothing measured the figures are null, not 0, so a reader cannot take "no samples" for "no
// delay". The keys are the same either way.
json DurationJson(const DurationFigures& d) {
  if (d.Count == 0) {
    return {{"count", 0}, {"mean_ms", nullptr}, {"p99_ms", nullptr}, {"max_ms", nullptr}};
  }
  return {{"count", d.Count}, {"mean_ms", d.MeanMs}, {"p99_ms", d.P99Ms}, {"max_ms", d.MaxMs}};
}

json ByCommandJson(const std::map<uint8_t, uint64_t>& counts) {
  // Made an object up front: a default json is null, so an empty map would otherwise go out as
  // null instead of {}.
  json out = json::object();
  for (const auto& [code, count] : counts) out[CommandText(code)] = count;
  return out;
}

// The counts of `m` added into `total`.
void AddCounts(ModuleCounts& total, const ModuleCounts& m) {
  total.Requests += m.Requests;
  total.Polls += m.Polls;
  // A code new to the total starts at 0 through operator[], so a command that only one module
  // received is still counted.
  for (const auto& [code, count] : m.ByCommand) total.ByCommand[code] += count;
  total.LrcErrors += m.LrcErrors;
  total.WhileOff += m.WhileOff;
  total.WhileOffLine += m.WhileOffLine;
  total.Ignored += m.Ignored;
  total.SalesUnacknowledged += m.SalesUnacknowledged;
  // The longest silence is a maximum, not a sum: 400 ms and 900 ms give 900 ms.
  total.LongestSilenceMs = std::max(total.LongestSilenceMs, m.LongestSilenceMs);
}

json CountsJson(const ModuleCounts& m) {
  return {{"requests", m.Requests},
          {"polls", m.Polls},
          {"by_command", ByCommandJson(m.ByCommand)},
          {"lrc_errors", m.LrcErrors},
          {"while_switched_off", m.WhileOff},
          {"while_offline_box", m.WhileOffLine},
          {"ignored_commands", m.Ignored},
          {"sales_unacknowledged", m.SalesUnacknowledged},
          {"longest_silence_ms", m.LongestSilenceMs}};
}

}  // namespace

std::string CommandText(uint8_t code) {
  // Two hexadecimal digits of the characters' distance from '0', which is
  // the pair the master wrote for every command of the protocol.
  static const char kDigits[] = "0123456789ABCDEF";
  // The high four bits give the first character and the low four the second: 0x21 gives "21".
  return {kDigits[code >> 4], kDigits[code & 0x0F]};
}

json AuditJson(const AuditFigures& f, int moduleCount) {
  json modules = json::array();
  ModuleCounts total;
  uint64_t intervals = 0;
  double intervalSum = 0;
  int64_t longestGap = 0;
  int64_t worstP99 = 0;
  // The smaller of the two limits ends the loop. A moduleCount of 0 leaves an empty list and null
  // overall intervals.
  for (int m = 0; m < moduleCount && m < kModuleCount; ++m) {
    const ModuleFigures& module = f.Modules[m];
    json entry = CountsJson(module);
    entry["module"] = m + 1;
    entry["poll_interval"] = DurationJson(module.PollIntervals);
    modules.push_back(std::move(entry));
    AddCounts(total, module);
    intervals += module.PollIntervals.Count;
    // Weights each mean by its count: 10 intervals of 200 ms and 30 of 400 ms give 14000 / 40 =
    // 350 ms, where a plain average of the means would give 300.
    intervalSum += module.PollIntervals.MeanMs * static_cast<double>(module.PollIntervals.Count);
    longestGap = std::max(longestGap, module.PollIntervals.MaxMs);
    // A common p99 cannot be worked out from the modules' own p99 values, so the highest is kept
    // and goes out under a key of its own, worst_p99_ms.
    worstP99 = std::max(worstP99, module.PollIntervals.P99Ms);
  }
  json overall = CountsJson(total);
  overall["unknown_module"] = f.UnknownModule;
  // The test for zero also guards the division by the number of intervals.
  overall["poll_interval"] = intervals == 0
                                 ? json{{"count", 0}, {"mean_ms", nullptr}, {"worst_p99_ms", nullptr}, {"max_ms", nullptr}}
                                 : json{{"count", intervals},
                                        {"mean_ms", intervalSum / static_cast<double>(intervals)},
                                        {"worst_p99_ms", worstP99},
                                        {"max_ms", longestGap}};
  json ignored = json::array();
  for (const IgnoredCommand& i : f.IgnoredCommands) {
    ignored.push_back({{"at", FormatLocalTime(i.At)},
                       {"module", i.Module + 1},
                       {"pump", i.Pump >= 0 ? json(i.Pump + 1) : json(nullptr)},
                       {"command", CommandText(i.Command)},
                       {"reason", i.Reason}});
  }
  json recoveries = json::array();
  for (const FaultRecovery& r : f.Recoveries) {
    // The test is for presence, so a recovery after 0 ms goes out as 0 and only an unset one as
    // null.
    recoveries.push_back({{"module", r.Module + 1},
                          {"fault", r.Fault},
                          {"first_at", FormatLocalTime(r.FirstAt)},
                          {"last_at", FormatLocalTime(r.LastAt)},
                          {"faults", r.Faults},
                          {"recovered_after_ms", r.RecoveredAfterMs ? json(*r.RecoveredAfterMs) : json(nullptr)}});
  }
  // The locals are moved into the result, so they must not be read after this statement.
  return {{"since", FormatLocalTime(f.Since)},
          {"overall", std::move(overall)},
          {"modules", std::move(modules)},
          {"ignored_by_reason", f.IgnoredByReason},
          {"ignored", std::move(ignored)},
          {"reaction",
           {{"lift_to_authorisation", DurationJson(f.LiftToAuthorisation)},
            {"sale_ready_to_read", DurationJson(f.SaleReadyToRead)},
            {"read_to_acknowledgement", DurationJson(f.ReadToAcknowledgement)}}},
          {"recovery", {{"times", DurationJson(f.RecoveryTimes)}, {"runs", std::move(recoveries)}}}};
}

}  // namespace vak
