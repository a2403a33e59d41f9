// Time as the station reads it. The core never reads the system clock
// itself: it is given a Clock (the local date and time) and a TimeSource
// (the schedule's milliseconds), so tests and the manual clock choose the
// time.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

namespace vak {

struct LocalTime {
  int Year = 2000;  // full year, e.g. 2026
  int Month = 1;    // 1..12
  int Day = 1;      // 1..31
  int Hour = 0;
  int Minute = 0;
  int Second = 0;
  int Millisecond = 0;
  int Microsecond = 0;  // 0..999, below the millisecond; the real clock's only
};

using Clock = std::function<LocalTime()>;

// The machine's local time, to the millisecond.
LocalTime SystemLocalTime();

// "YYYY-MM-DDTHH:MM:SS" (a fraction ".mmm" is accepted and kept) as a local
// time; nothing for any other text or for a date that does not exist.
std::optional<LocalTime> ParseLocalTime(const std::string& text);

// "2026-12-15T10:00:00.123".
std::string FormatLocalTime(const LocalTime& time);

// Milliseconds since 1970-01-01T00:00:00 of the same calendar (no time
// zone): the difference of two readings is the time between them.
int64_t MillisecondsOf(const LocalTime& time);

// `time` moved on by `ms` milliseconds (calendar arithmetic, no time zone).
LocalTime AddMilliseconds(const LocalTime& time, int64_t ms);
// The same to the microsecond.
LocalTime AddMicroseconds(const LocalTime& time, int64_t us);

// The schedule's time in milliseconds, and the local time that goes with it.
// Real: a monotonic clock and the machine's local time. Manual: both stand
// still until the scheduler moves them, tick by tick, as the manual clock is
// advanced; the local time is the start time plus the milliseconds advanced.
class TimeSource {
 public:
  // The real clock.
  TimeSource();
  // The manual clock, starting at `start`, at 0 ms.
  explicit TimeSource(const LocalTime& start);

  bool IsManual() const { return manual_; }
  int64_t NowMs() const;
  LocalTime LocalNow() const;
  // A Clock reading this source's local time.
  Clock LocalClock() const { return [this] { return LocalNow(); }; }

  // Manual only: the milliseconds reading (the scheduler moves it as it
  // runs the ticks of an advance).
  void SetMs(int64_t ms);
  // Manual only: the local time jumps to `time`; the milliseconds stay.
  void SetLocal(const LocalTime& time);

 private:
  bool manual_ = false;
  std::atomic<int64_t> ms_{0};
  mutable std::mutex baseMutex_;
  LocalTime base_{};       // the local time at baseMs_
  int64_t baseMs_ = 0;
};

}  // namespace vak
