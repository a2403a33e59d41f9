// The program: the options first; without windows the windowless mode,
// otherwise the main window, whose start-up may end the process, then the
// About box, the control API when asked for, and the message loop.
#include <QApplication>
#include <QScreen>
#include <QStyle>
#include <atomic>
#include <csignal>
#include <iostream>
#include <pthread.h>
#include <thread>
#include <memory>

#include "console/options.h"
#include "console/qt/about_box.h"
#include "console/qt/main_window.h"
#include "console/qt/qt_asker.h"
#include "console/startup.h"
#include "control/control_server.h"
#include "headless/headless.h"
#include "simulation/qt/qt_station_view.h"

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

  vak::QtAsker asker;
  vak::QtStationView view(asker);
  vak::StartupSeams seams;
  seams.asker = &asker;
  vak::ApplyOptions(options, seams);
  vak::Simulator simulator(view, seams);

  vak::TFrmMain mainWindow(simulator, view, asker);
  QObject::connect(&mainWindow, &vak::TFrmMain::Closed, &app, &QApplication::quit);

  // The control port is had before start-up, so a refusal changes nothing.
  std::unique_ptr<vak::ControlServer> control;
  if (options.control) {
    vak::ControlSettings settings;
    settings.token = token;
    settings.requestShutdown = [&mainWindow] {
      QMetaObject::invokeMethod(&mainWindow, "close", Qt::QueuedConnection);
    };
    control = std::make_unique<vak::ControlServer>(simulator, settings);
    std::string error;
    if (!control->Bind(*options.control, &error)) {
      std::cerr << "SimuladorBombasQuendo: " << error << "\n";
      return vak::kExitStartupRefused;
    }
    mainWindow.SetBeforeShutdown([&control] { control->Stop(); });
  }
  if (!mainWindow.FormCreate()) return 0;
  if (control) control->Serve();
  if (options.AnnouncesEndpoints()) {
    std::cout << "master: udp://127.0.0.1:" << simulator.UdpServer().BoundPort() << std::endl;
    if (control) {
      std::cout << "control: http://127.0.0.1:" << control->Port() << vak::kControlPrefix
                << std::endl;
    }
  }

  std::atomic<bool> ended{false};
  std::thread endSignals([&mainWindow, &ended] {
    vak::WaitForEndSignal();
    if (!ended.load()) QMetaObject::invokeMethod(&mainWindow, "close", Qt::QueuedConnection);
  });

  vak::TFrmSobre aboutBox;
  mainWindow.SetAboutBox(&aboutBox);

  mainWindow.setGeometry(QStyle::alignedRect(Qt::LeftToRight, Qt::AlignCenter, mainWindow.size(),
                                             QApplication::primaryScreen()->availableGeometry()));
  mainWindow.show();
  const int exitCode = app.exec();
  ended.store(true);
  pthread_kill(endSignals.native_handle(), SIGTERM);  // wakes the waiting thread
  endSignals.join();
  return exitCode;
}
