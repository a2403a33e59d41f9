// Reading the fixed file version (major.minor.release.build) from the
// version record of a Windows-style file, as carried by the companion
// library and by the program's own executable.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace vak {

// True when the file's fixed version could be read; then all four outputs
// are set, otherwise none is touched. A bare name (no '/') is looked up in
// the program's own folder first, then in the working directory.
bool ReadFileVersion(const std::string& path, int32_t& major, int32_t& minor, int32_t& release,
                     int32_t& build);

// Reads the fixed version from a version record (VS_VERSIONINFO) that starts
// at the beginning of `record`; same contract as ReadFileVersion.
bool ReadVersionRecord(std::string_view record, int32_t& major, int32_t& minor, int32_t& release,
                       int32_t& build);

}  // namespace vak
