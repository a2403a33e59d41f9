// The simulator itself as the tests and benchmarks start it: its options,
// the folders and variables a run with windows needs, and the lines that say
// where it serves.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "control/control_server.h"
#include "support/program_runner.h"
#include "support/temp_folder.h"

namespace vak::testing_support {

inline constexpr std::chrono::seconds kProgramLimit{10};  // only keeps a broken program from hanging
inline constexpr const char* kMasterLine = "master: udp://127.0.0.1:";
inline constexpr const char* kControlLine = "control: http://127.0.0.1:";
inline constexpr const char* kClockStart = "2026-12-15T10:00:00";
inline constexpr const char* kClockStartLogName = "simuladorlog_Quendo_151226.txt";  // its day's log
inline constexpr const char* kWindowlessSuffix = "-headless";

#ifdef VAK_PROGRAM_PATH
// The program just built (with windows when they are built).
inline std::string BuiltProgram() { return VAK_PROGRAM_PATH; }

inline bool WindowsBuilt() { return !BuiltProgram().ends_with(kWindowlessSuffix); }

// The windowless program beside it. The program with windows hands every
// windowless run over to it; starting it directly runs the same code
// without loading the windows' libraries first.
inline std::string WindowlessProgram() {
  const std::string beside = BuiltProgram() + kWindowlessSuffix;
  return ::access(beside.c_str(), X_OK) == 0 ? beside : BuiltProgram();
}
#endif

// A run's options: windowless, one module, free ports for the master and
// the control API, the manual clock from kClockStart, the working folder
// also the log folder, unless told otherwise.
class ProgramOptions {
 public:
  explicit ProgramOptions(std::string work) : work_(std::move(work)) {}

  ProgramOptions& Logs(std::string folder) { logs_ = std::move(folder); return *this; }
  ProgramOptions& Modules(int count) { modules_ = count; return *this; }  // 0: left out, the program asks
  ProgramOptions& WithWindows() { headless_ = false; return *this; }
  ProgramOptions& OwnPorts() { freePorts_ = false; return *this; }      // the program's default ports
  ProgramOptions& ClockAtItsStart() { clockStart_ = nullptr; return *this; }  // no --clock-start
  ProgramOptions& RealClock() { manualClock_ = false; return *this; }

  std::vector<std::string> Arguments() const {
    std::vector<std::string> options;
    if (headless_) options.push_back("--headless");
    if (modules_ > 0) options.insert(options.end(), {"--modules", std::to_string(modules_)});
    if (freePorts_) options.insert(options.end(), {"--port", "0", "--control", "0"});
    if (manualClock_) options.push_back("--manual-clock");
    if (manualClock_ && clockStart_ != nullptr) options.insert(options.end(), {"--clock-start", clockStart_});
    options.insert(options.end(), {"--workdir", work_, "--log-dir", logs_.empty() ? work_ : logs_});
    return options;
  }

 private:
  std::string work_;
  std::string logs_;
  int modules_ = 1;
  bool headless_ = true;
  bool freePorts_ = true;
  bool manualClock_ = true;
  const char* clockStart_ = kClockStart;
};

// A windowless run on free ports with the manual clock, whose working
// folder is also its log folder.
inline std::vector<std::string> HeadlessOptions(const std::string& folder, int modules = 1) {
  return ProgramOptions(folder).Modules(modules).Arguments();
}

// A working folder, a log folder and the display's runtime folder, in a
// private root that is the program's current folder.
struct ProgramFolders {
  ProgramFolders() {
    std::filesystem::create_directory(work);
    std::filesystem::create_directory(logs);
    std::filesystem::create_directory(runtime);
    ::chmod(runtime.c_str(), 0700);
  }

  TempFolder root;
  const std::string work = root.File("work");
  const std::string logs = root.File("logs");
  const std::string runtime = root.File("runtime");
};

// The variables of a run with windows, offscreen.
inline std::vector<std::string> OffscreenEnvironment(const ProgramFolders& folders) {
  return {"QT_QPA_PLATFORM=offscreen", "XDG_RUNTIME_DIR=" + folders.runtime};
}

// The simulator run in `folder` (its current folder), read for the lines
// that say where it serves.
class StationProgram : public ProgramRun {
 public:
  StationProgram(const std::string& program, const std::string& folder,
                 const std::vector<std::string>& options, const std::string& name = "program",
                 const std::vector<std::string>& environment = {}, int parentDeathSignal = 0)
      : ProgramRun(program, folder, options, name, environment, parentDeathSignal) {}
#ifdef VAK_PROGRAM_PATH
  StationProgram(const std::string& folder, const std::vector<std::string>& options,
                 const std::string& name = "program", const std::vector<std::string>& environment = {})
      : StationProgram(BuiltProgram(), folder, options, name, environment) {}
#endif

  // The exit code; nothing when it still runs at the limit.
  std::optional<int> WaitExit(std::chrono::steady_clock::duration limit = kProgramLimit) {
    return ProgramRun::WaitExit(limit);
  }

  // Waits for the lines that say where the program serves, into masterPort
  // and controlPort. False when they did not all come: the program ended,
  // or the limit passed.
  bool WaitForEndpoints(bool withControl = true, std::chrono::milliseconds limit = kProgramLimit) {
    return WaitFor(
        [&] {
          masterPort = static_cast<uint16_t>(AnnouncedPort(kMasterLine));
          controlPort = AnnouncedPort(kControlLine, kControlPrefix);
          return masterPort > 0 && (!withControl || controlPort > 0);
        },
        limit);
  }

  // The control API's port; 0 when it did not come.
  int WaitForControlPort(std::chrono::milliseconds limit = kProgramLimit) {
    WaitFor([&] { return (controlPort = AnnouncedPort(kControlLine, kControlPrefix)) > 0; }, limit);
    return controlPort;
  }

  uint16_t masterPort = 0;
  int controlPort = 0;
};

}  // namespace vak::testing_support
