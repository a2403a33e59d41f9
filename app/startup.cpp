#include "app/startup.h"

#include "app/program_runner.h"

#include "scenario/scenario_format.h"

#include <charconv>
#include <cstdlib>

#include "app/asker.h"
#include "platform/file_version.h"
#include "platform/single_instance.h"
#include "link/exchange_thread.h"
#include "simulation/module_switches.h"
#include "storage/monitor_save.h"
#include "storage/pump_data.h"

namespace vak {

namespace {

const char* const kBaseTitle = "Simulador de Bombas Quendo";
const char* const kCountTitle = "Configura Número de VAKs";
const char* const kCountPrompt = "Insira o Número de VAKs.\nO Número deve ser entre 1 e 16";
const char* const kCountPrefilled = "0";
const char* const kCountRangeMessage = "O Número de VAKs deve ser entre 1 e 16";
const char* const kQuitQuestion = "Deseja encerrar o programa? ";
const char* const kSecondInstanceMessage = "O programa já está aberto";
const char* const kFolderInUseMessage = "O programa já está aberto nesta pasta de trabalho.\n";
const char* const kFolderUnusableMessage = "Não foi possível usar a pasta de trabalho.\n";
const char* const kCaptureFailedMessage = "Não foi possível gravar a captura.\n";
const char* const kLedgerFailedMessage = "Não foi possível gravar o livro de vendas.\n";
const char* const kRecordFailedMessage = "Não foi possível gravar o cenário.\n";
const char* const kReplayRefusedMessage = "Cenário recusado: ";
const char* const kAutopilotRefusedMessage = "Perfil do piloto automático recusado: ";
const char* const kCompanionMissingMessage = "Não localizou o arquivo Quendo.dll";
const char* const kCompanionVersionTitle = "Aviso";
const char* const kCompanionVersionMessage =
    "Para utilizar o Simulador de Bombas Quendo a versão do arquivo Quendo.dll deve ser 3.1.x.x\n"
    "O Simulador de Bombas Quendo será finalizado";
constexpr int32_t kCompanionMajorVersion = 3;


// Shows the endpoint's failures at once through the asker.
class MessageOnlyView : public NullStationView {
 public:
  explicit MessageOnlyView(Asker* asker) : asker_(asker) {}
  void ShowMessage(const std::string& title, const std::string& text, MessageIcon icon) override {
    if (asker_ != nullptr) asker_->ShowMessage(title, text, icon);
  }

 private:
  Asker* asker_;
};

// A message box for the operator, when there is one to see it (the
// windowless station has no asker).
void Tell(Asker* asker, const std::string& title, const std::string& text) {
  if (asker != nullptr) asker->ShowMessage(title, text, MessageIcon::Warning);
}

// The whole text as a decimal integer (an optional sign, then digits);
// anything else, or a value beyond 32 bits, is not an integer.
bool ParseInteger(const std::string& text, int32_t& value) {
  const char* first = text.data();
  const char* last = text.data() + text.size();
  if (first != last && *first == '+') ++first;
  int32_t parsed = 0;
  const auto [end, error] = std::from_chars(first, last, parsed);
  if (error != std::errc() || end != last || first == last) return false;
  value = parsed;
  return true;
}

}  // namespace

void EndProcessAtOnce() { std::_Exit(EXIT_SUCCESS); }

std::string VersionedTitle(int32_t major, int32_t minor, int32_t release, int32_t build) {
  return std::string(kBaseTitle) + " - Versão " + std::to_string(major) + "." +
         std::to_string(minor) + "." + std::to_string(release) + " (build " +
         std::to_string(build) + ")";
}

Simulator::Simulator(StationView& view, StartupSeams seams)
    : seams_(std::move(seams)),
      time_(seams_.manualClock ? TimeSource(seams_.clockStart.value_or(
                                     seams_.clock ? seams_.clock() : SystemLocalTime()))
                               : TimeSource()),
      station_(view, LocalClock()),
      scheduler_(station_, time_),
      log_(seams_.logFolder, LocalClock()),
      serverView_(std::make_unique<MessageOnlyView>(seams_.asker)) {
  if (!seams_.countProcesses) seams_.countProcesses = CountProcessesNamed;
  if (!seams_.readFileVersion) seams_.readFileVersion = ReadFileVersion;
  if (!seams_.endProcess) seams_.endProcess = EndProcessAtOnce;
  faults_.NowMs = [this] { return time_.NowMs(); };
}

Simulator::~Simulator() {
  // The threads go first: they use the endpoint, the log and the station.
  driver_.reset();
  exchangeThread_.reset();
  server_.reset();
  StopCapture();
  StopRecording();
}

bool Simulator::StartRecording(const std::string& path, std::string* error) {
  std::lock_guard guard(recordMutex_);
  if (!recorder_.Start(path, error)) return false;
  station_.AddListener(&recorder_);
  return true;
}

void Simulator::StopRecording() {
  std::lock_guard guard(recordMutex_);
  // No action reaches the recorder once it is off the listeners; what it
  // queued before is written by Stop.
  station_.RemoveListener(&recorder_);
  recorder_.Stop();
}

int Simulator::CurrentModuleCount() {
  std::lock_guard guard(station_.Lock());
  return station_.ModuleCount;
}

bool Simulator::StartReplay(const std::string& path, ScenarioError* error) {
  // Read without the station lock: nothing waits on the file.
  std::optional<std::vector<ScenarioStep>> steps = LoadScenario(path, CurrentModuleCount(), error);
  if (!steps) return false;
  if (!replayer_.Start(std::move(*steps), path)) {
    if (error != nullptr) *error = ScenarioError{0, "a replay is already running"};
    return false;
  }
  return true;
}

bool Simulator::StartAutopilot(AutopilotProfile profile, uint64_t seed, std::vector<int> modules,
                               std::string* error) {
  return autopilot_.Start(std::move(profile), seed, std::move(modules), error);
}

std::optional<AutopilotProfile> Simulator::FindProfile(const std::string& nameOrPath, std::string* error) {
  const int modules = CurrentModuleCount();
  const std::string shipped = ShippedProfileText(nameOrPath);
  if (!shipped.empty()) return ParseAutopilotProfile(shipped, modules, error);
  // Read without the station lock: nothing waits on the file.
  return LoadAutopilotProfile(nameOrPath, modules, error);
}

bool Simulator::SetModuleFaults(int module, const FaultSettings& settings, std::string* error) {
  const std::string problem = FaultSettingsProblem(settings);
  if (!problem.empty() || !IsModule(module)) {
    if (error) *error = problem.empty() ? "no such module" : problem;
    return false;
  }
  std::lock_guard guard(station_.Lock());
  faults_.Modules[module].Set(settings, time_.NowMs());
  station_.Console.SetFaultsFlag(module, faults_.Modules[module].Active());
  station_.SyncPanel(module);
  station_.View().OperatorAction(FaultsAction(module, &settings));
  return true;
}

void Simulator::ClearModuleFaults(int module) {
  if (!IsModule(module)) return;
  std::lock_guard guard(station_.Lock());
  faults_.Modules[module].Clear();
  station_.Console.SetFaultsFlag(module, false);
  station_.SyncPanel(module);
  station_.View().OperatorAction(FaultsAction(module, nullptr));
}

Outcome Simulator::SetFaults(int module, const FaultSettings& settings) {
  std::string error;
  if (!SetModuleFaults(module, settings, &error)) {
    return Refusal{IsModule(module) ? Refusal::Invalid : Refusal::NotFound, error};
  }
  return Outcome::Done();
}

Outcome Simulator::ClearFaults(int module) {
  if (!IsModule(module)) return Refusal{Refusal::NotFound, "no such module"};
  ClearModuleFaults(module);
  return Outcome::Done();
}

std::optional<FaultSettings> Simulator::ModuleFaultSettings(int module) {
  if (!IsModule(module)) return std::nullopt;
  std::lock_guard guard(station_.Lock());
  if (!faults_.Modules[module].IsSet()) return std::nullopt;
  return faults_.Modules[module].Settings();
}

bool Simulator::StartCapture(const std::string& path, std::string* error) {
  std::lock_guard guard(captureMutex_);
  if (!capture_.Start(path, error)) return false;
  station_.AddListener(&capture_);
  return true;
}

void Simulator::StopCapture() {
  std::lock_guard guard(captureMutex_);
  // No datagram reaches the capture once it is off the listeners; what it
  // queued before is written by Stop.
  station_.RemoveListener(&capture_);
  capture_.Stop();
}

namespace {

StartRefusal RunningAlready(const std::string& message) {
  return StartRefusal{StartRefusal::Busy, FileRefusal::Failed, 0, message};
}

StartRefusal FileRefused(const FileRefusal& refusal) {
  return StartRefusal{StartRefusal::File, refusal.kind, 0, refusal.message};
}

FilePurpose WritePurpose(bool replace) { return replace ? FilePurpose::Replace : FilePurpose::Create; }

}  // namespace

std::vector<OwnFile> Simulator::OwnFiles() const {
  const std::string& folder = seams_.workingDirectory;
  // Every day's log is the log's, and the one of the clock's day is also
  // known by its identity, against hard links.
  return {{folder, kPumpDataFileName},
          {folder, std::string(kPumpDataFileName) + kPumpDataTemporarySuffix},
          {folder, kFolderLockName},
          {seams_.logFolder, TrafficLog::FileNameFor(LocalClock()()), TrafficLog::IsFileName}};
}

template <typename Writer>
std::optional<StartRefusal> Simulator::StartWriterInFolder(Writer& writer, std::mutex& mutex, const char* busy,
                                                           const std::string& name, bool replace) {
  // Held from the check to the start, so a file is created only for a
  // writer that starts.
  std::lock_guard guard(mutex);
  if (writer.CurrentStatus().Running) return RunningAlready(busy);
  OpenedFile opened = OpenInFolder(seams_.workingDirectory, name, WritePurpose(replace), OwnFiles());
  if (opened.refusal) return FileRefused(*opened.refusal);
  std::string error;
  if (!writer.Start(std::move(opened.file), WorkingPath(name), &error)) {
    return FileRefused(FileRefusal{FileRefusal::Failed, error});
  }
  station_.AddListener(&writer);
  return std::nullopt;
}

std::optional<StartRefusal> Simulator::StartCaptureInFolder(const std::string& name, bool replace) {
  return StartWriterInFolder(capture_, captureMutex_, "a capture is already running", name, replace);
}

bool Simulator::StartLedgerFile(const std::string& path, std::string* error) {
  std::lock_guard guard(ledgerMutex_);
  if (!ledgerFile_.Start(path, error)) return false;
  station_.AddListener(&ledgerFile_);
  return true;
}

std::optional<StartRefusal> Simulator::StartLedgerFileInFolder(const std::string& name, bool replace) {
  return StartWriterInFolder(ledgerFile_, ledgerMutex_, "the ledger is already being written", name, replace);
}

void Simulator::StopLedgerFile() {
  std::lock_guard guard(ledgerMutex_);
  station_.RemoveListener(&ledgerFile_);
  ledgerFile_.Stop();
}

std::optional<StartRefusal> Simulator::StartRecordingInFolder(const std::string& name, bool replace) {
  return StartWriterInFolder(recorder_, recordMutex_, "a recording is already running", name, replace);
}

std::optional<StartRefusal> Simulator::StartReplayInFolder(const std::string& name) {
  if (replayer_.CurrentStatus().Running) return RunningAlready("a replay is already running");
  const std::string path = WorkingPath(name);
  const OpenedFile opened = OpenInFolder(seams_.workingDirectory, name, FilePurpose::Read, OwnFiles());
  // A file that is not there or cannot be read is refused as a scenario,
  // as on the command line; any other refusal is the name's.
  if (opened.refusal && opened.refusal->kind != FileRefusal::Missing &&
      opened.refusal->kind != FileRefusal::Failed) {
    return FileRefused(*opened.refusal);
  }
  ScenarioError error{0, path + ": cannot be read"};
  std::optional<std::vector<ScenarioStep>> steps;
  if (!opened.refusal) steps = LoadScenario(opened.file.Fd(), path, CurrentModuleCount(), &error);
  if (!steps) return StartRefusal{StartRefusal::Scenario, FileRefusal::Failed, error.Line, error.Text()};
  if (!replayer_.Start(std::move(*steps), path)) return RunningAlready("a replay is already running");
  return std::nullopt;
}

std::string Simulator::WorkingPath(const std::string& name) const {
  if (seams_.workingDirectory.empty()) return name;
  return seams_.workingDirectory + "/" + name;
}

bool Simulator::Refuse() {
  seams_.endProcess();
  return false;
}

bool Simulator::Start(StartupWindow& window) {
  log_.WriteLogFile(kLogStartLine);
  server_ = std::make_unique<UdpEndpoint>(serverView_.get());
  exchangeThread_ = std::make_unique<ExchangeThread>(station_, *server_, log_, &faults_);
  if (seams_.lockWorkingFolder ? !LockWorkingFolder() : !CheckSingleInstance(kExecutableName)) {
    return false;
  }

  station_.SetModeChoice(kModeItemCard);
  window.ShowNoModules();
  if (!AskModuleCount()) return Refuse();
  window.EnablePanels(station_.ModuleCount);

  int32_t major = 0, minor = 0, release = 0, build = 0;
  window.SetTitle(seams_.readFileVersion(kExecutableName, major, minor, release, build)
                      ? VersionedTitle(major, minor, release, build)
                      : kBaseTitle);

  if (!CheckCompanionLibrary()) return Refuse();
  // The scenario is read before anything starts, so a refused one changes
  // nothing; it is played once the clock runs.
  std::optional<std::vector<ScenarioStep>> scenario;
  if (!seams_.replayFile.empty()) {
    ScenarioError error;
    scenario = LoadScenario(seams_.replayFile, station_.ModuleCount, &error);
    if (!scenario) {
      Tell(seams_.asker, kExecutableName, kReplayRefusedMessage + seams_.replayFile + ": " + error.Text());
      return Refuse();
    }
  }
  std::optional<AutopilotProfile> profile;
  if (!seams_.autopilotProfile.empty()) {
    std::string error;
    profile = FindProfile(seams_.autopilotProfile, &error);
    if (!profile) {
      Tell(seams_.asker, kExecutableName, kAutopilotRefusedMessage + error);
      return Refuse();
    }
  }
  if (!seams_.recordFile.empty()) {
    std::string error;
    if (!StartRecording(seams_.recordFile, &error)) {
      Tell(seams_.asker, kExecutableName, kRecordFailedMessage + error);
      return Refuse();
    }
  }
  if (!seams_.pcapFile.empty()) {
    std::string error;
    if (!StartCapture(seams_.pcapFile, &error)) {
      Tell(seams_.asker, kExecutableName, kCaptureFailedMessage + error);
      return Refuse();
    }
  }
  if (!seams_.ledgerFile.empty()) {
    std::string error;
    if (!StartLedgerFile(seams_.ledgerFile, &error)) {
      Tell(seams_.asker, kExecutableName, kLedgerFailedMessage + error);
      return Refuse();
    }
  }
  if (!server_->Open(seams_.port)) return Refuse();  // the endpoint has told the operator

  RestoreStartDefaults(
      station_, [this](Station& station) { return LoadPumpData(station, WorkingPath(kPumpDataFileName)); },
      [&window](int module) { window.CreateModuleWindow(module); });
  {
    // The audit measures from here, on the station's clock.
    std::lock_guard guard(station_.Lock());
    station_.Audit.Reset(station_.Now());
  }
  exchangeThread_->Resume();
  scheduler_.Start();
  if (scenario) replayer_.Start(std::move(*scenario), seams_.replayFile);
  if (profile) autopilot_.Start(std::move(*profile), seams_.autopilotSeed, {}, nullptr);
  if (!time_.IsManual()) driver_ = std::make_unique<RealTimeDriver>(scheduler_, time_);
  return true;
}

bool Simulator::LockWorkingFolder() {
  std::string error;
  bool inUse = false;
  if (folderLock_.Acquire(WorkingPath(kFolderLockName), &error, &inUse)) return true;
  Tell(seams_.asker, kExecutableName, (inUse ? kFolderInUseMessage : kFolderUnusableMessage) + error);
  return Refuse();
}

bool Simulator::AdvanceClock(int64_t ms) {
  if (!time_.IsManual() || ms < 0) return false;
  // The target is read and reached under one hold of the clock's mutex, so
  // advances asked at once add up instead of landing on the same moment;
  // only the scheduler moves the milliseconds, and only an advance runs it
  // forward. The station lock is taken step by step, so a master's request
  // waits for one step's ticks, not for a day's.
  std::lock_guard clock(clockMutex_);
  if (clockStopped_) return false;
  return scheduler_.AdvanceInSteps(time_.NowMs() + ms, [this] {
    if (seams_.betweenTicks) seams_.betweenTicks();
    return !clockStopped_.load();
  });
}

bool Simulator::SetClock(const LocalTime& time) {
  if (!time_.IsManual()) return false;
  // Never between two steps of an advance, whose ticks would see the date
  // jump halfway through it.
  std::lock_guard clock(clockMutex_);
  std::lock_guard guard(station_.Lock());
  time_.SetLocal(time);
  return true;
}

void Simulator::StopClock() {
  clockStopped_ = true;
  // Taken once the running advance has seen the flag and returned.
  std::lock_guard clock(clockMutex_);
}

bool Simulator::CheckSingleInstance(const std::string& exeName) {
  int running = 0;
  try {
    running = seams_.countProcesses(exeName);
  } catch (...) {
    return Refuse();  // no message
  }
  // This process is the first match; a second one is another copy.
  if (running >= 2) {
    Tell(seams_.asker, exeName, kSecondInstanceMessage);
    return Refuse();
  }
  return true;
}

bool Simulator::AskModuleCount() {
  // The dialogs run without the station lock; the count is stored at the end.
  int32_t count = 0;
  if (seams_.moduleCount >= kMinModules && seams_.moduleCount <= kMaxModules) {
    std::lock_guard guard(station_.Lock());
    station_.ModuleCount = seams_.moduleCount;
    return true;
  }
  {
    std::lock_guard guard(station_.Lock());
    count = station_.ModuleCount;
  }
  bool chosen = true;
  do {
    const std::string text =
        seams_.asker != nullptr ? seams_.asker->AskText(kCountTitle, kCountPrompt, kCountPrefilled)
                                : std::string(kCountPrefilled);
    int32_t value = 0;
    if (ParseInteger(text, value)) {
      count = value;
    } else {
      Tell(seams_.asker, kMessageTitle, kCountRangeMessage);
    }
    if (count == 0 &&
        (seams_.asker == nullptr ||
         seams_.asker->AskYesNo(kMessageTitle, kQuitQuestion, MessageIcon::Warning))) {
      chosen = false;
      break;
    }
    if (count < kMinModules || count > kMaxModules) Tell(seams_.asker, kMessageTitle, kCountRangeMessage);
  } while (count < kMinModules || count > kMaxModules);
  std::lock_guard guard(station_.Lock());
  station_.ModuleCount = count;
  return chosen;
}

bool Simulator::CheckCompanionLibrary() {
  int32_t major = 0, minor = 0, release = 0, build = 0;
  bool found = false;
  for (const std::string& path : seams_.companionPaths) {
    if (seams_.readFileVersion(path, major, minor, release, build)) {
      found = true;
      break;
    }
  }
  if (!found) {
    Tell(seams_.asker, kBaseTitle, kCompanionMissingMessage);
    return false;
  }
  // Only the major number counts, whatever the message says of the minor.
  if (major != kCompanionMajorVersion) {
    Tell(seams_.asker, kCompanionVersionTitle, kCompanionVersionMessage);
    return false;
  }
  return true;
}

bool Simulator::SaveMonitor(std::string* error) {
  std::vector<std::string> lines;
  LocalTime now;
  {
    std::lock_guard guard(station_.Lock());
    now = station_.Now();
    lines = station_.Console.MemoLog;
  }
  return WriteMonitorFile(WorkingPath(MonitorSaveFileName(now)), lines, error);
}

Verdict Simulator::JudgeMaster(const Expectations& request) {
  VerdictInput input;
  {
    std::lock_guard guard(station_.Lock());
    input.Now = station_.Now();
    input.Records.assign(station_.Ledger.Records().begin(), station_.Ledger.Records().end());
    input.Dropped = station_.Ledger.Dropped();
    input.Audit = station_.Audit.Read(input.Now);
    for (int m = 0; m < station_.ModuleCount && m < kModuleCount; ++m) {
      input.SwitchedOn.push_back(station_.Modules[m].SwitchedOn != 0);
    }
  }
  input.Reconciled = lastReconciliation_.Read();
  return Judge(input, Merged(seams_.expectations, request));
}

ShutdownResult Simulator::Shutdown(StartupWindow& window) {
  static constexpr const char* kPumpDataSaveFailedMessage =
      "Não foi possível gravar DadosBombas.txt.\n";
  if (shutDown_) return *shutDown_;
  shutDown_.emplace();
  StopClock();
  driver_.reset();
  if (server_) server_->Close();
  // Waited for, so nothing it uses is freed under it.
  if (exchangeThread_) exchangeThread_->Terminate();
  StopCapture();
  StopReplay();
  StopRecording();
  StopLedgerFile();
  std::string error;
  // The verdict once the master can send nothing more, written whole.
  if (!seams_.reportFile.empty()) {
    const Verdict verdict = JudgeMaster();
    const bool json = seams_.reportFile.size() >= 5 &&
                      seams_.reportFile.compare(seams_.reportFile.size() - 5, 5, ".json") == 0;
    const std::string text = json ? VerdictJson(verdict).dump(2) + "\n" : VerdictJUnit(verdict);
    if (!WriteWholeFile(seams_.reportFile, text, &error)) {
      shutDown_->reportWritten = false;
      shutDown_->reportError = "the verdict cannot be written: " + error;
    }
    error.clear();
  }
  // A failed save leaves the previous file whole; what this run changed is
  // lost, so the operator is told why.
  if (!SavePumpData(station_, WorkingPath(kPumpDataFileName), &error)) {
    shutDown_->pumpDataSaved = false;
    shutDown_->message = kPumpDataSaveFailedMessage + error;
  }
  window.FreeModuleWindows();
  log_.WriteLogFile(kLogEndLine);
  return *shutDown_;
}

}  // namespace vak
