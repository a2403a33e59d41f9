// When the forecourt's clocks tick: the main tick once a second from the
// start, and each pump's 100 ms tick from the moment its timer is switched
// on (a lift) until it is switched off (a hang-up). The scheduler is told
// how much time has passed, by the real-time driver or by the manual clock,
// and runs every tick due by then, in time order. Timed work (a replayed
// scenario's actions) runs among the ticks in the same order.
#pragma once

#include <array>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <mutex>
#include <thread>
#include <utility>

#include "simulation/clock.h"
#include "simulation/station.h"

namespace vak {

inline constexpr int64_t kMainTickMs = 1000;
inline constexpr int64_t kPumpTickMs = 100;
inline constexpr int64_t kNever = std::numeric_limits<int64_t>::max();
// Main ticks per step of AdvanceInSteps. Each step ends with a pass over
// every pump for the listeners' report: after every main tick that adds
// nearly half to what a day's advance costs, after every eighth about 6 %,
// while a step with 64 pumps dispensing holds the lock some tens of
// microseconds.
inline constexpr int64_t kMainTicksPerStep = 8;

class Scheduler : public PumpTimerObserver {
 public:
  // Watches the station's pump timers from now on; `time` gives the current
  // milliseconds and, with the manual clock, is moved to each tick's time
  // while the tick runs.
  Scheduler(Station& station, TimeSource& time);
  ~Scheduler() override;
  Scheduler(const Scheduler&) = delete;
  Scheduler& operator=(const Scheduler&) = delete;

  // Starts the main tick: the first is due one period from now.
  void Start();
  bool Started() const;

  // Runs every tick and timed work due at or before `nowMs`, in time order;
  // ticks due at the same moment run main tick first, then the pumps in
  // module and pump order, then the timed work. One unit of work under the
  // station lock.
  void AdvanceTo(int64_t nowMs);

  // The same ticks and timed work as AdvanceTo(nowMs), in the same order
  // and at the same times, in steps instead of one unit of work: each step
  // takes the station lock, runs what falls from the first moment due up to
  // just before the kMainTicksPerStep-th main tick after it exactly as
  // AdvanceTo would, and frees the lock. Between two steps the units of
  // work waiting for the lock (the master's requests, the operator's
  // actions) have it first, and find the forecourt as it stands at the
  // step's end, at that time. `between` is called after each step without
  // the lock; when it returns false the advance ends there. True once
  // `nowMs` is reached. Not under the station lock.
  bool AdvanceInSteps(int64_t nowMs, const std::function<bool()>& between);

  // The time the next tick or timed work is due, kNever when none is.
  int64_t NextDue();

  // Timed work: `work` runs once at schedule time `dueMs` (at once, from the
  // next AdvanceTo, when that is past), under the station lock, after every
  // tick due by then and after the work added before it for the same
  // moment. It may add more. Returns the id that cancels it.
  uint64_t At(int64_t dueMs, std::function<void()> work);
  // The work will not run; nothing when it ran already.
  void Cancel(uint64_t id);

  // Called whenever the next due time may have moved earlier.
  void SetWake(std::function<void()> wake);

  // PumpTimerObserver, under the station lock.
  void PumpTimerSwitched(int module, int pump, bool running) override;

 private:
  // Takes up timers switched on or off without a word (a record set
  // directly); the station lock is held.
  void SyncTimers(int64_t nowMs);
  // AdvanceTo's work, the station lock held.
  void RunDue(int64_t nowMs);
  // The first moment a main tick or timed work is due, kNever when none is.
  int64_t NextMoment() const;
  // Where the next step of AdvanceInSteps ends.
  int64_t StepEnd(int64_t nowMs) const;
  // Runs every pump tick due at or before `limit` (before it when
  // `beforeLimit`).
  void RunPumpTicks(int64_t limit, bool beforeLimit);
  void RunMainTick(int64_t tick);
  void RunWork(int64_t due);
  void MoveTime(int64_t ms);

  Station& station_;
  TimeSource& time_;
  // Guarded by the station lock.
  bool started_ = false;
  int64_t mainDue_ = kNever;
  std::array<std::array<int64_t, kPumpsPerModule>, kModuleCount> pumpDue_{};
  // By due time, then by id: the order in which the work was added.
  std::map<std::pair<int64_t, uint64_t>, std::function<void()>> work_;
  uint64_t nextWorkId_ = 1;
  std::function<void()> wake_;
};

// Drives a scheduler from the real clock on a thread of its own: it sleeps
// until the next tick is due, or until woken by a newly started pump timer.
class RealTimeDriver {
 public:
  RealTimeDriver(Scheduler& scheduler, TimeSource& time);
  ~RealTimeDriver();  // stops and waits for the thread
  RealTimeDriver(const RealTimeDriver&) = delete;
  RealTimeDriver& operator=(const RealTimeDriver&) = delete;

  void Stop();

 private:
  void Run();
  void Wake();

  Scheduler& scheduler_;
  TimeSource& time_;
  std::mutex mutex_;
  std::condition_variable changed_;
  uint64_t wakeups_ = 0;
  bool stop_ = false;
  std::thread thread_;
};

}  // namespace vak
