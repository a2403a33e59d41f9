// The program: the main window, whose start-up may end the process, then
// the About box, then the message loop.
#include <QApplication>
#include <QScreen>
#include <QStyle>

#include "console/qt/main_window.h"
#include "console/qt/qt_asker.h"
#include "console/startup.h"
#include "simulation/qt/qt_station_view.h"
#include "console/qt/about_box.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  // The main window's close runs the shutdown and then ends the program,
  // whatever module windows are still open.
  QApplication::setQuitOnLastWindowClosed(false);

  vak::QtAsker asker;
  vak::QtStationView view(asker);
  vak::StartupSeams seams;
  seams.asker = &asker;
  vak::Simulator simulator(view, seams);

  vak::TFrmMain mainWindow(simulator, view, asker);
  QObject::connect(&mainWindow, &vak::TFrmMain::Closed, &app, &QApplication::quit);
  if (!mainWindow.FormCreate()) return 0;

  vak::TFrmSobre aboutBox;
  mainWindow.SetAboutBox(&aboutBox);

  mainWindow.setGeometry(QStyle::alignedRect(Qt::LeftToRight, Qt::AlignCenter, mainWindow.size(),
                                             QApplication::primaryScreen()->availableGeometry()));
  mainWindow.show();
  return app.exec();
}
