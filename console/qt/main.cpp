// The program: the options first; without windows the windowless mode,
// otherwise the main window, whose start-up may end the process, then the
// About box, the control API when asked for, and the message loop.
#include <QApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QScreen>
#include <QStyle>
#include <QTranslator>
#include <atomic>
#include <csignal>
#include <functional>
#include <iostream>
#include <pthread.h>
#include <thread>
#include <memory>

#include "app/options.h"
#include "console/qt/about_box.h"
#include "console/qt/main_window.h"
#include "console/qt/qt_asker.h"
#include "app/startup.h"
#include "control/control_server.h"
#include "headless/headless.h"
#include "console/qt/qt_station_view.h"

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

  std::string token;
  if (!options.controlTokenFile.empty()) {
    std::string error;
    if (!vak::ReadControlToken(options.controlTokenFile, token, error)) {
      std::cerr << "SimuladorBombasQuendo: " << error << "\n";
      return vak::kExitStartupRefused;
    }
  }

  // Qt is given the program name only: every option is the program's own.
  int qtArgc = 1;
  QApplication app(qtArgc, argv);
  // The main window's close runs the shutdown and then ends the program,
  // whatever module windows are still open.
  QApplication::setQuitOnLastWindowClosed(false);
  QTranslator qtTexts;
  if (qtTexts.load(QLocale(QLocale::Portuguese, QLocale::Brazil), kQtTranslationFile, "_",
                   QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
    QApplication::installTranslator(&qtTexts);
  }

  vak::QtAsker asker;
  vak::QtStationView view(asker);
  vak::StartupSeams seams;
  seams.asker = &asker;
  vak::ApplyOptions(options, seams);
  vak::Simulator simulator(view, seams);

  vak::MainWindow mainWindow(simulator, view, asker);
  QObject::connect(&mainWindow, &vak::MainWindow::Closed, &app, &QApplication::quit);

  // The end is asked for by a signal or by the control API. Every event
  // loop ends at once, the dialogs' too, and the orderly close runs below,
  // once nothing of the dialogs is left on the stack.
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
  std::unique_ptr<vak::ControlServer> control;
  if (options.control) {
    vak::ControlSettings settings;
    settings.token = token;
    settings.requestShutdown = [&mainWindow, &endLoops] {
      QMetaObject::invokeMethod(&mainWindow, endLoops, Qt::QueuedConnection);
    };
    control = std::make_unique<vak::ControlServer>(simulator, settings);
    std::string error;
    if (!control->Bind(*options.control, &error)) {
      std::cerr << "SimuladorBombasQuendo: " << error << "\n";
      return vak::kExitStartupRefused;
    }
    // A clock advance still running in a request ends after its current
    // step, so the stop waits for a few ticks, not for a day of them.
    mainWindow.SetBeforeShutdown([&control, &simulator] {
      simulator.StopClock();
      control->Stop();
    });
  }
  if (!mainWindow.Start()) return 0;
  started = true;
  if (control) control->Serve();
  if (options.AnnouncesEndpoints()) {
    std::cout << "master: udp://127.0.0.1:" << simulator.Endpoint().BoundPort() << std::endl;
    if (control) {
      std::cout << "control: http://127.0.0.1:" << control->Port() << vak::kControlPrefix
                << std::endl;
    }
  }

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
  if (!mainWindow.ShutdownOutcome().pumpDataSaved) return vak::kExitSaveFailed;
  return exitCode;
}
