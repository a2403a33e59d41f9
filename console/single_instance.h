// Finding other running copies of the program by executable name.
#pragma once

#include <string>

namespace vak {

// How many running processes have an executable whose file name (no folder)
// is exactly `exeName`, case-sensitive; the caller itself counts too.
int CountProcessesNamed(const std::string& exeName);

}  // namespace vak
