// The start-up of a simulator made in a test's own process, ready to run in
// a temporary folder: the companion library there at the version the
// program accepts, one process of the program running, any free port, the
// log and the working folder there. A test sets what else it needs (the
// asker, the refusal, the clock, the modules) on the seams it gets.
#pragma once

#include <string>

#include "app/startup.h"
#include "platform/companion_file.h"
#include "support/temp_folder.h"

namespace vak::testing_support {

inline StartupSeams ReadySeams(const TempFolder& folder) {
  const std::string companion = folder.File("Quendo.dll");
  WriteBytes(companion, MakeWindowsVersionFile(3, 1, 0, 0));
  StartupSeams seams;
  seams.countProcesses = [](const std::string&) { return 1; };
  seams.companionPaths = {companion};
  seams.port = 0;
  seams.logFolder = folder.Path();
  seams.workingDirectory = folder.Path();
  return seams;
}

}  // namespace vak::testing_support
