// The names the scenario files and the control API give the panel's model
// choice, the main window's mode choice and a module's link fault settings:
// one table for both, so a name means the same wherever it is written.
#pragma once

#include <array>
#include <optional>
#include <string>

#include "simulation/fault_settings.h"
#include "simulation/station_model.h"

namespace vak {

// By item of the panel's model choice and of the main window's mode choice.
inline constexpr std::array<const char*, kModelItemCount> kModelNames{"gilbarco", "wayne", "mecanica"};
inline constexpr std::array<const char*, kModeItemCard + 1> kModeNames{"automatic", "software", "card"};

// "gilbarco", "wayne", "mecanica" for a record's model; "unknown" otherwise.
inline const char* ModelName(uint8_t model) {
  return model < kModelNames.size() ? kModelNames[model] : "unknown";
}

inline std::optional<int> ModelItemOfName(const std::string& name) {
  for (int item = 0; item < kModelItemCount; ++item) {
    if (name == kModelNames[item]) return item;
  }
  return std::nullopt;
}

// "automatic", "software", "card", or nothing for a module without a mode.
inline std::optional<std::string> ModeName(uint8_t mode) {
  switch (mode) {
    case ModeAutomatic: return kModeNames[kModeItemAutomatic];
    case ModeSoftware: return kModeNames[kModeItemSoftware];
    case ModeCard: return kModeNames[kModeItemCard];
    default: return std::nullopt;
  }
}

inline std::optional<int> ModeItemOfName(const std::string& name) {
  for (int item = kModeItemAutomatic; item <= kModeItemCard; ++item) {
    if (name == kModeNames[item]) return item;
  }
  return std::nullopt;
}

// Writes `settings` into the JSON object `object` under their names, in
// this order: "seed", "drop", "delay", "delay_ms" ([least, most]),
// "bad_lrc", "duplicate", "truncate", "wrong_address", "silent_s".
template <typename Json>
void PutFaultSettings(Json& object, const FaultSettings& settings) {
  object["seed"] = settings.Seed;
  object["drop"] = settings.Drop;
  object["delay"] = settings.Delay;
  object["delay_ms"] = {settings.DelayMinMs, settings.DelayMaxMs};
  object["bad_lrc"] = settings.BadLrc;
  object["duplicate"] = settings.Duplicate;
  object["truncate"] = settings.Truncate;
  object["wrong_address"] = settings.WrongAddress;
  object["silent_s"] = settings.SilentSeconds;
}

}  // namespace vak
