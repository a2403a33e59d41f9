// The names the scenario files and the control API give the panel's model
// choice, the main window's mode choice and a module's link fault settings:
// one table for both, so a name means the same wherever it is written, and
// one writer and one reader of the fault settings in JSON.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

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

// The fields of the fault settings, as PutFaultSettings writes them.
inline constexpr std::array<const char*, 9> kFaultSettingsFields{
    "seed", "drop", "delay", "delay_ms", "bad_lrc", "duplicate", "truncate", "wrong_address", "silent_s"};

// Reads fault settings from the JSON object `object` as PutFaultSettings
// writes them; a field left out keeps the default of FaultSettings, and
// fields of other names are not looked at (the caller reads or refuses
// them). Nothing, with why in `error`, for the first field, in the order
// "seed", the probabilities, "silent_s", "delay_ms", that is not of its
// kind or is beyond its range. Whether the settings are sound together
// (FaultSettingsProblem) is the caller's to ask.
template <typename Json>
std::optional<FaultSettings> ReadFaultSettings(const Json& object, std::string* error) {
  const auto refuse = [error](const char* name, const std::string& why) {
    if (error != nullptr) *error = std::string("\"") + name + "\" " + why;
    return std::optional<FaultSettings>();
  };
  FaultSettings f;
  if (const auto seed = object.find("seed"); seed != object.end()) {
    // Every seed a generator takes, 0..2^64-1: the parser keeps each one
    // exact, and a larger one arrives as a floating-point number.
    if (!seed->is_number_integer() || (!seed->is_number_unsigned() && seed->template get<int64_t>() < 0)) {
      return refuse("seed", "must be a whole number from 0 to 18446744073709551615");
    }
    f.Seed = seed->template get<uint64_t>();
  }
  const std::pair<const char*, double FaultSettings::*> probabilities[] = {
      {"drop", &FaultSettings::Drop},         {"delay", &FaultSettings::Delay},
      {"bad_lrc", &FaultSettings::BadLrc},    {"duplicate", &FaultSettings::Duplicate},
      {"truncate", &FaultSettings::Truncate}, {"wrong_address", &FaultSettings::WrongAddress}};
  for (const auto& [name, field] : probabilities) {
    const auto value = object.find(name);
    if (value == object.end()) continue;
    if (!value->is_number()) return refuse(name, "must be a number from 0 to 1");
    f.*field = value->template get<double>();
  }
  if (const auto silent = object.find("silent_s"); silent != object.end()) {
    if (!silent->is_number_integer()) return refuse("silent_s", "must be a whole number");
    const bool inRange = silent->is_number_unsigned()
                             ? silent->template get<uint64_t>() <= uint64_t{kLongestSilenceSeconds}
                             : silent->template get<int64_t>() >= 0 &&
                                   silent->template get<int64_t>() <= kLongestSilenceSeconds;
    if (!inRange) {
      return refuse("silent_s", "must be from 0 to " + std::to_string(kLongestSilenceSeconds));
    }
    f.SilentSeconds = static_cast<int>(silent->template get<int64_t>());
  }
  if (const auto range = object.find("delay_ms"); range != object.end()) {
    if (!range->is_array() || range->size() != 2 || !(*range)[0].is_number_integer() ||
        !(*range)[1].is_number_integer()) {
      return refuse("delay_ms", "must be [least, most] in whole milliseconds");
    }
    const auto least = (*range)[0].template get<int64_t>(), most = (*range)[1].template get<int64_t>();
    if (least < 0 || most > kLongestFaultDelayMs || least > most) {
      return refuse("delay_ms",
                    "must be [least, most] with 0 <= least <= most <= " + std::to_string(kLongestFaultDelayMs));
    }
    f.DelayMinMs = static_cast<int>(least);
    f.DelayMaxMs = static_cast<int>(most);
  }
  return f;
}

}  // namespace vak
