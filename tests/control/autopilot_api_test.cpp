// The autopilot through the control API: started by a shipped profile's
// name or a profile given whole, its figures and customers as they fare,
// stopped with the customers at the pumps finishing; what it refuses; and
// a master's books of a busy day, larger than any other body, taken by
// POST /reconcile alone.
#include <gtest/gtest.h>

#include <string>

#include "control/control_fixture.h"

namespace vak {
namespace {

using nlohmann::json;
using testing_support::ControlRig;

// Drives the autopilot through the control API: starting it, reading its figures and customers,
// stopping it, and having bad requests refused. Tests switch modules on where customers matter,
// start a profile, move simulated time on with Advance, in milliseconds, and read the state again.
// The mode given to SwitchOn decides the outcome: under "automatic" customers are served, under
// "software" nobody authorises and they wait. The last test compares the body limit of /reconcile
// with that of /autopilot.
void SwitchOn(ControlRig& rig, int modules, const char* mode) {
  for (int m = 1; m <= modules; ++m) {
    rig.Do("/modules/" + std::to_string(m) + "/switch", {{"on", true}, {"mode", mode}});
  }
}

// Gives JSON text with the same rate for all 24 hours, so the hour at which the station's clock
// stands does not change the expected arrivals.
std::string Hourly(double rate) {
  json list = json::array();
  for (int h = 0; h < 24; ++h) list.push_back(rate);
  return list.dump();
}

TEST(AutopilotApi, CustomersAreServedAtTheModulesChosenAndFinishWhenStopped) {
  ControlRig rig;
  ASSERT_TRUE(rig.Started()) << rig.Error();
  SwitchOn(rig, 2, "automatic");
  json status = rig.Read("/autopilot");
  EXPECT_EQ(status["running"], false);
  EXPECT_EQ(status["profile"], nullptr);

  // The profile is joined as text so that Hourly's list lands in it as an array, not as a quoted
  // string.
  const json started =
      rig.Do("/autopilot", json::parse(R"({"profile": {"name": "steady", "arrivals_per_hour": )" + Hourly(60) +
                                       R"(, "no_fuel_share": 0}, "seed": 9, "modules": [2]})"));
  EXPECT_EQ(started["running"], true);
  EXPECT_EQ(started["profile"], "steady");
  EXPECT_EQ(started["seed"], 9);
  EXPECT_EQ(started["modules"], json::array({2}));

  // Half an hour at 60 arrivals an hour gives about 30 customers. The bounds of 20 arrived and 10
  // served leave room for random arrivals and for those still at the pumps.
  rig.Advance(1'800'000);
  status = rig.Read("/autopilot");
  EXPECT_GT(status["arrived"].get<int>(), 20);
  EXPECT_GT(status["served"].get<int>(), 10);
  EXPECT_GT(status["litres"].get<double>(), 0);
  // Both figures must tell the same volume, compared without tolerance: 250000 ml has to read as
  // 250 litres.
  EXPECT_EQ(status["litres"].get<double>() * 1000, status["volume_ml"].get<double>());
  // Only module 2's pumps were played.
  for (int p = 1; p <= 4; ++p) EXPECT_EQ(rig.Pump(1, p)["phase"], "idle");
  const json sales = rig.Read("/sales");
  for (const json& sale : sales["sales"]) EXPECT_EQ(sale["module"], 2);

  // Stopped: nobody arrives any more, those at the pumps finish.
  httplib::Client client = rig.Client();
  const httplib::Result stopped = client.Delete(std::string(kControlPrefix) + "/autopilot", rig.Headers());
  // An httplib result holds no response when the request failed, so it is asserted before being
  // dereferenced.
  ASSERT_TRUE(stopped);
  EXPECT_EQ(stopped->status, 200);
  EXPECT_EQ(json::parse(stopped->body)["running"], false);
  // The first ten minutes let the customers at the pumps finish; the second ten show that the
  // arrived figure no longer moves.
  rig.Advance(600'000);
  const json after = rig.Read("/autopilot");
  EXPECT_EQ(after["finishing"], false);
  EXPECT_EQ(after["customers"], json::array());
  rig.Advance(600'000);
  EXPECT_EQ(rig.Read("/autopilot")["arrived"], after["arrived"]);
  for (int p = 1; p <= 4; ++p) EXPECT_EQ(rig.Pump(2, p)["phase"], "idle") << "pump " << p;
}

TEST(AutopilotApi, ShowsTheCustomersAtThePumpsWithThePresetTheyAskFor) {
  ControlRig rig;
  ASSERT_TRUE(rig.Started()) << rig.Error();
  // Nobody authorises, and the module is not yet off-line (which would
  // authorise by itself): they wait.
  SwitchOn(rig, 1, "software");
  // 1200 arrivals an hour bring about 10 customers in the 30 seconds below, more than the 4 pumps
  // can take, so the rest queue. A sigma of 0 makes each volume the median, 20000 ml; preset_share
  // 1 has all of them ask for a preset, and give_up_share 0 keeps them from leaving.
  rig.Do("/autopilot", json::parse(R"({"profile": {"arrivals_per_hour": )" + Hourly(1200) +
                                   R"(, "preset_share": 1, "give_up_share": 0, "no_fuel_share": 0,
                                       "volume_ml": {"median": 20000, "sigma": 0, "min": 1000, "max": 90000}},
                                       "modules": [1]})"));
  rig.Advance(30'000);
  const json status = rig.Read("/autopilot");
  EXPECT_EQ(status["at_pumps_waiting"], 4) << status;
  // "waiting" adds up both groups: 4 at the pumps and 6 queued would read as 10.
  EXPECT_EQ(status["waiting"].get<int>(), 4 + status["queued"].get<int>());
  ASSERT_FALSE(status["customers"].empty());
  for (const json& c : status["customers"]) {
    EXPECT_EQ(c["preset_ml"], 20000) << c;
    EXPECT_TRUE(c["state"] == "waiting" || c["state"] == "queued") << c;
  }
}

TEST(AutopilotApi, RefusesWhatItCannotStart) {
  ControlRig rig;
  ASSERT_TRUE(rig.Started()) << rig.Error();
  // `says` is a fragment searched for in the error text, not the whole message. An unknown profile
  // name is the one case answered 404; the malformed or out-of-range bodies get 400.
  const struct {
    const char* body;
    int status;
    const char* says;
  } cases[] = {
      {R"({})", 400, "one of them"},
      {R"({"name": "busy", "profile": {}})", 400, "one of them"},
      {R"({"name": "rush"})", 404, "no shipped profile \"rush\""},
      {R"({"profile": {"preset_share": 2}})", 400, "the profile is refused: \"preset_share\""},
      {R"({"profile": "busy"})", 400, "must be an object"},
      {R"({"name": "busy", "modules": [5]})", 400, "from 1 to 4"},
      {R"({"name": "busy", "modules": []})", 400, "a list of module numbers"},
      {R"({"name": "busy", "seed": -1})", 400, "seed"},
      {R"({"name": "busy", "file": "/etc/passwd"})", 400, "file"},
  };
  for (const auto& c : cases) {
    const testing_support::ApiReply reply = rig.Post("/autopilot", c.body);
    EXPECT_EQ(reply.status, c.status) << c.body << ": " << reply.body;
    EXPECT_NE(reply.body.value("error", "").find(c.says), std::string::npos) << c.body << ": " << reply.body;
  }
  EXPECT_EQ(rig.Read("/autopilot")["running"], false) << "nothing refused has started";
  // This start succeeds because the refused ones left nothing running. The next is answered 409
  // and must leave "quiet" in place.
  rig.Do("/autopilot", {{"name", "quiet"}});
  const testing_support::ApiReply again = rig.Post("/autopilot", R"({"name": "busy"})");
  EXPECT_EQ(again.status, 409);
  EXPECT_EQ(rig.Read("/autopilot")["profile"], "quiet");
}

TEST(AutopilotApi, OnlyTheBooksMayBeLargerThanTheUsualBody) {
  ControlRig rig;
  ASSERT_TRUE(rig.Started()) << rig.Error();
  // Books of three thousand sales the station never made.
  json sales = json::array();
  for (int i = 0; i < 3000; ++i) {
    sales.push_back({{"module", 1}, {"pump", 1}, {"nozzle", 1}, {"volume_ml", 1000 + i}, {"amount", "1.000000"},
                     {"time", "2026-03-14T09:26:53"}});
  }
  const std::string books = json{{"sales", sales}}.dump();
  // Makes sure the books really exceed the usual limit; a smaller body would show nothing about
  // the exception.
  ASSERT_GT(books.size(), kControlBodyLimit);
  const testing_support::ApiReply reconciled = rig.Post("/reconcile", books);
  EXPECT_EQ(reconciled.status, 200) << reconciled.body;
  EXPECT_EQ(reconciled.body["unknown"].size(), 3000u) << "every booking read, none known";
  // The same size elsewhere is refused before it is read.
  const std::string padded = R"({"name": "busy", "pad": ")" + std::string(kControlBodyLimit, 'x') + R"("})";
  // The x's alone fill the limit and the JSON around them takes the body just past it.
  EXPECT_EQ(rig.Post("/autopilot", padded).status, 413);
}

}  // namespace
}  // namespace vak
