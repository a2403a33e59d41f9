/*
 * Turns a profile's JSON text into an AutopilotProfile or refuses it with one reason.
 * LoadAutopilotProfile bounds the file and puts its path before the reason; ParseAutopilotProfile
 * does the rest through a ProfileReader, which reads no more after its first fault, so a run of
 * fields needs only one check at the end. A field not given keeps what it had, from the defaults
 * or from the base profile read first. Modules and pumps count from 1 in the text and from 0 in
 * the result, which the autopilot then asks for a pump's rates and mix.
 */
#include "scenario/autopilot_profile.h"

#include <cmath>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <set>

#include "scenario/scenario_format.h"
#include "storage/folder_file.h"

namespace vak {
namespace {

using nlohmann::json;

// The refusal in LoadAutopilotProfile spells this limit out as 1 MiB, so the two must change
// together.
constexpr size_t kProfileFileLimit = 1024 * 1024;

// Reading stops at the first fault; `error` names it.
class ProfileReader {
 public:
  explicit ProfileReader(std::string* error) : error_(error) {}
  bool ok() const { return ok_; }

  // Later calls leave the first reason standing. With a null error the text is lost but the
  // reading is still refused.
  bool Fail(const std::string& why) {
    if (ok_ && error_ != nullptr) *error_ = why;
    ok_ = false;
    return false;
  }

  // An absent field leaves `out` as it is, which is how defaults and base figures survive. Both
  // bounds are themselves allowed.
  void Number(const json& object, const char* name, double low, double high, double& out) {
    if (!ok_ || !object.contains(name)) return;
    const json& value = object.at(name);
    if (!value.is_number() || !std::isfinite(value.get<double>())) {
      Fail(std::string("\"") + name + "\" must be a number");
      return;
    }
    const double v = value.get<double>();
    if (v < low || v > high) {
      Fail(std::string("\"") + name + "\" must be from " + Text(low) + " to " + Text(high));
      return;
    }
    out = v;
  }

  // All N figures or none: they are gathered aside, so a fault in the last one leaves `out`
  // untouched. A list of another length is refused, not filled up.
  template <size_t N>
  void Figures(const json& object, const char* name, double high, std::array<double, N>& out) {
    if (!ok_ || !object.contains(name)) return;
    const json& value = object.at(name);
    if (!value.is_array() || value.size() != N) {
      Fail(std::string("\"") + name + "\" must be a list of " + std::to_string(N) + " numbers");
      return;
    }
    std::array<double, N> figures{};
    for (size_t i = 0; i < N; ++i) {
      if (!value[i].is_number() || !std::isfinite(value[i].get<double>()) || value[i].get<double>() < 0 ||
          value[i].get<double>() > high) {
        Fail(std::string("\"") + name + "\" holds a figure that is not from 0 to " + Text(high));
        return;
      }
      figures[i] = value[i].get<double>();
    }
    out = figures;
  }

  void Range(const json& object, const char* name, double high, double& low, double& highOut) {
    if (!ok_ || !object.contains(name)) return;
    // Equal ends are accepted, so [5, 5] passes and [20, 5] does not.
    std::array<double, 2> pair{low, highOut};
    Figures(object, name, high, pair);
    if (!ok_) return;
    if (pair[0] > pair[1]) {
      Fail(std::string("\"") + name + "\" must go from the shorter to the longer");
      return;
    }
    low = pair[0];
    highOut = pair[1];
  }

  // Weights of nozzles 1..4, some nozzle with weight.
  void Mix(const json& object, std::array<double, 4>& out) {
    if (!ok_ || !object.contains("nozzle_mix")) return;
    std::array<double, 4> mix = out;
    Figures(object, "nozzle_mix", 1e9, mix);
    // Figures has refused negative weights, so a sum of zero means four zeros, with which
    // DrawCustomer would settle on nozzle 4 every time.
    if (ok_ && mix[0] + mix[1] + mix[2] + mix[3] <= 0) {
      Fail("\"nozzle_mix\" must give some nozzle a weight");
      return;
    }
    out = mix;
  }

  // A whole number from `low` to `high`.
  void Whole(const json& object, const char* name, int low, int high, int& out) {
    // Read as a double so that 3.0 passes and 3.5 is refused with its own reason. When Number
    // fails, value is still the old `out`, so the cast below changes nothing.
    double value = out;
    Number(object, name, low, high, value);
    if (ok_ && value != std::floor(value)) {
      Fail(std::string("\"") + name + "\" must be a whole number");
      return;
    }
    out = static_cast<int>(value);
  }

  // A misspelt field is refused by name; passed over, it would silently leave the old figure in
  // force.
  void Fields(const json& object, const std::set<std::string>& known, const std::string& where) {
    if (!ok_) return;
    for (const auto& [key, value] : object.items()) {
      if (!known.contains(key)) {
        Fail("unknown field \"" + key + "\"" + where);
        return;
      }
    }
  }

 private:
  static std::string Text(double v) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%g", v);
    return buffer;
  }

  std::string* error_;
  bool ok_ = true;
};

// 3600 an hour is one a second, as often as the autopilot has a round.
constexpr double kMostArrivalsPerHour = 3600;
constexpr double kLongestSeconds = 86'400;
constexpr double kMostMl = 9'999'999;

// "HH:MM:SS" as seconds of the day.
std::optional<int> TimeOfDay(const std::string& text) {
  int h = 0, m = 0, s = 0;
  char end = 0;
  // The %c must find nothing: "6:30:150" has eight characters but leaves a 0 over, which makes a
  // fourth match, and is refused.
  if (text.size() != 8 || std::sscanf(text.c_str(), "%2d:%2d:%2d%c", &h, &m, &s, &end) != 3) return std::nullopt;
  if (text[2] != ':' || text[5] != ':' || h < 0 || h > 23 || m < 0 || m > 59 || s < 0 || s > 59) {
    return std::nullopt;
  }
  // "06:30:15" gives 21,600 + 1,800 + 15 = 23,415; the largest result is 86,399.
  return h * 3600 + m * 60 + s;
}

}  // namespace

// The first entry for the pump that gives rates wins; one with only a mix is passed over. The
// reference points into the profile, so it must not be kept once the profile is replaced or its
// pumps change.
const std::array<double, 24>& AutopilotProfile::ArrivalsAt(int module, int pump) const {
  for (const PumpTraffic& p : Pumps) {
    if (p.Module == module && p.Pump == pump && p.ArrivalsPerHour) return *p.ArrivalsPerHour;
  }
  return ArrivalsPerHour;
}

const std::array<double, 4>& AutopilotProfile::MixAt(int module, int pump) const {
  // Searched apart from the rates, so a pump with rates of its own but no mix gets the common mix.
  for (const PumpTraffic& p : Pumps) {
    if (p.Module == module && p.Pump == pump && p.NozzleMix) return *p.NozzleMix;
  }
  return NozzleMix;
}

std::optional<AutopilotProfile> ParseAutopilotProfile(const std::string& text, int moduleCount,
                                                      std::string* error) {
  ProfileReader reader(error);
  // With exceptions off, bad JSON comes back as a discarded value and meets the same refusal as a
  // list or a bare number.
  const json document = json::parse(text, nullptr, false);
  if (document.is_discarded() || !document.is_object()) {
    reader.Fail("a profile is one JSON object");
    return std::nullopt;
  }
  // "note" is accepted here but not read below.
  reader.Fields(document,
                {"name", "base", "arrivals_per_hour", "nozzle_mix", "volume_ml", "preset_share",
                 "attendant_tag_share", "customer_tag_share", "no_fuel_share", "give_up_share", "patience_s",
                 "hang_up_s", "queue_limit", "next_customer_s", "pumps", "actions", "note"},
                "");
  if (!reader.ok()) return std::nullopt;

  AutopilotProfile profile;
  // A profile may start from a shipped one and change some of its figures.
  if (document.contains("base")) {
    const json& base = document.at("base");
    // A base that is not a text becomes an empty one and shares the refusal of an unknown name.
    const std::string baseText = base.is_string() ? ShippedProfileText(base.get<std::string>()) : "";
    if (baseText.empty()) {
      reader.Fail("\"base\" must name a shipped profile: \"quiet\" or \"busy\"");
      return std::nullopt;
    }
    // The base goes through this same function with the same module count, so its pumps and
    // actions are checked against this station too, and its reason goes straight into `error`.
    std::optional<AutopilotProfile> shipped = ParseAutopilotProfile(baseText, moduleCount, error);
    if (!shipped) return std::nullopt;
    profile = std::move(*shipped);
  }
  // Without a name of its own the profile keeps the one it got from the base.
  if (document.contains("name")) {
    if (!document.at("name").is_string() || document.at("name").get<std::string>().empty()) {
      reader.Fail("\"name\" must be a text");
      return std::nullopt;
    }
    profile.Name = document.at("name").get<std::string>();
  }

  // No check is needed between these readings: after a fault the rest do nothing, and the check
  // after "next_customer_s" refuses the profile.
  reader.Figures(document, "arrivals_per_hour", kMostArrivalsPerHour, profile.ArrivalsPerHour);
  reader.Mix(document, profile.NozzleMix);
  if (reader.ok() && document.contains("volume_ml")) {
    const json& volume = document.at("volume_ml");
    if (!volume.is_object()) {
      reader.Fail("\"volume_ml\" must be an object");
    } else {
      reader.Fields(volume, {"median", "sigma", "min", "max"}, " in \"volume_ml\"");
      reader.Number(volume, "median", 1, kMostMl, profile.Volume.MedianMl);
      reader.Number(volume, "sigma", 0, 5, profile.Volume.Sigma);
      reader.Number(volume, "min", 0, kMostMl, profile.Volume.MinMl);
      reader.Number(volume, "max", 1, kMostMl, profile.Volume.MaxMl);
      // Checked on the merged figures: if the base has a maximum of 60,000, giving only a minimum
      // of 70,000 is refused. DrawCustomer passes both to std::clamp, which needs them in order.
      if (reader.ok() && profile.Volume.MinMl > profile.Volume.MaxMl) {
        reader.Fail("\"volume_ml\": \"min\" must not be above \"max\"");
      }
    }
  }
  reader.Number(document, "preset_share", 0, 1, profile.PresetShare);
  reader.Number(document, "attendant_tag_share", 0, 1, profile.AttendantTagShare);
  reader.Number(document, "customer_tag_share", 0, 1, profile.CustomerTagShare);
  reader.Number(document, "no_fuel_share", 0, 1, profile.NoFuelShare);
  reader.Number(document, "give_up_share", 0, 1, profile.GiveUpShare);
  reader.Number(document, "patience_s", 0, kLongestSeconds, profile.PatienceS);
  reader.Range(document, "hang_up_s", kLongestSeconds, profile.HangUpMinS, profile.HangUpMaxS);
  reader.Whole(document, "queue_limit", 0, 100, profile.QueueLimit);
  reader.Number(document, "next_customer_s", 0, kLongestSeconds, profile.NextCustomerS);
  if (!reader.ok()) return std::nullopt;

  if (document.contains("pumps")) {
    const json& pumps = document.at("pumps");
    if (!pumps.is_array()) {
      reader.Fail("\"pumps\" must be a list");
      return std::nullopt;
    }
    // A list given here replaces the base's as a whole, so an empty one removes the figures of
    // single pumps.
    profile.Pumps.clear();
    for (const json& entry : pumps) {
      if (!entry.is_object()) {
        reader.Fail("each of \"pumps\" must be an object");
        return std::nullopt;
      }
      reader.Fields(entry, {"module", "pump", "arrivals_per_hour", "nozzle_mix"}, " in \"pumps\"");
      int module = 0, pump = 0;
      // Whole passes over an absent field, so without this check a missing module would stay 0 and
      // become index -1.
      if (reader.ok() && (!entry.contains("module") || !entry.contains("pump"))) {
        reader.Fail("each of \"pumps\" names its \"module\" and \"pump\"");
      }
      reader.Whole(entry, "module", 1, moduleCount, module);
      reader.Whole(entry, "pump", 1, kPumpsPerModule, pump);
      PumpTraffic traffic;
      traffic.Module = module - 1;
      traffic.Pump = pump - 1;
      if (entry.contains("arrivals_per_hour")) {
        // The zeros do not show through a good read, since Figures demands all 24 rates; a pump
        // cannot change just a few hours of the common ones.
        std::array<double, 24> rates{};
        reader.Figures(entry, "arrivals_per_hour", kMostArrivalsPerHour, rates);
        traffic.ArrivalsPerHour = rates;
      }
      if (entry.contains("nozzle_mix")) {
        std::array<double, 4> mix{};
        reader.Mix(entry, mix);
        traffic.NozzleMix = mix;
      }
      // After a fault, traffic may hold index -1 or a list of zeros; returning here keeps it out
      // of the profile.
      if (!reader.ok()) return std::nullopt;
      profile.Pumps.push_back(traffic);
    }
  }

  if (document.contains("actions")) {
    const json& actions = document.at("actions");
    if (!actions.is_array()) {
      reader.Fail("\"actions\" must be a list");
      return std::nullopt;
    }
    // The base's actions go as well; those to be kept must be given again.
    profile.Actions.clear();
    for (size_t i = 0; i < actions.size(); ++i) {
      const json& entry = actions[i];
      // Counted from 1, so the first entry is reported as "action 1".
      const std::string where = "action " + std::to_string(i + 1) + ": ";
      if (!entry.is_object() || !entry.contains("at") || !entry.at("at").is_string()) {
        reader.Fail(where + "each action gives its time of day, \"at\": \"HH:MM:SS\"");
        return std::nullopt;
      }
      const std::optional<int> second = TimeOfDay(entry.at("at").get<std::string>());
      if (!second) {
        reader.Fail(where + "\"at\" must be a time of day, \"HH:MM:SS\"");
        return std::nullopt;
      }
      // The rest is a scenario's line.
      json line = entry;
      // ParseScenario is given "at_ms" in place of "at". The 0 is a filler that also overwrites an
      // "at_ms" in the entry, since only the step's Action is kept and the time of day is stored
      // beside it.
      line.erase("at");
      line["at_ms"] = 0;
      ScenarioError lineError;
      const std::optional<std::vector<ScenarioStep>> steps = ParseScenario(line.dump(), moduleCount, &lineError);
      // Exactly one step must come back; none or several are refused even when the parse itself
      // succeeded.
      if (!steps || steps->size() != 1) {
        reader.Fail(where + (steps ? std::string("not an action") : lineError.Reason));
        return std::nullopt;
      }
      // The list's order is kept, and RunDailyActions goes through it in that order, so it decides
      // between actions due in the same round.
      profile.Actions.push_back({*second, steps->front().Action});
    }
  }
  return profile;
}

std::optional<AutopilotProfile> LoadAutopilotProfile(const std::string& path, int moduleCount,
                                                     std::string* error) {
  const OpenedFile opened = OpenGivenFile(path, FilePurpose::Read);
  if (opened.refusal) {
    if (error != nullptr) {
      const bool notRegular = opened.refusal->kind == FileRefusal::NotRegular;
      *error = path + (notRegular ? ": not a regular file" : ": cannot be read");
    }
    return std::nullopt;
  }
  const BoundedRead read = ReadBounded(opened.file.Fd(), kProfileFileLimit);
  if (read.tooLarge || !read.Ok()) {
    if (error != nullptr) *error = path + (read.tooLarge ? ": larger than 1 MiB" : ": cannot be read");
    return std::nullopt;
  }
  // A text of its own lets the path go in front of the reason, and the caller's `error` may be
  // null.
  std::string reason;
  std::optional<AutopilotProfile> profile = ParseAutopilotProfile(read.bytes, moduleCount, &reason);
  if (!profile && error != nullptr) *error = path + ": " + reason;
  return profile;
}

}  // namespace vak
