/*
 * Plays simulated customers at the pumps in rounds one second apart, under the station lock. Start
 * seeds one lane per pump and schedules the first round; a round runs the day's due actions, then
 * for each lane draws arrivals into its queue and moves the customer at the pump through the
 * stages. The pumps are read straight from the station but changed through desk_, and a lift or
 * hang-up that changes nothing sends the customer away. Stop empties the queues, yet rounds go on
 * until no lane is occupied, and Start is refused until then.
 */
#include "scenario/autopilot.h"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <utility>

#include "scenario/scenario_replayer.h"

namespace vak {
namespace {

constexpr double kMsPerHour = 3'600'000.0;
// A fill that stops growing for this long while a preset is set has met it.
constexpr int64_t kPresetStallMs = 2'000;

int64_t Ms(double seconds) { return static_cast<int64_t>(std::llround(seconds * 1000.0)); }

int SecondOfDay(const LocalTime& t) { return t.Hour * 3600 + t.Minute * 60 + t.Second; }
// The key grows with the calendar, so two keys can be compared for order, but their difference is
// no count of days.
int DayKey(const LocalTime& t) { return t.Year * 10000 + t.Month * 100 + t.Day; }

double Highest(const std::array<double, 24>& rates) { return *std::max_element(rates.begin(), rates.end()); }

// A tag of 16 hexadecimal digits, the same for the same draw.
std::string DrawTag(SeededRandom& random, const char* prefix) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string tag(prefix);
  while (tag.size() < static_cast<size_t>(kTagLength)) {
    // The prefix counts towards the length. A draw of 0.5 gives index 8, the digit 8; the mask
    // keeps the index within the sixteen digits.
    tag.push_back(kDigits[static_cast<int>(random.Uniform() * 16) & 15]);
  }
  return tag;
}

}  // namespace

Autopilot::Autopilot(Station& station, Scheduler& scheduler, const TimeSource& time, FaultControl* faults)
    : station_(station), scheduler_(scheduler), time_(time), desk_(station, faults, DeskUser::Remote) {}

Autopilot::~Autopilot() {
  // The scheduled round holds a pointer to this object, so it is cancelled, under the lock the
  // rounds run under, before the members go.
  std::lock_guard guard(station_.Lock());
  if (pending_ != 0) scheduler_.Cancel(pending_);
  pending_ = 0;
}

bool Autopilot::Start(AutopilotProfile profile, uint64_t seed, std::vector<int> modules, std::string* error) {
  std::lock_guard guard(station_.Lock());
  if (running_ || finishing_) {
    if (error != nullptr) *error = "the autopilot is already running";
    return false;
  }
  if (modules.empty()) {
    for (int m = 0; m < std::clamp(station_.ModuleCount, 0, kModuleCount); ++m) modules.push_back(m);
  }
  std::sort(modules.begin(), modules.end());
  // A module named twice would otherwise get two lanes for each pump, both handling the same
  // nozzles.
  modules.erase(std::unique(modules.begin(), modules.end()), modules.end());
  profile_ = std::move(profile);
  seed_ = seed;
  modules_ = std::move(modules);
  lanes_.clear();
  const int64_t now = time_.NowMs();
  for (int m : modules_) {
    for (int p = 0; p < kPumpsPerModule; ++p) {
      Lane lane;
      lane.Module = m;
      lane.Pump = p;
      // The seed is mixed with the pump's place in the whole station, not in the list, so a pump
      // draws the same whichever other modules are chosen.
      lane.Random = SeededRandom(MixSeed(seed, static_cast<uint64_t>(m * kPumpsPerModule + p)));
      const double highest = Highest(profile_.ArrivalsAt(m, p));
      // A highest rate of 120 an hour gives 3600 / 120 = 30 seconds to draw from. A rate of zero
      // all day would divide by zero; kNever keeps the arrival loop from starting for that lane.
      lane.NextArrivalMs = highest > 0 ? now + Ms(lane.Random.Exponential(3600.0 / highest)) : kNever;
      lanes_.push_back(std::move(lane));
    }
  }
  arrived_ = served_ = gaveUp_ = noFuel_ = left_ = volumeMl_ = 0;
  // No round seen yet: the first one only notes the time, so actions from earlier in the day are
  // not made up for.
  lastActionDay_ = -1;
  lastActionSecond_ = -1;
  running_ = true;
  finishing_ = false;
  ScheduleRound(now + kAutopilotRoundMs);
  return true;
}

void Autopilot::Stop() {
  std::lock_guard guard(station_.Lock());
  if (!running_) return;
  running_ = false;
  finishing_ = true;
  // Those in the queues count as left; those at a pump stay in Current for Serve to finish.
  for (Lane& lane : lanes_) {
    left_ += lane.Queue.size();
    lane.Queue.clear();
    lane.NextArrivalMs = kNever;
  }
  // With no pump occupied the run ends here, without waiting for another round.
  EndIfDone();
}

void Autopilot::ScheduleRound(int64_t dueMs) {
  pending_ = scheduler_.At(dueMs, [this, dueMs] {
    // This entry is spent, so its number is cleared before Round, where EndIfDone would otherwise
    // cancel it.
    pending_ = 0;
    Round();
    // Set from the due time, not from the time the round ran, so a late round does not shift the
    // ones after it.
    if (running_ || finishing_) ScheduleRound(dueMs + kAutopilotRoundMs);
  });
}

void Autopilot::Round() {
  const int64_t now = time_.NowMs();
  const LocalTime local = station_.Now();
  if (running_) RunDailyActions(local);
  // Arrivals come before serving, so a customer who finds the pump free tries to lift in the same
  // round.
  for (Lane& lane : lanes_) {
    if (running_) Arrivals(lane, now, local.Hour);
    Serve(lane, now);
  }
  if (finishing_) EndIfDone();
}

void Autopilot::RunDailyActions(const LocalTime& now) {
  const int second = SecondOfDay(now);
  const int day = DayKey(now);
  const int lastSecond = lastActionSecond_;
  const int lastDay = lastActionDay_;
  // Noted before any return, so the next round measures from this one even after the clock was set
  // back.
  lastActionSecond_ = second;
  lastActionDay_ = day;
  if (lastDay < 0 || profile_.Actions.empty()) return;
  // Actions falling after the last round and up to this one; a clock set
  // back runs none.
  const auto due = [&](int at) {
    // With the last round at 23:59:58 and this one at 00:00:01 the next day, actions at 23:59:59,
    // 00:00:00 and 00:00:01 are due. Leaving out the last round's own second keeps an action from
    // running twice.
    if (day == lastDay) return at > lastSecond && at <= second;
    if (day > lastDay) return at > lastSecond || at <= second;
    return false;
  };
  for (const DailyAction& action : profile_.Actions) {
    if (due(action.SecondOfDay)) ApplyOperatorAction(desk_, action.Action);
  }
}

void Autopilot::Arrivals(Lane& lane, int64_t nowMs, int hour) {
  const std::array<double, 24>& rates = profile_.ArrivalsAt(lane.Module, lane.Pump);
  const double highest = Highest(rates);
  // A clock moved far ahead can bring several candidates in one round, all judged by this round's
  // hour. With 30 an hour now and a highest of 120, about one candidate in four becomes a
  // customer.
  while (lane.NextArrivalMs <= nowMs) {
    // Thinning: candidates come at the highest rate of the day, and each is
    // a customer with the share that the hour's rate is of it.
    const bool arrives = lane.Random.Uniform() * highest < rates[static_cast<size_t>(std::clamp(hour, 0, 23))];
    // At least 1 ms on, so the loop moves forward even when the drawn wait rounds to zero.
    lane.NextArrivalMs += std::max<int64_t>(1, Ms(lane.Random.Exponential(3600.0 / highest)));
    if (!arrives) continue;
    ++arrived_;
    Wish wish = DrawCustomer(profile_, lane.Module, lane.Pump, lane.Random);
    wish.ArrivedMs = nowMs;
    // A free pump takes the customer at once, whatever the queue's limit.
    const bool pumpFree = lane.At == Stage::Free && lane.Queue.empty() && nowMs >= lane.FreeAtMs;
    if (pumpFree || static_cast<int>(lane.Queue.size()) < profile_.QueueLimit) {
      lane.Queue.push_back(wish);
    } else {
      ++left_;
    }
  }
}

CustomerWish DrawCustomer(const AutopilotProfile& profile, int module, int pump, SeededRandom& random) {
  // The order of the draws is part of what a seed reproduces: adding or moving one changes the
  // customers that the same seed gives.
  CustomerWish wish;
  const std::array<double, 4>& mix = profile.MixAt(module, pump);
  double total = 0;
  for (double weight : mix) total += weight;
  // With weights 5, 3, 0 and 2 and a draw of 0.6, pick is 6; past nozzle 1 it falls to 1, which is
  // below 3, so nozzle 2 is taken. Nozzle 4 stands if no weight claims the pick.
  double pick = random.Uniform() * total;
  wish.Nozzle = 4;
  for (int n = 0; n < 4; ++n) {
    if (pick < mix[static_cast<size_t>(n)]) {
      wish.Nozzle = n + 1;
      break;
    }
    pick -= mix[static_cast<size_t>(n)];
  }
  const CustomerVolume& v = profile.Volume;
  double ml = std::clamp(random.LogNormal(v.MedianMl, v.Sigma), v.MinMl, v.MaxMl);
  wish.Preset = random.Chance(profile.PresetShare);
  // 22,300 ml is 4.46 fives and becomes 20,000. With a minimum of 1,500, a wish of 2,100 rounds to
  // 0 and is raised to 2,000, the minimum in whole litres.
  if (wish.Preset) {
    // A round sum of litres: five at a time, within the bounds.
    ml = std::clamp(std::round(ml / 5000.0) * 5000.0, std::ceil(v.MinMl / 1000.0) * 1000.0, v.MaxMl);
  }
  wish.WantedMl = static_cast<uint32_t>(std::llround(ml));
  wish.NoFuel = random.Chance(profile.NoFuelShare);
  wish.AttendantTag = random.Chance(profile.AttendantTagShare);
  wish.CustomerTag = random.Chance(profile.CustomerTagShare);
  wish.GivesUp = random.Chance(profile.GiveUpShare);
  wish.HangUpDelayMs = Ms(random.Between(profile.HangUpMinS, profile.HangUpMaxS));
  return wish;
}

void Autopilot::Serve(Lane& lane, int64_t nowMs) {
  const int m = lane.Module, p = lane.Pump;
  const PumpRecord& pump = station_.Modules[m].Pumps[p];
  // A reference to the lane's own customer: the Free stage fills it and may change its nozzle in
  // place.
  Wish& wish = lane.Current;
  switch (lane.At) {
    case Stage::Free: {
      if (lane.Queue.empty() || nowMs < lane.FreeAtMs) return;
      wish = lane.Queue.front();
      lane.Queue.pop_front();
      // A mechanical pump has one nozzle.
      if (station_.Modules[m].Model == ModelMecanica) wish.Nozzle = 1;
      if (!desk_.LiftNozzle(m, p, wish.Nozzle).changed()) {
        // The module is off, the pump not laid out or in someone else's hands.
        Leave(lane, nowMs);
        return;
      }
      lane.At = Stage::Lifting;
      // Patience and the no-fuel wait both count from this time; going on to Waiting does not
      // reset it.
      lane.StageSinceMs = nowMs;
      return;
    }
    case Stage::Lifting: {
      // The tags, once the lift has enabled their buttons.
      if (station_.Modules[m].OperationMode == ModeCard && !wish.NoFuel) {
        if (wish.AttendantTag) desk_.ReadTag(m, p, false, DrawTag(lane.Random, "a"));
        if (wish.CustomerTag) desk_.ReadTag(m, p, true, DrawTag(lane.Random, "c"));
      }
      lane.At = Stage::Waiting;
      [[fallthrough]];
    }
    case Stage::Waiting: {
      if (pump.ActiveNozzle != wish.Nozzle || pump.Phase == PhaseIdle) {
        // Hung up under the customer's hands (the module switched off, the
        // defaults restored): they drive away.
        Leave(lane, nowMs);
        return;
      }
      if (wish.NoFuel) {
        // A round after the lift: before the module's next main tick could
        // have let the fuel run, however quickly the master authorises.
        if (nowMs > lane.StageSinceMs) HangUp(lane, nowMs, Ending::NoFuel);
        return;
      }
      // With a patience of 60 seconds and a lift at 10,000 ms, the nozzle goes back at the first
      // round from 70,000 ms. A pump authorised but not yet dispensing keeps its customer, even
      // after Stop, so finishing waits for it too.
      if (pump.Phase != PhaseDispensing) {
        // Patience counts from the lift: the queue is another matter. Once
        // the autopilot stops, nobody waits any more for an authorisation.
        const bool patienceGone = wish.GivesUp && nowMs - lane.StageSinceMs >= Ms(profile_.PatienceS);
        if (pump.Phase != PhaseAuthorised && (finishing_ || patienceGone)) HangUp(lane, nowMs, Ending::GaveUp);
        return;
      }
      lane.At = Stage::Fuelling;
      // The stall is measured from here, so a volume already shown is not taken for fresh flow.
      lane.LastVolume = pump.Nozzles[static_cast<size_t>(wish.Nozzle - 1)].Volume;
      lane.LastFlowMs = nowMs;
      [[fallthrough]];
    }
    case Stage::Fuelling: {
      if (pump.ActiveNozzle != wish.Nozzle || pump.Phase != PhaseDispensing) {
        Leave(lane, nowMs);
        return;
      }
      const uint32_t volume = pump.Nozzles[static_cast<size_t>(wish.Nozzle - 1)].Volume;
      if (volume != lane.LastVolume) {
        lane.LastVolume = volume;
        lane.LastFlowMs = nowMs;
      }
      const bool reached = volume >= wish.WantedMl;
      // Flow last seen at 10,000 ms and no change by 12,000 ends a preset fill. The volume must be
      // above zero, so a pump that has yet to give fuel is not taken for one that has finished.
      const bool presetMet = pump.PresetActive != 0 && volume > 0 && nowMs - lane.LastFlowMs >= kPresetStallMs;
      if (reached || presetMet) {
        lane.At = Stage::HangingUp;
        // Looked at from the next round on: a delay of 1,500 ms set at 10,000 is acted on in the
        // round at 12,000.
        lane.HangUpAtMs = nowMs + wish.HangUpDelayMs;
      }
      return;
    }
    case Stage::HangingUp: {
      if (nowMs >= lane.HangUpAtMs) HangUp(lane, nowMs, Ending::Served);
      return;
    }
  }
}

void Autopilot::HangUp(Lane& lane, int64_t nowMs, Ending ending) {
  const PumpRecord& pump = station_.Modules[lane.Module].Pumps[lane.Pump];
  // Copied out before the hang-up, because pump refers to the live record.
  const uint32_t volume = pump.Nozzles[static_cast<size_t>(lane.Current.Nozzle - 1)].Volume;
  if (!desk_.HangUpNozzle(lane.Module, lane.Pump, lane.Current.Nozzle).changed()) {
    Leave(lane, nowMs);
    return;
  }
  switch (ending) {
    case Ending::Served:
      ++served_;
      volumeMl_ += volume;
      break;
    case Ending::GaveUp: ++gaveUp_; break;
    case Ending::NoFuel: ++noFuel_; break;
  }
  lane.At = Stage::Free;
  lane.FreeAtMs = nowMs + Ms(profile_.NextCustomerS);
}

void Autopilot::Leave(Lane& lane, int64_t nowMs) {
  // Each arrival ends in just one count: served, given up, no fuel or left.
  ++left_;
  lane.At = Stage::Free;
  lane.FreeAtMs = nowMs + Ms(profile_.NextCustomerS);
}

void Autopilot::EndIfDone() {
  // The queues need no look: Stop has cleared them, and Round calls Arrivals only while running.
  const bool busy = std::any_of(lanes_.begin(), lanes_.end(), [](const Lane& l) { return l.At != Stage::Free; });
  if (busy) return;
  finishing_ = false;
  // There is a round to cancel when Stop calls this; within a round the number is already 0, and
  // with both flags down ScheduleRound sets no other.
  if (pending_ != 0) scheduler_.Cancel(pending_);
  pending_ = 0;
}

Autopilot::Status Autopilot::CurrentStatus() const {
  std::lock_guard guard(station_.Lock());
  Status s;
  s.Running = running_;
  s.Finishing = finishing_;
  s.Profile = profile_.Name;
  s.Seed = seed_;
  s.Modules = modules_;
  s.Arrived = arrived_;
  s.Served = served_;
  s.GaveUp = gaveUp_;
  s.NoFuel = noFuel_;
  s.Left = left_;
  s.VolumeMl = volumeMl_;
  for (const Lane& lane : lanes_) {
    s.Queued += lane.Queue.size();
    const auto add = [&](const Wish& w, const char* state) {
      Customer c;
      c.Module = lane.Module;
      c.Pump = lane.Pump;
      c.Nozzle = w.Nozzle;
      c.State = state;
      c.WantedMl = w.WantedMl;
      if (w.Preset) c.PresetMl = w.WantedMl;
      c.SinceMs = w.ArrivedMs;
      s.Customers.push_back(std::move(c));
    };
    switch (lane.At) {
      case Stage::Free: break;
      // Waiting lasts until Serve sees the pump dispensing, so one that is merely authorised still
      // counts here.
      case Stage::Lifting:
      case Stage::Waiting:
        ++s.Waiting;
        add(lane.Current, "waiting");
        break;
      case Stage::Fuelling:
        ++s.Fuelling;
        add(lane.Current, "fuelling");
        break;
      // Listed among the customers but in none of the running counts, so the counts can add up to
      // less than the arrivals while someone is about to hang up.
      case Stage::HangingUp:
        add(lane.Current, "leaving");
        break;
    }
    for (const Wish& w : lane.Queue) add(w, "queued");
  }
  return s;
}

}  // namespace vak
