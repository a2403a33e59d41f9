// Faults of the link, injected on purpose per module so a master can be
// tried against a bad line: replies dropped, delayed, sent with a wrong LRC,
// sent twice, cut short or sent with another module's address, and a module
// silent for a while. Every decision comes from the module's own generator,
// seeded by the settings, drawn in a fixed order per reply: the same seed and
// the same requests give the same faults. Faults act on the wire only: the
// station builds and accounts every reply as if it went out whole.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "simulation/station_model.h"

namespace vak {

class Station;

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

// What happens to one reply on the wire. The kinds, as marked in the traffic.
inline constexpr const char* kFaultDrop = "drop";
inline constexpr const char* kFaultDelay = "delay";
inline constexpr const char* kFaultBadLrc = "bad_lrc";
inline constexpr const char* kFaultDuplicate = "duplicate";
inline constexpr const char* kFaultTruncate = "truncate";
inline constexpr const char* kFaultWrongAddress = "wrong_address";
inline constexpr const char* kFaultSilent = "silent";

struct FaultDecision {
  bool Send = true;            // false: dropped or silent
  int DelayMs = 0;
  int Copies = 1;              // 2 when duplicated
  std::string Bytes;           // what goes on the wire
  std::vector<std::string> Marks;  // the faults applied, e.g. {"delay", "bad_lrc"}
  std::string Mark() const;        // "delay 120 ms, bad_lrc"; "" for none
};

// A module's faults: its settings and its generator. Kept in the station,
// used under the station lock.
class ModuleFaults {
 public:
  void Set(const FaultSettings& settings, int64_t nowMs);
  void Clear();
  const FaultSettings& Settings() const { return settings_; }
  bool IsSet() const { return set_; }
  // Settings with any fault in them are in force.
  bool Active() const;
  int64_t SilentUntilMs() const { return silentUntilMs_; }

  // Decides what happens to `reply` of module `module` at `nowMs`; draws
  // from the generator in a fixed order whatever the outcome.
  FaultDecision Decide(int module, const std::string& reply, int64_t nowMs);

 private:
  FaultSettings settings_;
  bool set_ = false;
  int64_t silentUntilMs_ = 0;
  std::mt19937_64 random_;
};

// The faults of every module. Guarded by the station lock.
struct LinkFaults {
  std::array<ModuleFaults, kModuleCount> Modules;
  // The schedule's milliseconds, which silences are measured in.
  std::function<int64_t()> NowMs = [] { return int64_t{0}; };
};

}  // namespace vak
