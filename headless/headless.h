// The simulator without windows: the same start-up, the exchange with the
// master and the clock, played through the control API, ended by SIGTERM,
// SIGINT or the API's shutdown request.
#pragma once

#include "app/options.h"

namespace vak {

// Runs until asked to end; returns the process's exit code: 0 after the
// orderly shutdown, kExitStartupRefused when start-up was refused,
// kExitSaveFailed when the shutdown could not save the pump data.
int RunHeadless(const ProgramOptions& options);

// Replaces this process with the windowless program that lies beside it
// (SimuladorBombasQuendo-headless), with the same arguments. Returns only
// when there is none to run.
void RunWindowlessProgram(char** argv);

}  // namespace vak
