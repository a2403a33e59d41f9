// The settings of a module's link faults, as the operator sets them on the
// panel's "Falhas..." dialog, through the control API or in a scenario, and
// what makes them sound. The faults themselves act on the link
// (link/faults.h).
#pragma once

#include <cstdint>
#include <string>

namespace vak {

struct FaultSettings {
  uint64_t Seed = 0;
  double Drop = 0;          // probability that a reply is not sent
  double Delay = 1;         // probability that a reply is delayed, when DelayMaxMs > 0
  int DelayMinMs = 0;       // a delayed reply goes out this many milliseconds later, at least
  int DelayMaxMs = 0;       // and at most; 0 for no delay
  double BadLrc = 0;        // probability of a wrong LRC
  double Duplicate = 0;     // probability that the reply is sent twice
  double Truncate = 0;      // probability that the reply is cut short
  double WrongAddress = 0;  // probability that another module's address is sent
  int SilentSeconds = 0;    // the module answers nothing for this long from when set

  bool operator==(const FaultSettings&) const = default;
  // Any fault can happen at all.
  bool Active() const;
};

// The most a delay can be, and a silence.
inline constexpr int kLongestFaultDelayMs = 60'000;
inline constexpr int kLongestSilenceSeconds = 86'400;

// Why settings are refused ("" when they are sound): probabilities outside
// 0..1, a reversed or out-of-range delay, a negative or too long silence.
std::string FaultSettingsProblem(const FaultSettings& settings);

}  // namespace vak
