// The autopilot's routes: POST /autopilot starts customers with a shipped
// profile by its name or a profile given whole, GET tells how they fare,
// DELETE stops them (the customers at the pumps finish). A profile is
// never read from a path the request names.
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "control/control_server.h"
#include "control/route_table.h"

namespace vak {
namespace {

using nlohmann::json;

// Modules and pumps are counted from 0 inside and from 1 in the JSON, so module 0 goes out as 1;
// the nozzle goes out as it is held.
json AutopilotJson(const Autopilot::Status& s) {
  json modules = json::array();
  for (int m : s.Modules) modules.push_back(m + 1);
  json customers = json::array();
  for (const Autopilot::Customer& c : s.Customers) {
    json customer = {{"module", c.Module + 1}, {"pump", c.Pump + 1},        {"nozzle", c.Nozzle},
                     {"state", c.State},       {"wanted_ml", c.WantedMl}, {"since_ms", c.SinceMs}};
    // A customer without a preset still has the key, as null.
    customer["preset_ml"] = c.PresetMl ? json(*c.PresetMl) : json(nullptr);
    customers.push_back(std::move(customer));
  }
  // "waiting" is the sum of those waiting at pumps and those queued: 2 and 3 give 5, and both
  // parts follow under their own keys. "profile" is null unless a run is on, is finishing, or has
  // had at least one arrival.
  json answer = {{"running", s.Running},
                 {"finishing", s.Finishing},
                 {"profile", s.Running || s.Finishing || s.Arrived > 0 ? json(s.Profile) : json(nullptr)},
                 {"seed", s.Seed},
                 {"modules", modules},
                 {"arrived", s.Arrived},
                 {"served", s.Served},
                 {"waiting", s.Waiting + s.Queued},
                 {"at_pumps_waiting", s.Waiting},
                 {"queued", s.Queued},
                 {"fuelling", s.Fuelling},
                 {"gave_up", s.GaveUp},
                 {"no_fuel", s.NoFuel},
                 {"left", s.Left},
                 {"litres", static_cast<double>(s.VolumeMl) / 1000.0},
                 {"volume_ml", s.VolumeMl},
                 {"customers", customers}};
  return answer;
}

class AutopilotRoutes {
 public:
  explicit AutopilotRoutes(Simulator& simulator) : sim(simulator) {}

  ApiResponse Get(const ApiRequest&) { return JsonResponse(200, AutopilotJson(sim.AutopilotStatus())); }

  ApiResponse Start(const ApiRequest& req) {
    const json body = ParseBody(req);
    OnlyFields(body, {"name", "profile", "seed", "modules"});
    // The two sides are equal both when neither is given and when both are, so one test refuses
    // either case.
    if (body.contains("name") == body.contains("profile")) {
      throw ApiError{400, "give the profile by \"name\" (quiet, busy) or whole as \"profile\", one of them"};
    }
    // The station lock is held just to copy the count; parsing and the start run without it.
    int moduleCount = 0;
    {
      std::lock_guard guard(sim.GetStation().Lock());
      moduleCount = sim.GetStation().ModuleCount;
    }
    // Both forms end up as text, so a shipped profile and one given whole pass through the same
    // parser and the same checks.
    std::string text;
    if (body.contains("name")) {
      const std::string name = *StringField(body, "name", true);
      text = ShippedProfileText(name);
      if (text.empty()) throw ApiError{404, "no shipped profile \"" + name + "\": quiet or busy"};
    } else {
      if (!body["profile"].is_object()) throw ApiError{400, "\"profile\" must be an object"};
      text = body["profile"].dump();
    }
    std::string problem;
    std::optional<AutopilotProfile> profile = ParseAutopilotProfile(text, moduleCount, &problem);
    if (!profile) throw ApiError{400, "the profile is refused: " + problem};
    // Without a seed the run takes 1, so requests that leave it out all start from the same seed.
    const uint64_t seed = UnsignedField(body, "seed", false).value_or(1);
    std::vector<int> modules;
    // A list left out stays an empty vector, while an empty list in the request is refused: empty
    // can then only mean "not given".
    if (body.contains("modules")) {
      if (!body["modules"].is_array() || body["modules"].empty()) {
        throw ApiError{400, "\"modules\" must be a list of module numbers"};
      }
      for (const json& m : body["modules"]) {
        // The type is tested first, because get would throw on a string. The range is checked in
        // 64 bits before narrowing to int: with 4 modules, 4 becomes index 3 and 5 is refused.
        // Repeated numbers are passed on as given.
        if (!m.is_number_integer() || m.get<int64_t>() < 1 || m.get<int64_t>() > moduleCount) {
          throw ApiError{400, "\"modules\" holds a number that is not a module from 1 to " +
                                  std::to_string(moduleCount)};
        }
        modules.push_back(static_cast<int>(m.get<int64_t>()) - 1);
      }
    }
    std::string refusal;
    // The request was well formed by now, so a refusal here is a 409 with the simulator's own
    // reason, not a 400.
    if (!sim.StartAutopilot(std::move(*profile), seed, std::move(modules), &refusal)) {
      throw ApiError{409, refusal};
    }
    return JsonResponse(200, AutopilotJson(sim.AutopilotStatus()));
  }

  ApiResponse Stop(const ApiRequest&) {
    sim.StopAutopilot();
    return JsonResponse(200, AutopilotJson(sim.AutopilotStatus()));
  }

  Simulator& sim;
};

}  // namespace

void AddAutopilotRoutes(RouteTable& routes, Simulator& simulator) {
  // The three routes share this one object, which holds just a reference: the simulator must
  // outlive the routes.
  auto self = std::make_shared<AutopilotRoutes>(simulator);
  const std::string path = std::string(kControlPrefix) + "/autopilot";
  routes.Add("GET", path, self, &AutopilotRoutes::Get);
  routes.Add("POST", path, self, &AutopilotRoutes::Start);
  routes.Add("DELETE", path, self, &AutopilotRoutes::Stop);
}

}  // namespace vak
