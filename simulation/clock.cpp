/*
 * Turns local times into a count of days and milliseconds and back, so crossing midnight, a month
 * end or a leap day is plain integer arithmetic. The manual clock holds a base time with the
 * milliseconds reading at which it was set, and works out its local time from the two. A mutex
 * guards that pair, while the reading itself is atomic and NowMs takes no lock.
 */
#include "simulation/clock.h"

#include <chrono>
#include <cstdio>
#include <ctime>

namespace vak {

namespace {

using namespace std::chrono;

constexpr int64_t kMsPerDay = 86'400'000;

int64_t DayNumber(const LocalTime& t) {
  const year_month_day date{year{t.Year}, month{static_cast<unsigned>(t.Month)},
                            day{static_cast<unsigned>(t.Day)}};
  return sys_days(date).time_since_epoch().count();
}

// The 60LL makes the whole sum 64-bit. Microseconds are left out: 01:00:00.005 gives 3,600,005.
int64_t MsOfDay(const LocalTime& t) {
  return ((t.Hour * 60LL + t.Minute) * 60 + t.Second) * 1000 + t.Millisecond;
}

}  // namespace

LocalTime SystemLocalTime() {
  // All fields come from this one reading, so the milliseconds belong to the same second as the
  // rest.
  const auto now = system_clock::now();
  const auto us = duration_cast<microseconds>(now.time_since_epoch());
  const auto ms = duration_cast<milliseconds>(us);
  const std::time_t seconds = static_cast<std::time_t>(ms.count() / 1000);
  std::tm parts{};
  localtime_r(&seconds, &parts);
  LocalTime t;
  t.Year = parts.tm_year + 1900;
  t.Month = parts.tm_mon + 1;
  t.Day = parts.tm_mday;
  t.Hour = parts.tm_hour;
  t.Minute = parts.tm_min;
  t.Second = parts.tm_sec;
  t.Millisecond = static_cast<int>(ms.count() % 1000);
  t.Microsecond = static_cast<int>(us.count() % 1000);
  return t;
}

std::optional<LocalTime> ParseLocalTime(const std::string& text) {
  LocalTime t;
  int consumed = 0;
  // %n is not counted among the 6 conversions; requiring 19 characters consumed rules out short
  // fields such as "2026-1-5".
  if (std::sscanf(text.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d%n", &t.Year, &t.Month, &t.Day, &t.Hour,
                  &t.Minute, &t.Second, &consumed) != 6 ||
      consumed != 19) {
    return std::nullopt;
  }
  if (text.size() > 19) {
    // A fraction is a full stop and exactly three digits.
    if (text.size() != 23 || text[19] != '.') return std::nullopt;
    t.Millisecond = 0;
    for (size_t i = 20; i < 23; ++i) {
      if (text[i] < '0' || text[i] > '9') return std::nullopt;
      t.Millisecond = t.Millisecond * 10 + (text[i] - '0');
    }
  }
  // %d also takes signs and leading spaces, so "2026- 5-01T10:00:00" gets this far and is refused
  // here.
  for (size_t i : {0, 1, 2, 3, 5, 6, 8, 9, 11, 12, 14, 15, 17, 18}) {
    if (text[i] < '0' || text[i] > '9') return std::nullopt;
  }
  const year_month_day date{year{t.Year}, month{static_cast<unsigned>(t.Month)},
                            day{static_cast<unsigned>(t.Day)}};
  if (t.Year < 1 || !date.ok() || t.Hour > 23 || t.Minute > 59 || t.Second > 59) {
    return std::nullopt;
  }
  return t;
}

std::string FormatLocalTime(const LocalTime& t) {
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03d", t.Year, t.Month, t.Day,
                t.Hour, t.Minute, t.Second, t.Millisecond);
  return text;
}

int64_t MillisecondsOf(const LocalTime& time) { return DayNumber(time) * kMsPerDay + MsOfDay(time); }

LocalTime AddMilliseconds(const LocalTime& time, int64_t ms) {
  int64_t total = DayNumber(time) * kMsPerDay + MsOfDay(time) + ms;
  int64_t days = total / kMsPerDay;
  int64_t rest = total % kMsPerDay;
  // Division truncates towards zero, so a time before 1970 borrows a day: a total of -1 becomes
  // day -1 with 86,399,999 ms, which is 1969-12-31T23:59:59.999.
  if (rest < 0) {
    rest += kMsPerDay;
    --days;
  }
  const year_month_day date{sys_days{std::chrono::days{days}}};
  LocalTime t;
  t.Year = static_cast<int>(date.year());
  t.Month = static_cast<int>(static_cast<unsigned>(date.month()));
  t.Day = static_cast<int>(static_cast<unsigned>(date.day()));
  t.Millisecond = static_cast<int>(rest % 1000);
  rest /= 1000;
  t.Second = static_cast<int>(rest % 60);
  rest /= 60;
  t.Minute = static_cast<int>(rest % 60);
  t.Hour = static_cast<int>(rest / 60);
  return t;
}

LocalTime AddMicroseconds(const LocalTime& time, int64_t us) {
  const int64_t total = time.Microsecond + us;
  int64_t ms = total / 1000, rest = total % 1000;
  // With 200 held and -300 added the total is -100, which becomes 900 microseconds and one
  // millisecond back.
  if (rest < 0) {
    rest += 1000;
    --ms;
  }
  LocalTime t = AddMilliseconds(time, ms);
  t.Microsecond = static_cast<int>(rest);
  return t;
}

TimeSource::TimeSource() = default;

TimeSource::TimeSource(const LocalTime& start) : manual_(true), base_(start) {}

int64_t TimeSource::NowMs() const {
  if (!manual_) {
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
  }
  return ms_.load();
}

LocalTime TimeSource::LocalNow() const {
  if (!manual_) return SystemLocalTime();
  std::lock_guard guard(baseMutex_);
  // With a base of 10:00:00 set at 5000 ms, a reading of 8000 gives 10:00:03.
  return AddMilliseconds(base_, ms_.load() - baseMs_);
}

void TimeSource::SetMs(int64_t ms) {
  if (manual_) ms_.store(ms);
}

void TimeSource::SetLocal(const LocalTime& time) {
  if (!manual_) return;
  std::lock_guard guard(baseMutex_);
  base_ = time;
  // With the old baseMs_ the time already advanced would be added to the new base as well.
  baseMs_ = ms_.load();
}

}  // namespace vak
