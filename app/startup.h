// The simulator as a whole, without windows: the station, the traffic log,
// the UDP endpoint and the exchange thread, the start-up sequence and the
// orderly shutdown. The main window drives it; an automation suite can run
// it with no window at all.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/single_instance.h"
#include "link/faults.h"
#include "link/udp_endpoint.h"
#include "simulation/clock.h"
#include "simulation/operator_desk.h"
#include "simulation/scheduler.h"
#include "simulation/station.h"
#include "storage/folder_file.h"
#include "storage/traffic_log.h"
#include "scenario/autopilot.h"
#include "scenario/scenario_recorder.h"
#include "scenario/scenario_replayer.h"
#include "referee/ledger_file.h"
#include "referee/verdict.h"
#include "referee/reconciliation.h"
#include "traffic/capture.h"

namespace vak {

class Asker;
class ExchangeThread;

inline constexpr const char* kExecutableName = "SimuladorBombasQuendo";
inline constexpr const char* kLogStartLine = "------------ INICIO DO LOG ------------";
inline constexpr const char* kLogEndLine = "------------ FIM DO LOG ---------------";
inline constexpr int kMinModules = 1;
inline constexpr int kMaxModules = 16;

// The companion library's folders: the stand-ins for the system folder and
// the 32-bit system folder.
inline const std::vector<std::string> kCompanionLibraryPaths = {"/usr/lib/Quendo.dll",
                                                                "/usr/lib32/Quendo.dll"};

using FileVersionReader =
    std::function<bool(const std::string&, int32_t&, int32_t&, int32_t&, int32_t&)>;

// Ends the process at once with exit code 0: nothing of the shutdown runs.
[[noreturn]] void EndProcessAtOnce();

// What start-up reaches outside the station: dialogs, the process list,
// version records, folders, the port and the way the process ends.
struct StartupSeams {
  Asker* asker = nullptr;
  // Called for every refusal; production never returns from it.
  std::function<void()> endProcess = EndProcessAtOnce;
  std::function<int(const std::string&)> countProcesses;  // default: the running processes
  FileVersionReader readFileVersion;                      // default: the file's version record
  std::vector<std::string> companionPaths = kCompanionLibraryPaths;
  uint16_t port = kMasterPort;
  std::string logFolder = kDefaultLogFolder;
  // Folder of the files named relative to the working directory (the pump
  // data file, the monitor saves); empty for the working directory itself.
  std::string workingDirectory;
  // The local time of the real clock (the manual clock brings its own).
  Clock clock = SystemLocalTime;
  // The module count, 1..16, when it is not to be asked; 0 asks.
  int moduleCount = 0;
  // No tick happens on its own: the clock moves only when advanced, from
  // `clockStart` (default: the real time at start-up).
  bool manualClock = false;
  std::optional<LocalTime> clockStart;
  // One simulator per working folder, by an exclusive lock on a file in it,
  // instead of one per machine by counting the running programs.
  bool lockWorkingFolder = false;
  // A pcap file to capture the exchange into from the first datagram on;
  // empty for none. Named as given (not inside the working folder).
  std::string pcapFile;
  // A file to write the sales ledger's records into as they close (JSON
  // Lines); empty for none. Named as given.
  std::string ledgerFile;
  // Where the verdict is written at the orderly shutdown (JSON for a name
  // ending in .json, JUnit XML otherwise), named as given; empty for none.
  std::string reportFile;
  // The verdict's thresholds, as --expect gave them.
  Expectations expectations;
  // A scenario file to record the operator's actions into from start-up
  // on, and one to play back from the end of start-up (refused when it
  // cannot be read or is not sound); empty for none. Named as given.
  std::string recordFile;
  std::string replayFile;
  // The autopilot's profile, a file named as given or a shipped profile's
  // name, and its seed: customers at every module from the end of start-up
  // (refused when the profile cannot be read or is not sound); empty for
  // none.
  std::string autopilotProfile;
  uint64_t autopilotSeed = 1;
  // Called by an advance of the manual clock after each of its steps
  // (Scheduler::AdvanceInSteps), with the station lock free: what a master
  // or the operator would do in the middle of a long advance.
  std::function<void()> betweenTicks;
};

// What start-up and shutdown ask of the main window; every step does
// nothing without one.
class StartupWindow {
 public:
  virtual ~StartupWindow() = default;
  // The window before the module count is known: the first row of panels.
  virtual void ShowNoModules() {}
  // The panels of the first `moduleCount` modules enabled, and the window
  // tall enough to show them.
  virtual void EnablePanels(int /*moduleCount*/) {}
  virtual void SetTitle(const std::string& /*title*/) {}
  virtual void CreateModuleWindow(int /*module*/) {}
  virtual void FreeModuleWindows() {}
};

// Why a capture, recording or replay of a file named inside the working
// folder did not start: one runs already (Busy), the file was refused
// (File), or the scenario it holds was (Scenario; also a file that is
// missing or cannot be read, as on the command line). Nothing started and
// no file was changed.
struct StartRefusal {
  enum Kind { Busy, File, Scenario };
  Kind kind = File;
  FileRefusal::Kind fileKind = FileRefusal::Failed;  // File: why
  int line = 0;                                      // Scenario: the first bad line; 0 for the file
  std::string message;
};

// "Simulador de Bombas Quendo - Versão 2.1.3 (build 0)".
std::string VersionedTitle(int32_t major, int32_t minor, int32_t release, int32_t build);

// What the orderly shutdown did with the pump data file.
struct ShutdownResult {
  bool pumpDataSaved = true;
  // When it was not saved, the operator's message: what could not be
  // written and why. The previous file is left whole then.
  std::string message;
  // The verdict's file (--report): written, or why not.
  bool reportWritten = true;
  std::string reportError;
};

class Simulator : public FaultControl {
 public:
  Simulator(StationView& view, StartupSeams seams);
  ~Simulator();
  Simulator(const Simulator&) = delete;
  Simulator& operator=(const Simulator&) = delete;

  Station& GetStation() { return station_; }
  TimeSource& Time() { return time_; }
  Scheduler& Ticks() { return scheduler_; }
  TrafficLog& Log() { return log_; }
  UdpEndpoint& Endpoint() { return *server_; }
  const StartupSeams& Seams() const { return seams_; }

  // The whole start-up. True once every check passed and the exchange runs;
  // false after a refusal, once `endProcess` has been called.
  bool Start(StartupWindow& window);

  // Asks for the number of modules until it is 1..16; false when the
  // operator chose to end the program.
  bool AskModuleCount();

  // Stops the clock's ticks, closes the endpoint, stops the exchange thread
  // and waits for it, then saves the pump data, frees the module windows and
  // writes the end line of the log, in that order: nothing can change a
  // totalizer or a price once the file is written. Says whether the pump
  // data was saved, and why not; the front ends tell the operator. Only the
  // first call acts; later calls give its result again.
  ShutdownResult Shutdown(StartupWindow& window);

  // With the manual clock: runs every tick of the next `ms` milliseconds,
  // in time order, and returns once they are done. The station lock is
  // taken step by step (Scheduler::AdvanceInSteps), never for the whole
  // advance, so the master and the operator are served while a long
  // advance runs. Advances and clock sets run one at a time, each whole:
  // advances asked at once add up. False with the real clock, and once
  // StopClock has been called (an advance it cut short included). Not
  // under the station lock.
  bool AdvanceClock(int64_t ms);
  // With the manual clock: the local time jumps to `time`; no tick runs.
  // Waits for a running advance to end. Not under the station lock.
  bool SetClock(const LocalTime& time);
  // Ends a running advance after its current step, makes every later one
  // do nothing, and returns once none runs: a shutdown that calls it first
  // waits for one step's ticks, not for a day's, and no advance runs a tick
  // once the pump data is saved. Not under the station lock.
  void StopClock();

  // Writes the monitor's lines as they are now to
  // "LogSimuladorBomba_<yymmdd>_<hhmmss>.txt" in the working directory. On
  // failure returns false with the reason in `error`; the monitor is never
  // changed.
  bool SaveMonitor(std::string* error);

  // A file named relative to the working directory.
  std::string WorkingPath(const std::string& name) const;

  // Captures every datagram received and sent into the pcap file `path`
  // (created or emptied) until StopCapture. False, with the reason in
  // `error`, when the file cannot be written or a capture runs already.
  bool StartCapture(const std::string& path, std::string* error);
  // Ends the running capture, with every packet seen written; nothing when
  // none runs.
  void StopCapture();
  TrafficCapture::Status CaptureStatus() const { return capture_.CurrentStatus(); }

  // Records every operator action into the scenario file `path` (created
  // or emptied) until StopRecording, timed from now. False, with the reason
  // in `error`, when the file cannot be written or a recording runs already.
  bool StartRecording(const std::string& path, std::string* error);
  // Ends the running recording with every action made written; nothing
  // when none runs.
  void StopRecording();
  ScenarioRecorder::Status RecordingStatus() const { return recorder_.CurrentStatus(); }

  // Reads the scenario file `path` and plays it from now. False, with the
  // line and the reason in `error`, when the file is refused (nothing is
  // played then) or a replay runs already.
  bool StartReplay(const std::string& path, ScenarioError* error);
  // Drops the actions not yet made; nothing when no replay runs.
  void StopReplay() { replayer_.Stop(); }
  ScenarioReplayer::Status ReplayStatus() const { return replayer_.CurrentStatus(); }

  // The autopilot's customers at `modules` (indexes; empty for every module
  // of the station), from now on, as `profile` says. False, with the reason
  // in `error`, when it runs already.
  bool StartAutopilot(AutopilotProfile profile, uint64_t seed, std::vector<int> modules, std::string* error);
  // No more customers arrive; those at the pumps finish.
  void StopAutopilot() { autopilot_.Stop(); }
  Autopilot::Status AutopilotStatus() const { return autopilot_.CurrentStatus(); }
  // A profile by a shipped profile's name, or else read from the file
  // `nameOrPath`; nothing, with the reason in `error`, when neither gives one.
  std::optional<AutopilotProfile> FindProfile(const std::string& nameOrPath, std::string* error);

  // The same three for a file named inside the working folder, as the
  // control API names them: never outside it or through a link, only a
  // regular file, never one of the simulator's own files (OwnFiles), and an
  // existing file is replaced only when `replace` says so. The status names
  // the file by its WorkingPath.
  std::optional<StartRefusal> StartCaptureInFolder(const std::string& name, bool replace);
  // The sales ledger's file: records are written as they close, from the
  // start on, until StopLedgerFile. As for a capture.
  bool StartLedgerFile(const std::string& path, std::string* error);
  std::optional<StartRefusal> StartLedgerFileInFolder(const std::string& name, bool replace);
  void StopLedgerFile();
  LedgerFile::Status LedgerFileStatus() const { return ledgerFile_.CurrentStatus(); }

  // The referee's verdict on the master now, with the thresholds of the
  // options overridden by `request`'s. The station lock is held only to
  // copy what it judges.
  Verdict JudgeMaster(const Expectations& request = {});
  // The master's books last reconciled against the ledger (POST
  // /api/v1/reconcile), for the verdict: LastReconciliation::Read() gives
  // the result and when it was posted, or null when nothing was posted.
  LastReconciliation& Reconciled() { return lastReconciliation_; }
  std::optional<StartRefusal> StartRecordingInFolder(const std::string& name, bool replace);
  std::optional<StartRefusal> StartReplayInFolder(const std::string& name);
  // The files a name inside the working folder never reaches: the pump data
  // file and its temporary, the folder's lock and the daily traffic logs.
  std::vector<OwnFile> OwnFiles() const;

  // Link faults of a module (index 0..15), from the next reply on. False,
  // with the reason in `error`, for unsound settings; nothing changes then.
  bool SetModuleFaults(int module, const FaultSettings& settings, std::string* error);
  void ClearModuleFaults(int module);
  // The same for the operator desk: unsound settings are Invalid.
  Outcome SetFaults(int module, const FaultSettings& settings) override;
  Outcome ClearFaults(int module) override;
  // The module's fault settings, nothing when none are set.
  std::optional<FaultSettings> ModuleFaultSettings(int module);

 private:
  // Starts the capture or the recorder on a file named inside the working
  // folder, under its own start/stop mutex.
  template <typename Writer>
  std::optional<StartRefusal> StartWriterInFolder(Writer& writer, std::mutex& mutex, const char* busy,
                                                  const std::string& name, bool replace);
  bool Refuse();
  bool CheckSingleInstance(const std::string& exeName);
  bool LockWorkingFolder();
  // The local time the station and the log read: the manual clock's when
  // it is on, else the seams' clock.
  Clock LocalClock() const { return seams_.manualClock ? time_.LocalClock() : seams_.clock; }
  bool CheckCompanionLibrary();
  int CurrentModuleCount();

  StartupSeams seams_;
  TimeSource time_;
  Station station_;
  Scheduler scheduler_;
  std::unique_ptr<RealTimeDriver> driver_;
  FolderLock folderLock_;
  TrafficLog log_;
  // The endpoint's own error boxes are shown at once, not queued: start-up
  // may end the process right after them.
  std::unique_ptr<StationView> serverView_;
  std::unique_ptr<UdpEndpoint> server_;
  std::unique_ptr<ExchangeThread> exchangeThread_;
  TrafficCapture capture_;
  LinkFaults faults_;  // guarded by the station lock
  std::mutex captureMutex_;  // one start or stop at a time
  LedgerFile ledgerFile_;
  std::mutex ledgerMutex_;  // one start or stop at a time
  LastReconciliation lastReconciliation_;
  std::optional<ShutdownResult> shutDown_;  // once the shutdown has run
  ScenarioRecorder recorder_{time_, LocalClock()};
  std::mutex recordMutex_;  // one start or stop at a time
  // One advance or clock set at a time; taken before the station lock.
  std::mutex clockMutex_;
  std::atomic<bool> clockStopped_{false};
  // Declared after the scheduler, so they are gone before the scheduler is.
  ScenarioReplayer replayer_{station_, scheduler_, time_, this};
  Autopilot autopilot_{station_, scheduler_, time_, this};
};

}  // namespace vak
