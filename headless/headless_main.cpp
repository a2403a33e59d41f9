// The windowless program: the same options as the program with windows,
// without loading any of the windows' libraries. The program with windows
// hands `--headless` runs over to it.
#include <iostream>

#include "console/options.h"
#include "headless/headless.h"

int main(int argc, char** argv) {
  vak::ProgramOptions options;
  if (const auto exitCode = vak::ParseProgramOptions(argc, argv, options, std::cout, std::cerr)) {
    return *exitCode;
  }
  if (!options.headless) {
    std::cerr << "SimuladorBombasQuendo: this program runs only with --headless\n";
    return vak::kExitOptionError;
  }
  return vak::RunHeadless(options);
}
