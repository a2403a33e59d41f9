// Local date and time as the station reads it. The core never reads the
// system clock itself: it is given a Clock, so tests choose the time.
#pragma once

#include <cstdint>
#include <functional>

namespace vak {

struct LocalTime {
  int Year = 2000;  // full year, e.g. 2026
  int Month = 1;    // 1..12
  int Day = 1;      // 1..31
  int Hour = 0;
  int Minute = 0;
  int Second = 0;
  int Millisecond = 0;
};

using Clock = std::function<LocalTime()>;

// The machine's local time, to the millisecond.
LocalTime SystemLocalTime();

}  // namespace vak
