/*
 * Checks a set of link fault settings and tells whether they can have any effect. The checks run
 * in a fixed order, and the first failure supplies the message.
 */
#include "simulation/fault_settings.h"

#include <cmath>
#include <utility>

namespace vak {
namespace {

// NaN and infinities are refused; both 0 and 1 are allowed.
bool IsProbability(double p) { return std::isfinite(p) && p >= 0 && p <= 1; }

}  // namespace

// Delay starts at 1, so it counts only with a DelayMaxMs above 0; otherwise default settings would
// read as active.
bool FaultSettings::Active() const {
  return Drop > 0 || (DelayMaxMs > 0 && Delay > 0) || BadLrc > 0 || Duplicate > 0 || Truncate > 0 ||
         WrongAddress > 0 || SilentSeconds > 0;
}

std::string FaultSettingsProblem(const FaultSettings& s) {
  const std::pair<const char*, double> probabilities[] = {
      {"drop", s.Drop},          {"delay", s.Delay},         {"bad_lrc", s.BadLrc},
      {"duplicate", s.Duplicate}, {"truncate", s.Truncate}, {"wrong_address", s.WrongAddress}};
  for (const auto& [name, p] : probabilities) {
    if (!IsProbability(p)) return std::string("\"") + name + "\" must be a probability from 0 to 1";
  }
  if (s.DelayMinMs < 0 || s.DelayMaxMs < 0 || s.DelayMaxMs > kLongestFaultDelayMs) {
    return "\"delay_ms\" must be from 0 to " + std::to_string(kLongestFaultDelayMs);
  }
  // The least delay needs no upper check of its own, since this bounds it by the most.
  if (s.DelayMinMs > s.DelayMaxMs) return "\"delay_ms\" must be [least, most] with least <= most";
  if (s.SilentSeconds < 0 || s.SilentSeconds > kLongestSilenceSeconds) {
    return "\"silent_s\" must be from 0 to " + std::to_string(kLongestSilenceSeconds);
  }
  return "";
}

}  // namespace vak
