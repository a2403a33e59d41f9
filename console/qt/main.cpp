// The program: the options first; without windows the windowless mode,
// otherwise the main window, whose start-up may end the process, then the
// About box, the control API when asked for, and the message loop.
#include <QApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QScreen>
#include <QStyle>
#include <QTranslator>
#include <pthread.h>

#include <atomic>
#include <csignal>
#include <functional>
#include <iostream>
#include <string>
#include <thread>

#include "app/options.h"
#include "app/program_runner.h"
#include "app/startup.h"
#include "console/qt/about_box.h"
#include "console/qt/main_window.h"
#include "console/qt/qt_asker.h"
#include "console/qt/qt_station_view.h"
#include "control/control_server.h"
#include "headless/headless.h"

namespace {

// Qt's own texts (the dialogs' Cancel, Yes and No buttons, the file
// dialog) in the language of the program's own.
constexpr const char* kQtTranslationFile = "qtbase";

// Takes SIGTERM and SIGINT for the whole run, from before start-up to the
// end, and hands each to the user-interface thread, where `onSignal` runs
// in whatever event loop is running there: the main one or a dialog's.
class EndSignalThread {
 public:
  EndSignalThread(QObject* context, std::function<void()> onSignal)
      : thread_([this, context, onSignal = std::move(onSignal)] {
          for (;;) {
            vak::WaitForEndSignal();
            if (ended_.load()) return;
            QMetaObject::invokeMethod(context, onSignal, Qt::QueuedConnection);
          }
        }) {}
  ~EndSignalThread() {
    ended_.store(true);
    pthread_kill(thread_.native_handle(), SIGTERM);  // wakes the waiting thread
    thread_.join();
  }
  EndSignalThread(const EndSignalThread&) = delete;
  EndSignalThread& operator=(const EndSignalThread&) = delete;

 private:
  std::atomic<bool> ended_{false};
  std::thread thread_;
};

// Qt's own texts in the language of the program's own.
void InstallQtTranslations(QTranslator& qtTexts) {
  if (qtTexts.load(QLocale(QLocale::Portuguese, QLocale::Brazil), kQtTranslationFile, "_",
                   QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
    QApplication::installTranslator(&qtTexts);
  }
}

// The main window centred on the screen, then the message loop; after it,
// the orderly close unless the window has closed already (unattended when
// `endBySignal` was set meanwhile). The exit code.
int ShowAndRun(QApplication& app, vak::MainWindow& mainWindow, const bool& endBySignal) {
  vak::AboutBox aboutBox;
  mainWindow.SetAboutBox(&aboutBox);
  mainWindow.setGeometry(QStyle::alignedRect(Qt::LeftToRight, Qt::AlignCenter, mainWindow.size(),
                                             QApplication::primaryScreen()->availableGeometry()));
  mainWindow.show();
  const int exitCode = app.exec();
  if (!mainWindow.HasClosed()) {
    if (endBySignal) {
      mainWindow.CloseUnattended();
    } else {
      mainWindow.close();
    }
  }
  const vak::ShutdownResult outcome = mainWindow.ShutdownOutcome();
  if (!outcome.reportWritten) std::cerr << "SimuladorBombasQuendo: " << outcome.reportError << "\n";
  if (!outcome.pumpDataSaved || !outcome.reportWritten) return vak::kExitSaveFailed;
  return exitCode;
}

// The program with its windows.
int RunWithWindows(const vak::ProgramOptions& options, char** argv) {
  std::string token;
  if (!vak::ReadProgramToken(options, &token)) return vak::kExitStartupRefused;

  // Qt is given the program name only: every option is the program's own.
  int qtArgc = 1;
  QApplication app(qtArgc, argv);
  // The main window's close runs the shutdown and then ends the program,
  // whatever module windows are still open.
  QApplication::setQuitOnLastWindowClosed(false);
  QTranslator qtTexts;
  InstallQtTranslations(qtTexts);

  vak::QtAsker asker;
  vak::QtStationView view(asker);
  vak::StartupSeams seams;
  seams.asker = &asker;
  vak::ProgramRunner run(options);
  vak::Simulator& simulator = run.Build(view, seams);

  vak::MainWindow mainWindow(simulator, view, asker);
  QObject::connect(&mainWindow, &vak::MainWindow::Closed, &app, &QApplication::quit);

  // The end is asked for by a signal or by the control API. Every event
  // loop ends at once, the dialogs' too, and the orderly close runs after
  // the loop, once nothing of the dialogs is left on the stack.
  bool started = false;  // start-up has loaded the pump data
  bool endBySignal = false;
  const auto endLoops = [] { QApplication::exit(0); };
  EndSignalThread endSignals(&mainWindow, [&started, &endBySignal, &endLoops] {
    // Before start-up has loaded anything there is nothing to save: the
    // process ends as a refused start-up does, whatever question is shown.
    if (!started) vak::EndProcessAtOnce();
    endBySignal = true;
    endLoops();
  });

  // The control port is had before start-up, so a refusal changes nothing.
  if (options.control) {
    vak::ControlSettings settings;
    settings.token = token;
    settings.requestShutdown = [&mainWindow, &endLoops] {
      QMetaObject::invokeMethod(&mainWindow, endLoops, Qt::QueuedConnection);
    };
    if (!run.Bind(vak::MakeControlService(simulator, settings, *options.control))) {
      return vak::kExitStartupRefused;
    }
  }
  mainWindow.SetBeforeShutdown([&run] { run.StopServing(); });
  if (!mainWindow.Start()) return 0;
  started = true;
  run.Serve();
  return ShowAndRun(app, mainWindow, endBySignal);
}

}  // namespace

int main(int argc, char** argv) {
  // Before any thread exists: SIGTERM and SIGINT are taken by one thread of
  // ours and become the main window's orderly close.
  vak::BlockEndSignals();
  vak::ProgramOptions options;
  if (const auto exitCode = vak::ParseProgramOptions(argc, argv, options, std::cout, std::cerr)) {
    return *exitCode;
  }
  if (options.headless) {
    // The windowless program beside this one runs without the windows'
    // libraries in memory; without it, this process runs the same mode.
    vak::RunWindowlessProgram(argv);
    return vak::RunHeadless(options);
  }
  return RunWithWindows(options, argv);
}
