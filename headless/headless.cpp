#include "headless/headless.h"

#include <climits>
#include <signal.h>
#include <unistd.h>

#include <iostream>
#include <memory>
#include <string>

#include "app/asker.h"
#include "app/program_runner.h"
#include "control/control_server.h"

namespace vak {

namespace {

// Without a person to ask: messages go to standard error, questions are
// answered No and said so there too.
class StderrAsker : public Asker {
 public:
  std::string AskText(const std::string& title, const std::string&,
                      const std::string& prefilled) override {
    std::cerr << title << ": no answer without windows\n";
    return prefilled;
  }
  bool AskYesNo(const std::string& title, const std::string& text, MessageIcon) override {
    std::cerr << title << ": " << text << " No\n";
    return false;
  }
  void ShowMessage(const std::string& title, const std::string& text, MessageIcon) override {
    std::cerr << title << ": " << text << "\n";
  }
};

// The station's messages, written as they come.
class StderrView : public NullStationView {
 public:
  explicit StderrView(Asker& asker) : asker_(asker) {}
  void ShowMessage(const std::string& title, const std::string& text, MessageIcon icon) override {
    asker_.ShowMessage(title, text, icon);
  }

 private:
  Asker& asker_;
};

constexpr const char* kWindowlessProgram = "SimuladorBombasQuendo-headless";

}  // namespace

void RunWindowlessProgram(char** argv) {
  char self[PATH_MAX];
  const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return;
  std::string path(self, static_cast<size_t>(n));
  path = path.substr(0, path.find_last_of('/') + 1) + kWindowlessProgram;
  if (::access(path.c_str(), X_OK) != 0) return;
  ::execv(path.c_str(), argv);
}

int RunHeadless(const ProgramOptions& options) {
  BlockEndSignals();
  std::string token;
  if (!ReadProgramToken(options, &token)) return kExitStartupRefused;

  StderrAsker asker;
  StderrView view(asker);
  StartupSeams seams;
  seams.asker = &asker;
  bool refused = false;
  seams.endProcess = [&refused] { refused = true; };
  ProgramRunner run(options);
  Simulator& simulator = run.Build(view, seams);

  if (options.control) {
    ControlSettings settings;
    settings.token = token;
    // The shutdown request ends the wait below like a SIGTERM would.
    settings.requestShutdown = [] { ::kill(::getpid(), SIGTERM); };
    if (!run.Bind(MakeControlService(simulator, settings, *options.control))) return kExitStartupRefused;
  }
  StartupWindow noWindow;
  if (!simulator.Start(noWindow) || refused) return kExitStartupRefused;
  run.Serve();

  WaitForEndSignal();
  // Requests end first, so none arrives during the shutdown; then the link,
  // the pump data file and the log's end line.
  run.StopServing();
  const ShutdownResult result = simulator.Shutdown(noWindow);
  if (!result.reportWritten) asker.ShowMessage(kExecutableName, result.reportError, MessageIcon::Error);
  if (!result.pumpDataSaved) {
    asker.ShowMessage(kExecutableName, result.message, MessageIcon::Error);
    return kExitSaveFailed;
  }
  return result.reportWritten ? 0 : kExitSaveFailed;
}

}  // namespace vak
