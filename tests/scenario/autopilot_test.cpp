// The autopilot's customers: the profile's format, the draws against the
// profile's figures, arrivals by the hour within Poisson bounds, queues and
// give-ups, tags in card mode, presets, the daily actions across midnight,
// stopping, the calendar's edges met by the fills, and the same forecourt
// from the same seed (and from the recording of a run).
#include "scenario/autopilot.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "link/answer.h"
#include "scenario/scenario_recorder.h"
#include "scenario/scenario_replayer.h"
#include "simulation/module_switches.h"
#include "support/frame_builders.h"
#include "support/recording_view.h"
#include "support/temp_folder.h"

namespace vak {
namespace {

using testing_support::Body;
using testing_support::PumpBody;
using testing_support::RequestFrame;

const LocalTime kMorning{2026, 12, 15, 6, 0, 0, 0};

// Parses a profile that the test expects to be sound. The check is non-fatal since the function
// must return something: a refused text fails the test with its error and yields a default
// profile.
AutopilotProfile Profile(const std::string& text, int modules = 2) {
  std::string error;
  std::optional<AutopilotProfile> profile = ParseAutopilotProfile(text, modules, &error);
  EXPECT_TRUE(profile) << error;
  return profile.value_or(AutopilotProfile{});
}

// Every hour of the day at the same rate.
std::string Hourly(double rate) {
  std::string list = "[";
  for (int h = 0; h < 24; ++h) list += (h ? ", " : "") + std::to_string(rate);
  return list + "]";
}

// A station on the manual clock with modules switched on, its scheduler,
// the autopilot and a master that polls every module after every second
// (so none goes off-line), acknowledges the sales it reads and, unless told
// not to, authorises every nozzle lifted.
class Forecourt {
 public:
  explicit Forecourt(int modules, int modeItem = kModeItemSoftware, LocalTime start = kMorning,
                     int modelItem = kModelItemGilbarco)
      : time(start), station(view, time.LocalClock()), ticks(station, time), autopilot(station, ticks, time) {
    {
      std::lock_guard guard(station.Lock());
      station.ModuleCount = modules;
    }
    for (int m = 0; m < modules; ++m) SwitchModuleOn(station, m, modeItem, modelItem);
    ticks.Start();
  }

  // ASSERT needs a void function and leaves only this one: after a refused profile the test's body
  // runs on, marked failed. The fixed default seed makes each run of a test draw the same
  // customers.
  void Start(const AutopilotProfile& profile, uint64_t seed = 7, std::vector<int> modules = {}) {
    std::string error;
    ASSERT_TRUE(autopilot.Start(profile, seed, std::move(modules), &error)) << error;
  }

  // Plays whole seconds: the clock moves first and the scheduler plays what falls due, then the
  // master makes its round. A nozzle lifted within a second is thus seen by the master at that
  // second's end. ms carries on from call to call, so Run(4) and then Run(2) end at 6 s.
  void Run(int64_t seconds) {
    for (int64_t s = 0; s < seconds; ++s) {
      ms += 1000;
      ticks.AdvanceTo(ms);
      if (masterPolls) Master();
    }
  }

  // Passes one frame of the master's to the station and returns the reply's bytes, or nothing when
  // the station gives no answer or the answer isn't to be sent.
  std::optional<std::string> Send(const std::string& body) {
    const std::string datagram = RequestFrame(body);
    const std::optional<Answer> answer = AnswerDatagram(station, testing_support::BytesOf(datagram));
    if (!answer || !answer->wire.Send) return std::nullopt;
    return answer->wire.Bytes;
  }

  // One round of the master, with the station's lock held throughout. Each module is polled until
  // it has nothing to report, then its pumps with a nozzle lifted are authorised. An
  // acknowledgement travels in the next poll: with two sales waiting, the first poll brings one,
  // the second acknowledges it and brings the other, the third acknowledges that and ends the
  // loop.
  void Master() {
    std::lock_guard guard(station.Lock());
    for (int m = 0; m < station.ModuleCount; ++m) {
      bool ack = false;
      // Sixteen polls at most, so a module that keeps reporting cannot hold the round for ever.
      for (int k = 0; k < 16; ++k) {
        const std::optional<std::string> reply = Send(Body(m, "01", ack ? "\x06" : ""));
        // Only a reply of a sale's length is acknowledged; another reply leads to a bare poll, and
        // silence or a no-report reply ends the loop.
        ack = reply && reply->size() == testing_support::kSaleLength;
        if (!reply || reply->size() == testing_support::kNoReportLength) break;
      }
      // Still due when the sixteenth poll itself brought a sale, as no later poll in the round
      // carries the acknowledgement.
      if (ack) Send(Body(m, "01", "\x06"));
      for (int p = 0; p < kPumpsPerModule && authorises; ++p) {
        const PumpRecord& pump = station.Modules[m].Pumps[p];
        if (pump.Phase == PhaseLifted) Send(PumpBody(m, "10", p, static_cast<char>('0' + pump.ActiveNozzle)));
      }
    }
  }

  // Every record of the ledger: two forecourts that played the same
  // customers with the same master read the same.
  std::string Ledger() {
    std::lock_guard guard(station.Lock());
    // Text, so a mismatch shows the sale it starts at. Price and authorisation are left out of the
    // comparison, and an unset time prints as a dash.
    std::ostringstream out;
    for (const SaleRecord& r : station.Ledger.Records()) {
      out << r.Id << " " << r.Module << "." << r.Pump << "." << r.Nozzle << " " << r.VolumeMl << " ml "
          << r.Amount << " " << r.TotalizerStartMl << "->" << r.TotalizerEndMl << " " << r.AttendantTag << "/"
          << r.CustomerTag << " end " << static_cast<int>(r.End) << " lifted "
          << (r.LiftedAt ? FormatLocalTime(*r.LiftedAt) : "-") << " hung up "
          << (r.HungUpAt ? FormatLocalTime(*r.HungUpAt) : "-") << "\n";
    }
    return out.str();
  }

  // A copy taken under the lock, so a test can walk the sales after the lock is released.
  std::vector<SaleRecord> Records() {
    std::lock_guard guard(station.Lock());
    return {station.Ledger.Records().begin(), station.Ledger.Records().end()};
  }

  // The order matters: members are built from top to bottom and the later ones are handed the
  // earlier ones, the autopilot last; destruction runs the other way.
  testing_support::RecordingView view;
  TimeSource time;
  Station station;
  Scheduler ticks;
  Autopilot autopilot;
  int64_t ms = 0;
  bool masterPolls = true;
  // When false the master still polls and acknowledges, but lifted pumps wait.
  bool authorises = true;
};

// ---- the profile ----

TEST(AutopilotProfile, TheShippedProfilesAreSoundAndABaseTakesTheirFigures) {
  for (const char* name : kShippedProfiles) {
    std::string error;
    const std::optional<AutopilotProfile> profile = ParseAutopilotProfile(ShippedProfileText(name), 16, &error);
    ASSERT_TRUE(profile) << name << ": " << error;
    EXPECT_EQ(profile->Name, name);
  }
  const AutopilotProfile busy = Profile(ShippedProfileText("busy"));
  const AutopilotProfile mine =
      Profile(R"({"base": "busy", "name": "mine", "patience_s": 5,
                  "pumps": [{"module": 2, "pump": 3, "arrivals_per_hour": )" + Hourly(1) + R"(}],
                  "actions": [{"at": "13:00:00", "action": "switch", "module": 2, "on": false}]})");
  EXPECT_EQ(mine.Name, "mine");
  EXPECT_EQ(mine.PatienceS, 5);
  EXPECT_EQ(mine.ArrivalsPerHour, busy.ArrivalsPerHour);
  EXPECT_EQ(mine.Volume.MedianMl, busy.Volume.MedianMl);
  // The text counts modules and pumps from 1, ArrivalsAt from 0: module 2, pump 3 is (1, 2). Its
  // rate of 1 overrides the hourly list, while pump 2 beside it keeps the base's.
  EXPECT_EQ(mine.ArrivalsAt(1, 2)[17], 1);
  EXPECT_EQ(mine.ArrivalsAt(1, 1)[17], busy.ArrivalsPerHour[17]);
  ASSERT_EQ(mine.Actions.size(), 1u);
  EXPECT_EQ(mine.Actions[0].SecondOfDay, 13 * 3600);
  EXPECT_EQ(mine.Actions[0].Action.Kind, OperatorActionKind::Switch);
  EXPECT_EQ(mine.Actions[0].Action.Module, 1);
}

// The texts are parsed for two modules, which puts module 3 out of range. The error must contain
// the reason given, so a refusal for some other cause fails the case.
TEST(AutopilotProfile, RefusesWhatIsNoProfile) {
  const struct {
    const char* text;
    const char* why;
  } cases[] = {
      {"[]", "one JSON object"},
      {R"({"arrivals": 3})", "unknown field \"arrivals\""},
      {R"({"arrivals_per_hour": [1, 2]})", "list of 24 numbers"},
      {R"({"arrivals_per_hour": )" "[-1,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0]}", "from 0 to"},
      {R"({"nozzle_mix": [0, 0, 0, 0]})", "some nozzle a weight"},
      {R"({"preset_share": 1.5})", "\"preset_share\" must be from 0 to 1"},
      {R"({"give_up_share": "half"})", "must be a number"},
      {R"({"volume_ml": {"min": 9000, "max": 1000}})", "\"min\" must not be above \"max\""},
      {R"({"volume_ml": {"mean": 9000}})", "unknown field \"mean\" in \"volume_ml\""},
      {R"({"hang_up_s": [9, 3]})", "from the shorter to the longer"},
      {R"({"queue_limit": 1.5})", "whole number"},
      {R"({"base": "rush"})", "shipped profile"},
      {R"({"pumps": [{"module": 3, "pump": 1}]})", "\"module\" must be from 1 to 2"},
      {R"({"pumps": [{"module": 1, "pump": 5}]})", "\"pump\" must be from 1 to 4"},
      {R"({"actions": [{"action": "lift", "module": 1, "pump": 1, "nozzle": 1}]})", "time of day"},
      {R"({"actions": [{"at": "25:00:00", "action": "switch", "module": 1, "on": true}]})", "time of day"},
      {R"({"actions": [{"at": "10:00:00", "action": "jump", "module": 1}]})", "action 1: "},
      {R"({"actions": [{"at": "10:00:00", "action": "switch", "module": 3, "on": true}]})", "action 1: "},
  };
  for (const auto& c : cases) {
    std::string error;
    EXPECT_FALSE(ParseAutopilotProfile(c.text, 2, &error)) << c.text;
    EXPECT_NE(error.find(c.why), std::string::npos) << c.text << " gave: " << error;
  }
}

// ---- the draws ----

// Within `sigmas` standard deviations of a binomial count's mean.
void ExpectShare(int count, int n, double share, const char* what, double sigmas = 4) {
  const double mean = n * share;
  // For 20000 draws at a share of 0.25 the mean is 5000 and the deviation the root of 3750, about
  // 61, so counts within about 245 of the mean pass.
  const double sd = std::sqrt(n * share * (1 - share));
  // The 1e-9 keeps the tolerance above zero when the share is 0 or 1 and the deviation vanishes.
  EXPECT_NEAR(count, mean, sigmas * sd + 1e-9) << what;
}

TEST(AutopilotDraws, FollowTheProfilesFigures) {
  const AutopilotProfile profile = Profile(R"({
    "nozzle_mix": [50, 30, 20, 0],
    "volume_ml": {"median": 20000, "sigma": 0.5, "min": 0, "max": 9999999},
    "preset_share": 0.25, "attendant_tag_share": 0.8, "customer_tag_share": 0.3,
    "no_fuel_share": 0.05, "give_up_share": 0.6, "hang_up_s": [2, 8]})");
  constexpr int kDraws = 20'000;
  // A fixed seed gives the same draws on every run, so a bound that holds once goes on holding.
  SeededRandom random(MixSeed(11, 0));
  std::map<int, int> nozzles;
  int presets = 0, attendant = 0, customer = 0, noFuel = 0, givesUp = 0;
  double volume = 0;
  int plain = 0;
  for (int i = 0; i < kDraws; ++i) {
    const CustomerWish wish = DrawCustomer(profile, 0, 0, random);
    ++nozzles[wish.Nozzle];
    presets += wish.Preset;
    attendant += wish.AttendantTag;
    customer += wish.CustomerTag;
    noFuel += wish.NoFuel;
    givesUp += wish.GivesUp;
    // Presets are rounded to 5 litres and would blur the mean, so they are checked for roundness
    // and kept out of the sum.
    if (wish.Preset) {
      EXPECT_EQ(wish.WantedMl % 5000, 0u) << "a preset is a round sum of litres";
    } else {
      volume += wish.WantedMl;
      ++plain;
    }
    if (!wish.NoFuel) {
      EXPECT_GE(wish.HangUpDelayMs, 2000);
      EXPECT_LE(wish.HangUpDelayMs, 8000);
    }
  }
  ExpectShare(nozzles[1], kDraws, 0.5, "nozzle 1");
  ExpectShare(nozzles[2], kDraws, 0.3, "nozzle 2");
  ExpectShare(nozzles[3], kDraws, 0.2, "nozzle 3");
  EXPECT_EQ(nozzles[4], 0) << "a nozzle without weight is never taken";
  ExpectShare(presets, kDraws, 0.25, "presets");
  ExpectShare(attendant, kDraws, 0.8, "attendant's tags");
  ExpectShare(customer, kDraws, 0.3, "customer's tags");
  ExpectShare(noFuel, kDraws, 0.05, "no fuel");
  ExpectShare(givesUp, kDraws, 0.6, "give-ups");
  // A log-normal's mean is its median times e^(sigma^2/2); its standard
  // deviation that mean times sqrt(e^(sigma^2) - 1).
  const double mean = 20000 * std::exp(0.125);
  // The mean of n draws spreads by the deviation over the root of n. Here the mean is about 22663
  // ml and the deviation about 12078 ml; with some 15000 fills without a preset the error is near
  // 99 ml, so the tolerance is about 395 ml.
  const double standardError = mean * std::sqrt(std::exp(0.25) - 1) / std::sqrt(plain);
  EXPECT_NEAR(volume / plain, mean, 4 * standardError);
}

TEST(AutopilotDraws, KeepVolumesWithinTheFloorAndTheCeiling) {
  const AutopilotProfile profile =
      Profile(R"({"volume_ml": {"median": 20000, "sigma": 2, "min": 5000, "max": 30000}, "preset_share": 0.5})");
  SeededRandom random(3);
  bool floor = false, ceiling = false;
  for (int i = 0; i < 5'000; ++i) {
    const CustomerWish wish = DrawCustomer(profile, 0, 0, random);
    ASSERT_GE(wish.WantedMl, 5000u);
    ASSERT_LE(wish.WantedMl, 30000u);
    floor = floor || wish.WantedMl == 5000;
    ceiling = ceiling || wish.WantedMl == 30000;
  }
  EXPECT_TRUE(floor && ceiling) << "a wide spread reaches both bounds";
}

// ---- arrivals, queues, give-ups ----

TEST(AutopilotArrivals, FollowTheHourOfTheDayWithinPoissonBounds) {
  // From 06:00: 2, 6 and 12 customers an hour at each of 8 pumps, then none.
  std::string rates = "[0,0,0,0,0,0, 2,6,12, 0,0,0,0,0,0,0,0,0,0,0,0,0,0,0]";
  Forecourt forecourt(2, kModeItemAutomatic);
  forecourt.Start(Profile(R"({"arrivals_per_hour": )" + rates + R"(, "queue_limit": 100})"));
  std::vector<uint64_t> perHour;
  uint64_t before = 0;
  for (int hour = 6; hour < 10; ++hour) {
    forecourt.Run(3600);
    const uint64_t arrived = forecourt.autopilot.CurrentStatus().Arrived;
    perHour.push_back(arrived - before);
    before = arrived;
  }
  // The hourly rate times eight pumps: 2, 6 and 12 become 16, 48 and 96. A Poisson count's
  // variance equals its mean, so the tolerance is four times the mean's root: about 16, 28 and 39.
  const double expected[] = {16, 48, 96};
  for (size_t h = 0; h < 3; ++h) {
    EXPECT_NEAR(static_cast<double>(perHour[h]), expected[h], 4 * std::sqrt(expected[h]))
        << "hour " << 6 + h;
  }
  EXPECT_EQ(perHour[3], 0u) << "an hour without a rate brings no one";
  const Autopilot::Status s = forecourt.autopilot.CurrentStatus();
  // Everyone is accounted for: served, gave up, no fuel, left, or still here.
  EXPECT_EQ(s.Arrived, s.Served + s.GaveUp + s.NoFuel + s.Left + s.Queued + s.Customers.size() - s.Queued);
  EXPECT_GT(s.Served, 0u);
}

// One pump with a customer every few seconds on average, the others none.
std::string OnePumpRush(const std::string& more) {
  // 720 an hour is one customer every 5 s on average. The pump's own list overrides the zero rate,
  // and more must begin with a comma, as it is put inside the object.
  return R"({"arrivals_per_hour": )" + Hourly(0) + R"(,
             "pumps": [{"module": 1, "pump": 1, "arrivals_per_hour": )" + Hourly(720) + R"(}],
             "queue_limit": 2, "next_customer_s": 5, "patience_s": 30, "no_fuel_share": 0)" +
         more + "}";
}

TEST(AutopilotQueue, CustomersWaitBehindTheOneAtThePumpOrLeaveAndGiveUpAfterTheirPatience) {
  Forecourt forecourt(1);
  forecourt.authorises = false;  // a master that never authorises
  forecourt.Start(Profile(OnePumpRush(R"(, "give_up_share": 1)"), 1));
  // About five customers are due in 25 s, enough for one at the pump and two in the queue with
  // some turned away, and still short of the 30 s patience.
  forecourt.Run(25);
  Autopilot::Status s = forecourt.autopilot.CurrentStatus();
  EXPECT_EQ(s.Waiting, 1u) << "one customer at the pump";
  EXPECT_EQ(s.Queued, 2u) << "the queue is full";
  EXPECT_GT(s.Left, 0u) << "those who found it full left";
  EXPECT_EQ(s.GaveUp, 0u);
  EXPECT_EQ(s.Arrived, 1 + s.Queued + s.Left);

  // The one at the pump gives up at the first round 30 s after the lift.
  int64_t lifted = 0;
  // Milliseconds from the start of the clock, the same scale as forecourt.ms. One customer has
  // reached the pump so far, so one lift decides it.
  for (const SaleRecord& r : forecourt.Records()) lifted = MillisecondsOf(*r.LiftedAt) - MillisecondsOf(kMorning);
  ASSERT_EQ(s.Customers.front().State, "waiting");
  // Stops one second before the patience ends. With a lift at 3 s and the clock at 25 s, (3000 +
  // 30000 - 25000) / 1000 - 1 is 7, which leads to 32 s; the next second, 33 s, must bring the
  // give-up.
  forecourt.Run((lifted + 30'000 - forecourt.ms) / 1000 - 1);
  EXPECT_EQ(forecourt.autopilot.CurrentStatus().GaveUp, 0u) << "not before their patience ran out";
  forecourt.Run(1);
  s = forecourt.autopilot.CurrentStatus();
  EXPECT_EQ(s.GaveUp, 1u);
  EXPECT_EQ(s.Served, 0u);
  const std::vector<SaleRecord> records = forecourt.Records();
  ASSERT_FALSE(records.empty());
  EXPECT_EQ(records[0].End, FillEnd::NoFuel) << "who gave up drew no fuel";

  forecourt.Run(4);
  EXPECT_EQ(forecourt.autopilot.CurrentStatus().Waiting, 0u);
  forecourt.Run(1);  // the next customer drove in after 5 s
  EXPECT_EQ(forecourt.autopilot.CurrentStatus().Waiting, 1u);
  // Patience is counted from the lift at the pump: 20 s on, this customer has some 10 s left.
  forecourt.Run(20);
  EXPECT_EQ(forecourt.autopilot.CurrentStatus().GaveUp, 1u)
      << "who queued longer than the patience still waits it out at the pump";
}

TEST(AutopilotQueue, PatientCustomersWaitForTheMasterAndGetTheirFuel) {
  Forecourt forecourt(1);
  forecourt.authorises = false;
  forecourt.Start(Profile(OnePumpRush(R"(, "give_up_share": 0)"), 1));
  forecourt.Run(300);
  Autopilot::Status s = forecourt.autopilot.CurrentStatus();
  EXPECT_EQ(s.GaveUp, 0u);
  EXPECT_EQ(s.Waiting, 1u) << "still at the pump after five minutes";
  forecourt.authorises = true;
  forecourt.Run(120);
  s = forecourt.autopilot.CurrentStatus();
  EXPECT_GE(s.Served, 1u);
  EXPECT_EQ(s.GaveUp, 0u);
}

// ---- fills ----

TEST(AutopilotFills, EveryServedCustomerIsASaleOfAtLeastTheVolumeWanted) {
  Forecourt forecourt(2);
  forecourt.Start(Profile(R"({"arrivals_per_hour": )" + Hourly(20) +
                          R"(, "volume_ml": {"median": 10000, "sigma": 0.4, "min": 2000, "max": 30000},
                             "no_fuel_share": 0.1, "give_up_share": 1, "patience_s": 60})"));
  forecourt.Run(3600);
  // Stop brings no more arrivals but lets those present finish; the 120 s that follow give them
  // time, so the totals below can be compared exactly.
  forecourt.autopilot.Stop();
  forecourt.Run(120);
  const Autopilot::Status s = forecourt.autopilot.CurrentStatus();
  EXPECT_FALSE(s.Running);
  EXPECT_FALSE(s.Finishing) << "every customer has gone";
  EXPECT_TRUE(s.Customers.empty());
  uint64_t sales = 0, volume = 0, noFuel = 0;
  for (const SaleRecord& r : forecourt.Records()) {
    if (r.End == FillEnd::Read && r.VolumeMl > 0) {
      ++sales;
      volume += r.VolumeMl;
      EXPECT_GE(r.VolumeMl, 2000u) << "hung up only once the volume wanted ran";
    }
    if (r.End == FillEnd::NoFuel) ++noFuel;
  }
  EXPECT_GT(s.Served, 40u);
  EXPECT_EQ(sales, s.Served);
  EXPECT_EQ(volume, s.VolumeMl);
  // The ledger ends a lift without fuel the same way whether the customer wanted none or gave up,
  // so its count is the sum of both.
  EXPECT_EQ(noFuel, s.NoFuel + s.GaveUp);
  EXPECT_GT(s.NoFuel, 0u);
}

TEST(AutopilotFills, InCardModeTheAttendantsTagAuthorisesAndBothTagsGoWithTheSale) {
  Forecourt forecourt(1, kModeItemCard);
  forecourt.authorises = false;  // no master's authorisation in card mode
  forecourt.Start(Profile(R"({"arrivals_per_hour": )" + Hourly(30) +
                              R"(, "attendant_tag_share": 1, "customer_tag_share": 1, "no_fuel_share": 0})",
                          1));
  forecourt.Run(1800);
  int sales = 0;
  for (const SaleRecord& r : forecourt.Records()) {
    if (r.End != FillEnd::Read) continue;
    ++sales;
    EXPECT_EQ(r.AuthorisedBy, Authorisation::Tag);
    EXPECT_EQ(r.AttendantTag.size(), 16u);
    EXPECT_EQ(r.AttendantTag[0], 'a');
    EXPECT_EQ(r.CustomerTag[0], 'c');
  }
  EXPECT_GT(sales, 5);

  // Without the attendant's tag nothing authorises: they give up.
  Forecourt untagged(1, kModeItemCard);
  // The master keeps its default here and sends authorisations for lifted nozzles, yet nobody is
  // served: in card mode they don't stand in for the attendant's tag.
  untagged.Start(Profile(R"({"arrivals_per_hour": )" + Hourly(30) +
                             R"(, "attendant_tag_share": 0, "no_fuel_share": 0, "give_up_share": 1})",
                         1));
  untagged.Run(1800);
  const Autopilot::Status s = untagged.autopilot.CurrentStatus();
  EXPECT_EQ(s.Served, 0u);
  EXPECT_GT(s.GaveUp, 5u);
}

TEST(AutopilotFills, APresetSetByTheMasterStopsTheFillAndTheCustomerHangsUp) {
  Forecourt forecourt(1);
  forecourt.authorises = false;  // the master authorises with the preset
  // A sigma of 0 makes each volume the median, 40000 ml, which is already a multiple of 5 litres,
  // so the preset is known beforehand.
  forecourt.Start(Profile(OnePumpRush(R"(, "preset_share": 1, "give_up_share": 0,
      "volume_ml": {"median": 40000, "sigma": 0, "min": 1000, "max": 99000})"), 1));
  Autopilot::Status s;
  for (int k = 0; k < 120 && s.Customers.empty(); ++k) {
    forecourt.Run(1);
    s = forecourt.autopilot.CurrentStatus();
  }
  ASSERT_FALSE(s.Customers.empty());
  ASSERT_TRUE(s.Customers[0].PresetMl);
  EXPECT_EQ(*s.Customers[0].PresetMl, 40000u);
  // The attendant keys a smaller preset in: 3 litres.
  {
    std::lock_guard guard(forecourt.station.Lock());
    // Seven digits of millilitres, 0003000 for 3 litres. As this is below the 40 litres wished
    // for, it is the preset that ends the fill.
    forecourt.Send(PumpBody(0, "09", 0, '1', "0003000"));
  }
  forecourt.Run(30);
  const std::vector<SaleRecord> records = forecourt.Records();
  ASSERT_FALSE(records.empty());
  EXPECT_EQ(records[0].AuthorisedBy, Authorisation::Preset);
  EXPECT_EQ(records[0].VolumeMl, 3000u);
  EXPECT_TRUE(records[0].HungUpAt) << "the customer hung up once the preset stopped the fuel";
  EXPECT_EQ(forecourt.autopilot.CurrentStatus().Served, 1u);
}

// ---- the day's actions and the calendar ----

TEST(AutopilotActions, RunAtTheirTimeOfDayEveryDayAcrossMidnight) {
  Forecourt forecourt(2, kModeItemSoftware, LocalTime{2026, 12, 31, 23, 59, 50, 0});
  forecourt.Start(Profile(R"({"actions": [
      {"at": "23:59:55", "action": "switch", "module": 2, "on": false},
      {"at": "00:00:05", "action": "switch", "module": 2, "on": true, "mode": "software"}]})"));
  // Index 1 is the profile's module 2. The lock is taken for each look and released before the
  // clock runs on.
  const auto on = [&] {
    std::lock_guard guard(forecourt.station.Lock());
    return forecourt.station.Modules[1].SwitchedOn != 0;
  };
  forecourt.Run(4);
  EXPECT_TRUE(on());
  forecourt.Run(2);  // 23:59:56
  EXPECT_FALSE(on());
  forecourt.Run(10);  // 00:00:06 of the new year
  EXPECT_TRUE(on());
}

TEST(AutopilotCalendar, FillsCrossTheYearsEndTheTotalizersRollOverAndPricesChangeUnderThem) {
  // Mechanical pumps on module 1, Wayne pumps on module 2 (whose prices the
  // master changes every minute, fills running or not), from half an hour
  // before the new year.
  const LocalTime start{2026, 12, 31, 23, 30, 0, 0};
  // The constructor gives one model to all its modules, so the Wayne module is added by raising
  // the count and switching it on afterwards.
  Forecourt forecourt(1, kModeItemSoftware, start, kModelItemMecanica);
  {
    std::lock_guard guard(forecourt.station.Lock());
    forecourt.station.ModuleCount = 2;
  }
  SwitchModuleOn(forecourt.station, 1, kModeItemSoftware, kModelItemWayne);
  forecourt.Run(2);
  {
    std::lock_guard guard(forecourt.station.Lock());
    // The master sets pump 1's totalizer 2 litres short of what its eight
    // digits of hundredths can show: 999 998 000 ml.
    forecourt.Send(Body(0, "21", "\xF7" "99999800"));
    // The others hold, as a pump data file may, 10 litres short of the
    // count's own roll-over at 4 000 000 000 ml.
    for (int p = 1; p < kPumpsPerModule; ++p) forecourt.station.Modules[0].Pumps[p].Nozzles[0].Totalizer = 3'999'990'000;
  }
  forecourt.Run(1);
  // All customers take nozzle 1, the one whose totalizers and prices are set here. Each fill is at
  // least 5 litres, so the first one on pump 1 crosses its 2 litres and two on another pump of
  // module 1 use up its 10.
  forecourt.Start(Profile(R"({"arrivals_per_hour": )" + Hourly(30) + R"(, "nozzle_mix": [1, 0, 0, 0],
      "volume_ml": {"median": 20000, "sigma": 0.3, "min": 5000, "max": 40000}, "no_fuel_share": 0})"));
  uint32_t price = 1000;
  // Sixty minutes from 23:30 end at about 00:30, with half the time on either side of midnight.
  // Prices run from 1007 to 1420, a new one each minute.
  for (int minute = 0; minute < 60; ++minute) {
    forecourt.Run(60);
    std::lock_guard guard(forecourt.station.Lock());
    price += 7;
    char digits[8];
    // Six digits and the terminator fit the eight bytes; with the leading zero the field has seven
    // digits, 1007 as 0001007.
    std::snprintf(digits, sizeof digits, "%06u", price);
    for (int p = 0; p < kPumpsPerModule; ++p) forecourt.Send(PumpBody(1, "08", p, '1', std::string("0") + digits));
  }
  bool beforeMidnight = false, afterMidnight = false, wireRollOver = false, countRollOver = false;
  std::set<uint32_t> prices;
  for (const SaleRecord& r : forecourt.Records()) {
    if (r.End != FillEnd::Read || !r.SaleReadyAt) continue;
    beforeMidnight = beforeMidnight || r.SaleReadyAt->Year == 2026;
    afterMidnight = afterMidnight || (r.SaleReadyAt->Year == 2027 && r.SaleReadyAt->Month == 1 &&
                                      r.SaleReadyAt->Day == 1 && r.SaleReadyAt->Hour == 0);
    // The count starts again after 3 999 999 999: from 3 999 990 000 a fill of 20000 ml ends at
    // 10000.
    EXPECT_EQ(r.TotalizerEndMl, (static_cast<uint64_t>(r.TotalizerStartMl) + r.VolumeMl) % 4'000'000'000ULL)
        << "sale " << r.Id;
    if (r.Module == 0 && r.Pump == 0) {
      // At 1 000 000 000 ml the eight digits are used up and start again from zero, while the
      // count itself runs on; so here the end lies above the start, unlike the roll-over below.
      wireRollOver = wireRollOver || (r.TotalizerStartMl < 1'000'000'000 && r.TotalizerEndMl >= 1'000'000'000);
    }
    countRollOver = countRollOver || r.TotalizerEndMl < r.TotalizerStartMl;
    // Whatever the master did to the price, the amount is the volume at
    // the price the sale reports (a mechanical pump shows none).
    EXPECT_EQ(r.Amount, r.Module == 0 ? 0 : static_cast<uint64_t>(r.VolumeMl) * r.PricePerLitre) << "sale " << r.Id;
    if (r.Module == 1) prices.insert(r.PricePerLitre);
  }
  EXPECT_TRUE(beforeMidnight);
  EXPECT_TRUE(afterMidnight) << "sales dated on the first of January";
  EXPECT_TRUE(wireRollOver) << "pump 1 passed the eight digits' roll-over";
  EXPECT_TRUE(countRollOver) << "a totalizer rolled over";
  EXPECT_GT(prices.size(), 5u) << "the sales carry the prices the master set";
}

// ---- the same customers ----

TEST(AutopilotDeterminism, TheSameSeedAndMasterGiveTheSameLedgerAndAnotherSeedAnother) {
  const AutopilotProfile busy = Profile(ShippedProfileText("busy"));
  // Each call builds a new forecourt, so nothing but the seed differs between runs. The served
  // count guards against two empty ledgers comparing equal.
  const auto ledger = [&](uint64_t seed) {
    Forecourt forecourt(2, kModeItemSoftware, LocalTime{2026, 12, 15, 16, 0, 0, 0});
    forecourt.Start(busy, seed);
    forecourt.Run(3600);
    EXPECT_GT(forecourt.autopilot.CurrentStatus().Served, 20u);
    return forecourt.Ledger();
  };
  const std::string first = ledger(42);
  EXPECT_EQ(ledger(42), first);
  EXPECT_NE(ledger(43), first);
}

TEST(AutopilotDeterminism, ARecordingOfTheCustomersReplaysToTheSameLedger) {
  testing_support::TempFolder folder;
  const std::string scenario = folder.File("customers.jsonl");
  const LocalTime start{2026, 12, 15, 16, 0, 0, 0};
  std::string played;
  {
    Forecourt forecourt(2, kModeItemSoftware, start);
    ScenarioRecorder recorder(forecourt.time, forecourt.time.LocalClock());
    // The recorder listens before the customers start, so that their first action is in the file.
    forecourt.station.AddListener(&recorder);
    std::string error;
    ASSERT_TRUE(recorder.Start(scenario, &error)) << error;
    forecourt.Start(Profile(ShippedProfileText("busy")), 5);
    forecourt.Run(1800);
    // Ended before the file is loaded below, and removed from the station's listeners before the
    // recorder is destroyed.
    recorder.Stop();
    forecourt.station.RemoveListener(&recorder);
    played = forecourt.Ledger();
  }
  // No autopilot is started here: the customers come from the file, while the fixture's own master
  // polls and authorises as it did before. Start time, modules and running time repeat the first
  // run's, since the ledger's times and sales depend on them.
  Forecourt replayed(2, kModeItemSoftware, start);
  ScenarioReplayer replayer(replayed.station, replayed.ticks, replayed.time);
  ScenarioError error;
  std::optional<std::vector<ScenarioStep>> steps = LoadScenario(scenario, 2, &error);
  ASSERT_TRUE(steps) << error.Text();
  ASSERT_TRUE(replayer.Start(std::move(*steps), scenario));
  replayed.Run(1800);
  EXPECT_TRUE(replayer.CurrentStatus().SkippedActions.empty());
  EXPECT_EQ(replayed.Ledger(), played);
}

}  // namespace
}  // namespace vak
