// The daily traffic log: one time-stamped line per call, appended to
// <folder>/simuladorlog_Quendo_ddmmyy.txt. File problems are silent.
#pragma once

#include <mutex>
#include <string>
#include <string_view>

#include "simulation/clock.h"

namespace vak {

// The folder that stands for the Windows log folder C:\jexlogx.
inline constexpr const char* kDefaultLogFolder = "/var/log/jexlogx";

class TrafficLog {
 public:
  explicit TrafficLog(std::string folder = kDefaultLogFolder, Clock clock = SystemLocalTime);

  // Appends "hh:nn:ss:zzz " + text + CR LF to the file of the day of the
  // same clock reading. `text` is written byte for byte. Never throws.
  void WriteLogFile(std::string text);

  // The file name for a given date, e.g. simuladorlog_Quendo_281013.txt.
  static std::string FileNameFor(const LocalTime& time);
  // Whether `name` is the name of one day's file (any day).
  static bool IsFileName(std::string_view name);

 private:
  std::mutex LogLock;
  std::string folder_;
  Clock clock_;
};

}  // namespace vak
