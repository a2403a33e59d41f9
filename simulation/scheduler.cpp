#include "simulation/scheduler.h"

#include <algorithm>
#include <chrono>

namespace vak {

Scheduler::Scheduler(Station& station, TimeSource& time) : station_(station), time_(time) {
  for (auto& module : pumpDue_) module.fill(kNever);
  std::lock_guard guard(station_.Lock());
  station_.SetPumpTimerObserver(this);
  SyncTimers(time_.NowMs());
}

Scheduler::~Scheduler() {
  std::lock_guard guard(station_.Lock());
  station_.SetPumpTimerObserver(nullptr);
}

void Scheduler::SetWake(std::function<void()> wake) {
  std::lock_guard guard(station_.Lock());
  wake_ = std::move(wake);
}

void Scheduler::Start() {
  std::lock_guard guard(station_.Lock());
  if (started_) return;
  started_ = true;
  mainDue_ = time_.NowMs() + kMainTickMs;
  if (wake_) wake_();
}

bool Scheduler::Started() const {
  std::lock_guard guard(station_.Lock());
  return started_;
}

void Scheduler::PumpTimerSwitched(int module, int pump, bool running) {
  int64_t& due = pumpDue_[module][pump];
  if (!running) {
    due = kNever;
    return;
  }
  // Switching on a running timer starts its period again, as a restarted
  // window timer would.
  due = time_.NowMs() + kPumpTickMs;
  if (wake_) wake_();
}

void Scheduler::SyncTimers(int64_t nowMs) {
  for (int m = 0; m < kModuleCount; ++m) {
    for (int p = 0; p < kPumpsPerModule; ++p) {
      const bool running = station_.PumpTimerRunning[m][p];
      int64_t& due = pumpDue_[m][p];
      if (running && due == kNever) due = nowMs + kPumpTickMs;
      if (!running) due = kNever;
    }
  }
}

int64_t Scheduler::NextDue() {
  std::lock_guard guard(station_.Lock());
  SyncTimers(time_.NowMs());
  int64_t next = work_.empty() ? mainDue_ : std::min(mainDue_, work_.begin()->first.first);
  for (const auto& module : pumpDue_) {
    for (int64_t due : module) next = std::min(next, due);
  }
  return next;
}

void Scheduler::MoveTime(int64_t ms) {
  if (time_.IsManual() && ms > time_.NowMs()) time_.SetMs(ms);
}

void Scheduler::RunPumpTicks(int64_t limit, bool beforeLimit) {
  // The pumps' ticks between two main ticks touch nothing but their own
  // pump, so each pump's ticks run together: the order among pumps cannot
  // change what they do, and a long advance costs one pass per pump.
  for (int m = 0; m < kModuleCount; ++m) {
    for (int p = 0; p < kPumpsPerModule; ++p) {
      int64_t& due = pumpDue_[m][p];
      if (due == kNever || due > limit || (beforeLimit && due == limit)) continue;
      const int64_t last = beforeLimit ? limit - 1 : limit;
      const int64_t count = (last - due) / kPumpTickMs + 1;
      due += count * kPumpTickMs;
      station_.DispenseTicks(m, p, count);
    }
  }
}

void Scheduler::RunMainTick(int64_t tick) {
  RunPumpTicks(tick, true);
  MoveTime(tick);
  mainDue_ = tick + kMainTickMs;
  station_.MainTick();
  // Each main tick is reported as it happens, not only the advance's end.
  station_.PublishChanges();
}

void Scheduler::RunWork(int64_t due) {
  // The pump ticks of the same moment go first, as the main tick's did.
  RunPumpTicks(due, false);
  MoveTime(due);
  // Taken out before it runs, so it may add or cancel work itself.
  auto work = work_.extract(work_.begin());
  work.mapped()();
  station_.PublishChanges();
}

int64_t Scheduler::NextMoment() const {
  const int64_t tick = started_ ? mainDue_ : kNever;
  return work_.empty() ? tick : std::min(tick, work_.begin()->first.first);
}

void Scheduler::RunDue(int64_t nowMs) {
  SyncTimers(std::min(nowMs, time_.NowMs()));
  for (;;) {
    const int64_t tick = started_ ? mainDue_ : kNever;
    const int64_t work = work_.empty() ? kNever : work_.begin()->first.first;
    if (std::min(tick, work) > nowMs) break;
    if (tick <= work) {
      RunMainTick(tick);
    } else {
      RunWork(work);
    }
  }
  RunPumpTicks(nowMs, false);
  MoveTime(nowMs);
}

void Scheduler::AdvanceTo(int64_t nowMs) {
  std::lock_guard guard(station_.Lock());
  RunDue(nowMs);
}

int64_t Scheduler::StepEnd(int64_t nowMs) const {
  const int64_t first = NextMoment();
  if (first > nowMs) return nowMs;
  if (!started_) return first;  // timed work alone
  // Up to just before a main tick, so that the pump ticks between two main
  // ticks still run in one pass per pump.
  const int64_t nextTick = mainDue_ == first ? mainDue_ + kMainTickMs : mainDue_;
  return std::min(nowMs, nextTick + (kMainTicksPerStep - 1) * kMainTickMs - 1);
}

bool Scheduler::AdvanceInSteps(int64_t nowMs, const std::function<bool()>& between) {
  for (;;) {
    int64_t end = nowMs;
    {
      std::lock_guard guard(station_.Lock());
      // Read under the same hold that runs it: what ran between two steps
      // (a lift, a replay started) may have brought work or a timer forward.
      end = StepEnd(nowMs);
      RunDue(end);
    }
    if (end >= nowMs) return true;
    station_.Lock().LetWaitersIn();
    if (between && !between()) return false;
  }
}

uint64_t Scheduler::At(int64_t dueMs, std::function<void()> work) {
  std::lock_guard guard(station_.Lock());
  const uint64_t id = nextWorkId_++;
  work_.emplace(std::make_pair(dueMs, id), std::move(work));
  if (wake_) wake_();
  return id;
}

void Scheduler::Cancel(uint64_t id) {
  std::lock_guard guard(station_.Lock());
  std::erase_if(work_, [id](const auto& entry) { return entry.first.second == id; });
}

RealTimeDriver::RealTimeDriver(Scheduler& scheduler, TimeSource& time)
    : scheduler_(scheduler), time_(time) {
  scheduler_.SetWake([this] { Wake(); });
  thread_ = std::thread([this] { Run(); });
}

RealTimeDriver::~RealTimeDriver() { Stop(); }

void RealTimeDriver::Stop() {
  {
    std::lock_guard guard(mutex_);
    stop_ = true;
  }
  changed_.notify_all();
  if (thread_.joinable()) thread_.join();
  scheduler_.SetWake({});
}

void RealTimeDriver::Wake() {
  {
    std::lock_guard guard(mutex_);
    ++wakeups_;
  }
  changed_.notify_all();
}

void RealTimeDriver::Run() {
  using namespace std::chrono;
  for (;;) {
    uint64_t seen = 0;
    {
      std::lock_guard guard(mutex_);
      if (stop_) return;
      seen = wakeups_;
    }
    // Read without the driver's mutex: the station lock is never taken
    // while holding it.
    const int64_t due = scheduler_.NextDue();
    {
      std::unique_lock hold(mutex_);
      const auto woken = [&] { return stop_ || wakeups_ != seen; };
      if (due == kNever) {
        changed_.wait(hold, woken);
      } else {
        const int64_t wait = due - time_.NowMs();
        if (wait > 0) changed_.wait_for(hold, milliseconds(wait), woken);
      }
      if (stop_) return;
    }
    scheduler_.AdvanceTo(time_.NowMs());
  }
}

}  // namespace vak
