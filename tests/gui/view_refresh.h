// Waiting for the windows to show what the station told them: the view
// refreshes the widgets from a timer, some tens of milliseconds after the
// first change, so a test runs the event loop until that refresh has run.
#pragma once

#include <QApplication>
#include <QThread>
#include <chrono>

#include "console/qt/qt_station_view.h"

namespace vak::testing_support {

// Runs the queued work, then the event loop until no refresh is pending
// (bounded: false if one still is after `limit`).
inline bool ShowQueued(QtStationView& view,
                       std::chrono::milliseconds limit = std::chrono::milliseconds(5000)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  QApplication::processEvents();
  while (view.RefreshPending()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    QThread::msleep(1);
    QApplication::processEvents();
  }
  // What the refresh queued in turn.
  QApplication::processEvents();
  return true;
}

}  // namespace vak::testing_support
