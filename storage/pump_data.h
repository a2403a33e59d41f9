// The pump data file: every nozzle's totalizer and price per litre, kept
// from one run to the next in "DadosBombas.txt".
#pragma once

#include <string>

namespace vak {

class Station;

inline constexpr const char* kPumpDataFileName = "DadosBombas.txt";

// Reads the file into the nozzles' Totalizer and PricePerLitre. True only
// when the sections of all 16 modules were read; values read before a
// failure stay stored (the caller falls back to the defaults).
bool LoadPumpData(Station& station, const std::string& path = kPumpDataFileName);

// Writes all 848 lines. The previous file stays whole until the new one is
// complete on disk. False when the file could not be written.
bool SavePumpData(Station& station, const std::string& path = kPumpDataFileName);

}  // namespace vak
