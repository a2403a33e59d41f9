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

#include "simulation/fault_settings.h"
#include "simulation/station_model.h"

namespace vak {

class Station;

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
