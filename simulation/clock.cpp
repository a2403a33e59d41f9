#include "simulation/clock.h"

#include <chrono>
#include <ctime>

namespace vak {

LocalTime SystemLocalTime() {
  const auto now = std::chrono::system_clock::now();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch());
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
  return t;
}

}  // namespace vak
