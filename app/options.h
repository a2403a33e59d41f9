// The program's command-line options. Without any, the program starts as
// it always has: the windows, the module-count question, port 21000, the
// current folder and the log folder /var/log/jexlogx.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>

#include "referee/verdict.h"

#include "app/startup.h"
#include "simulation/clock.h"

namespace vak {

inline constexpr int kExitOptionError = 2;     // an unknown option or a bad value
inline constexpr int kExitStartupRefused = 3;  // start-up refused without windows
inline constexpr int kExitSaveFailed = 4;      // the pump data could not be saved at the end

struct ProgramOptions {
  int modules = 0;                     // --modules: 0 asks
  std::optional<uint16_t> port;        // --port: the master's UDP port, 0 any free one
  bool headless = false;               // --headless
  std::optional<uint16_t> control;     // --control: the control API's port, 0 any free one
  std::string controlTokenFile;        // --control-token-file
  bool manualClock = false;            // --manual-clock
  std::optional<LocalTime> clockStart; // --clock-start
  std::optional<std::string> workdir;  // --workdir
  std::optional<std::string> logDir;   // --log-dir
  std::string pcapFile;                // --pcap: empty for no capture
  std::string ledgerFile;              // --ledger: empty for none
  std::string recordFile;              // --record: empty for no recording
  std::string replayFile;              // --replay: empty for no replay
  std::string autopilotFile;           // --autopilot: a profile file or a shipped profile's name
  uint64_t autopilotSeed = 1;          // --autopilot-seed
  std::string readyFile;               // --ready-file: an absolute path, empty for none
  std::string reportFile;              // --report: an absolute path, empty for none
  Expectations expectations;           // --expect NAME=MS, each

  // With any of these, the working folder's lock replaces the count of
  // running programs, so many simulators can run side by side.
  bool LocksWorkingFolder() const { return port.has_value() || headless || workdir.has_value(); }
  // Whether the program says where it serves: a free port was asked for,
  // or the control API is on.
  bool AnnouncesEndpoints() const {
    return (port.has_value() && *port == 0) || control.has_value();
  }
};

// Parses the options. Returns nothing when the program should go on;
// otherwise the exit code: 0 after --help or --version (written to `out`),
// kExitOptionError after a refusal (written to `err`).
std::optional<int> ParseProgramOptions(int argc, const char* const* argv, ProgramOptions& options,
                                       std::ostream& out, std::ostream& err);

// The control API's token from the first line of `path`, without its line
// end and the blanks (spaces, tabs, CR) at either end. False, with the
// reason in `error`, when the file cannot be read, is not a regular file, is
// readable or writable by group or others, has a first line over 4096 bytes
// or holds no token. A FIFO never holds it up.
bool ReadControlToken(const std::string& path, std::string& token, std::string& error);

// Puts the options into the start-up's seams.
void ApplyOptions(const ProgramOptions& options, StartupSeams& seams);

}  // namespace vak
