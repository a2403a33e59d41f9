// A pump data file as its writer lays it out, for tests that seed a working
// folder before the program starts or compare what it saved.
#pragma once

#include <cstdint>
#include <string>

#include "simulation/station_model.h"

namespace vak::testing_support {

inline constexpr uint32_t kPlainPrice = 1000;  // every nozzle's price but the first's

// Every nozzle of every module: its totalizer (0) and price (kPlainPrice),
// CR LF line ends; module 1, pump 1, nozzle 1 has `firstTotalizer` and
// `firstPrice`.
inline std::string PumpDataText(uint32_t firstTotalizer, uint32_t firstPrice) {
  std::string text;
  for (int m = 1; m <= kModuleCount; ++m) {
    text += "[VAK " + std::to_string(m) + "]\r\n";
    for (int p = 1; p <= kPumpsPerModule; ++p) {
      text += "[BOMBA " + std::to_string(p) + "]\r\n";
      for (int n = 1; n <= kNozzlesPerPump; ++n) {
        const bool first = m == 1 && p == 1 && n == 1;
        text += "[BICO " + std::to_string(n) + "]\r\n";
        text += "Tot:\t" + std::to_string(first ? firstTotalizer : 0) + "\r\n";
        text += "Ppl:\t" + std::to_string(first ? firstPrice : kPlainPrice) + "\r\n";
      }
    }
  }
  return text;
}

}  // namespace vak::testing_support
