// Saving the traffic monitor to "LogSimuladorBomba_<yymmdd>_<hhmmss>.txt".
#pragma once

#include <string>
#include <vector>

#include "simulation/clock.h"

namespace vak {

// E.g. LogSimuladorBomba_131028_140509.txt; the year is year mod 100 with no
// leading zero (2005 gives "5").
std::string MonitorSaveFileName(const LocalTime& time);

// Writes the monitor's lines (bytes in the Windows-1252 code page) joined by
// CR LF, replacing an existing file. On failure returns false and sets
// `error` to a description for the operator.
bool WriteMonitorFile(const std::string& path, const std::vector<std::string>& lines,
                      std::string* error);

}  // namespace vak
