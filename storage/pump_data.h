// The pump data file: every nozzle's totalizer and price per litre, kept
// from one run to the next in "DadosBombas.txt".
#pragma once

#include <string>

namespace vak {

class Station;

inline constexpr const char* kPumpDataFileName = "DadosBombas.txt";
// A save writes the new contents to the file's name with this suffix first.
inline constexpr const char* kPumpDataTemporarySuffix = ".tmp";

// Reads the file into the nozzles' Totalizer and PricePerLitre. True only
// when the sections of all 16 modules were read; on false no nozzle was
// changed (the file is read whole before anything is stored, and the caller
// falls back to the defaults all the same).
bool LoadPumpData(Station& station, const std::string& path = kPumpDataFileName);

// Writes all 848 lines. The new contents go to `path` + ".tmp" and replace
// the previous file by a rename once they are complete on disk, so the
// previous file stays whole when a save fails. False when the file could not
// be written, or when the existing file is read-only (it is then left alone);
// `error`, when given, then names the file and the system's reason (a full
// disk, a folder or file that may not be changed, a failed sync).
bool SavePumpData(Station& station, const std::string& path = kPumpDataFileName,
                  std::string* error = nullptr);

}  // namespace vak
