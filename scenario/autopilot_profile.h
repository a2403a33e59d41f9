// What the autopilot's customers do, as a profile: how many arrive at each
// pump by the hour of the day, which nozzle they take, how much fuel they
// draw, how many ask for a preset, show tags, give up or lift without fuel,
// how long they take, how many may wait behind the one at the pump, and the
// operator's own actions at fixed times of the day. Profiles are JSON:
//
//   {"name": "busy",
//    "arrivals_per_hour": [24 figures, one per hour from 00:00, per pump],
//    "nozzle_mix": [50, 30, 15, 5],            weights of nozzles 1..4
//    "volume_ml": {"median": 30000, "sigma": 0.5, "min": 3000, "max": 90000},
//    "preset_share": 0.2, "attendant_tag_share": 0.9, "customer_tag_share": 0.3,
//    "no_fuel_share": 0.02, "give_up_share": 0.7, "patience_s": 60,
//    "hang_up_s": [3, 12], "queue_limit": 2, "next_customer_s": 20,
//    "pumps": [{"module": 1, "pump": 2, "arrivals_per_hour": [...], "nozzle_mix": [...]}],
//    "actions": [{"at": "13:00:00", "action": "switch", "module": 16, "on": false}]}
//
// Every field but "name" may be left out (the defaults are a quiet day).
// "pumps" overrides the arrivals or the mix of single pumps; "actions" are
// operator actions as a scenario line has them, with the time of day at
// which they are made every day instead of "at_ms".
#pragma once

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "simulation/station_view.h"

namespace vak {

struct CustomerVolume {
  double MedianMl = 25'000;
  double Sigma = 0.5;  // of the logarithm
  double MinMl = 2'000;
  double MaxMl = 80'000;
};

struct PumpTraffic {
  int Module = 0;  // index 0..15
  int Pump = 0;    // index 0..3
  std::optional<std::array<double, 24>> ArrivalsPerHour;
  std::optional<std::array<double, 4>> NozzleMix;
};

struct DailyAction {
  int SecondOfDay = 0;
  OperatorActionRecord Action;
};

struct AutopilotProfile {
  std::string Name = "custom";
  std::array<double, 24> ArrivalsPerHour{};  // per pump
  std::array<double, 4> NozzleMix{1, 1, 1, 1};
  CustomerVolume Volume;
  double PresetShare = 0;
  double AttendantTagShare = 1;  // card mode: the attendant reads a tag
  double CustomerTagShare = 0;   // card mode: the customer's tag is read too
  double NoFuelShare = 0;        // lift, and hang up at the next round, before any fuel
  double GiveUpShare = 1;        // leave when not authorised within the patience
  double PatienceS = 60;
  double HangUpMinS = 3, HangUpMaxS = 10;  // from the end of the fuel to the hang-up
  int QueueLimit = 2;         // customers waiting behind the one at the pump
  double NextCustomerS = 20;  // the pump stands free between two customers
  std::vector<PumpTraffic> Pumps;
  std::vector<DailyAction> Actions;

  // The arrivals and the mix of one pump.
  const std::array<double, 24>& ArrivalsAt(int module, int pump) const;
  const std::array<double, 4>& MixAt(int module, int pump) const;
};

// The profile in `text` for a station of `moduleCount` modules; nothing,
// with the reason in `error`, for a text that is not such a profile: an
// unknown field, a figure of the wrong type or out of range (a share outside
// 0..1, a negative rate, a mix without weight, a volume's floor above its
// ceiling, a module or pump beyond the station), an action that is not one.
std::optional<AutopilotProfile> ParseAutopilotProfile(const std::string& text, int moduleCount,
                                                      std::string* error);
// The same for a file of at most 1 MiB.
std::optional<AutopilotProfile> LoadAutopilotProfile(const std::string& path, int moduleCount,
                                                     std::string* error);

// The profiles shipped with the program: "quiet" and "busy". Their JSON
// text, empty for an unknown name.
std::string ShippedProfileText(const std::string& name);
inline constexpr std::array<const char*, 2> kShippedProfiles = {"quiet", "busy"};

}  // namespace vak
