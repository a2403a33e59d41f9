// The autopilot: customers who play the operator's part at chosen modules.
// Each pump has its own arrivals, a Poisson process whose rate follows the
// profile's hour of the day, and its own random draws from the seed, so
// what happens at one pump never changes the draws of another. A customer
// takes a nozzle by the profile's mix, wants a volume drawn from its
// log-normal distribution, and lifts; in card mode the attendant (and the
// customer) present their tags; the customer waits for the fuel, gives up
// when the master does not authorise within the patience (the share that
// does), hangs up some seconds after the volume is reached, or when a
// preset stopped the fuel; a share lifts and hangs up a round later,
// before any fuel can run. A
// customer arriving at a busy pump waits behind it while the queue has room
// (the profile's queue limit), else leaves.
//
// Everything a customer does is an ordinary operator action made through
// the operator desk, as a remote operator makes it (no press at the window
// of a module switched off, only sound tags): the listeners hear of it (the
// windows, the events, a recording, so a soak can be replayed), and the
// forecourt's rules refuse what they refuse (a customer whose lift is
// refused leaves). Customers act on the autopilot's round, timed work of the
// scheduler once a second: with the manual clock the same seed and the same
// master give the same forecourt, action for action.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "scenario/autopilot_profile.h"
#include "simulation/operator_desk.h"
#include "simulation/scheduler.h"
#include "simulation/seeded_random.h"
#include "simulation/station.h"

namespace vak {

inline constexpr int64_t kAutopilotRoundMs = 1000;

// What one customer wants and will do, drawn when they arrive.
struct CustomerWish {
  int Nozzle = 1;
  uint32_t WantedMl = 0;
  bool Preset = false;        // asks for a round sum of litres, which a preset may stop
  bool NoFuel = false;        // lifts and hangs up a round later, before any fuel runs
  bool AttendantTag = false;  // card mode: the attendant's tag is read
  bool CustomerTag = false;   // card mode: the customer's tag too
  bool GivesUp = true;        // leaves when not authorised within the patience
  int64_t HangUpDelayMs = 0;  // after the fuel
  int64_t ArrivedMs = 0;
};

// The next customer of pump `pump` of module `module` (indexes), drawn from
// `random` by `profile`.
CustomerWish DrawCustomer(const AutopilotProfile& profile, int module, int pump, SeededRandom& random);

class Autopilot {
 public:
  // `faults` sets and clears link faults for the profile's fault actions.
  Autopilot(Station& station, Scheduler& scheduler, const TimeSource& time, FaultControl* faults = nullptr);
  ~Autopilot();  // stops
  Autopilot(const Autopilot&) = delete;
  Autopilot& operator=(const Autopilot&) = delete;

  // Customers arrive at every pump of `modules` (indexes; empty for every
  // module of the station's module count) from now on. False, with the reason in `error`,
  // when the autopilot runs already. With the manual clock nothing happens
  // before the next advance.
  bool Start(AutopilotProfile profile, uint64_t seed, std::vector<int> modules, std::string* error);
  // No customer arrives any more and the queues go home; the customers at
  // the pumps finish their fills (or give up) and hang up. Nothing when
  // not running.
  void Stop();

  struct Customer {
    int Module = 0, Pump = 0, Nozzle = 0;  // indexes; nozzle 1..4
    std::string State;                     // "queued", "waiting", "fuelling", "leaving"
    uint32_t WantedMl = 0;
    std::optional<uint32_t> PresetMl;      // the amount asked of the attendant
    int64_t SinceMs = 0;                   // arrived, on the schedule's clock
  };
  struct Status {
    bool Running = false;    // customers arrive
    bool Finishing = false;  // stopped, customers still at the pumps
    std::string Profile;
    uint64_t Seed = 0;
    std::vector<int> Modules;    // indexes
    uint64_t Arrived = 0;        // every customer who came
    uint64_t Served = 0;         // hung up after fuel ran
    uint64_t GaveUp = 0;         // not authorised within their patience
    uint64_t NoFuel = 0;         // lifted and hung up without fuel, by choice
    uint64_t Left = 0;           // found the queue full, or the pump refused them
    uint64_t Queued = 0;         // waiting behind another customer now
    uint64_t Waiting = 0;        // at a pump, not authorised yet
    uint64_t Fuelling = 0;       // at a pump, fuel authorised or running
    uint64_t VolumeMl = 0;       // drawn by the customers served
    std::vector<Customer> Customers;  // at the pumps and in the queues now
  };
  Status CurrentStatus() const;

 private:
  enum class Stage { Free, Lifting, Waiting, Fuelling, HangingUp };
  using Wish = CustomerWish;
  struct Lane {
    int Module = 0, Pump = 0;
    SeededRandom Random;
    int64_t NextArrivalMs = 0;
    std::deque<Wish> Queue;
    Stage At = Stage::Free;
    Wish Current;
    int64_t StageSinceMs = 0;
    int64_t FreeAtMs = 0;     // the next customer may drive in
    int64_t HangUpAtMs = 0;   // HangingUp
    uint32_t LastVolume = 0;  // Fuelling
    int64_t LastFlowMs = 0;
  };
  // How a customer at a pump ended, for the counts.
  enum class Ending { Served, GaveUp, NoFuel };

  void ScheduleRound(int64_t dueMs);
  void Round();
  void RunDailyActions(const LocalTime& now);
  void Arrivals(Lane& lane, int64_t nowMs, int hour);
  void Serve(Lane& lane, int64_t nowMs);
  // Hangs the customer's nozzle up and frees the pump for the next one.
  void HangUp(Lane& lane, int64_t nowMs, Ending ending);
  // The customer drives away without hanging up (the forecourt did it, or
  // refused them); the pump is free for the next one.
  void Leave(Lane& lane, int64_t nowMs);
  void EndIfDone();

  Station& station_;
  Scheduler& scheduler_;
  const TimeSource& time_;
  OperatorDesk desk_;
  // Guarded by the station lock: the rounds run under it.
  bool running_ = false;
  bool finishing_ = false;
  AutopilotProfile profile_;
  uint64_t seed_ = 0;
  std::vector<int> modules_;
  std::vector<Lane> lanes_;
  uint64_t pending_ = 0;  // the next round, 0 for none
  int64_t lastActionSecond_ = -1;
  int lastActionDay_ = -1;
  uint64_t arrived_ = 0, served_ = 0, gaveUp_ = 0, noFuel_ = 0, left_ = 0, volumeMl_ = 0;
};

}  // namespace vak
