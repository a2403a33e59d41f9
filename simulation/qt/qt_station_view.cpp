/*
 * Turns the station's display calls into work that runs later in the event loop of this object's
 * thread, where it reaches the module windows, the asker or a signal's receivers. Arguments are
 * captured by value, since the caller's references may be gone by then. Monitor lines instead
 * gather in a buffer under monitorMutex_, which one queued flush empties.
 */
#include "simulation/qt/qt_station_view.h"

#include <QLocale>
#include <QMetaObject>

#include "console/asker.h"
#include "simulation/display_format.h"
#include "simulation/qt/module_window.h"

namespace vak {

namespace {

constexpr unsigned char kCp1252TableStart = 0x80;
constexpr unsigned char kCp1252TableEnd = 0x9F;

// Windows-1252 in 0x80..0x9F; the five unassigned bytes keep their C1 code.
constexpr char16_t kCp1252High[] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

// The user's decimal separator as one byte; a separator outside Latin-1
// falls back to the full stop.
char LocaleDecimalSeparator() {
  const QString point = QLocale().decimalPoint();
  // Only a lone character below 0x80 is used: ',' passes, while the Arabic separator U+066B
  // becomes '.'.
  if (point.size() == 1 && point.at(0).unicode() < 0x80) return point.at(0).toLatin1();
  return '.';
}

}  // namespace

QString FromWindows1252(const std::string& bytes) {
  QString text;
  text.reserve(static_cast<qsizetype>(bytes.size()));
  for (const char c : bytes) {
    // Plain char may be signed; without the cast 0x80 would compare as -128 and miss the table.
    // 0x99 gives index 25, U+2122.
    const auto b = static_cast<unsigned char>(c);
    if (b >= kCp1252TableStart && b <= kCp1252TableEnd) {
      text.append(QChar(kCp1252High[b - kCp1252TableStart]));
    } else {
      text.append(QChar(static_cast<char16_t>(b)));
    }
  }
  return text;
}

QtStationView::QtStationView(Asker& asker, QObject* parent) : QObject(parent), asker_(asker) {}

void QtStationView::SetModuleWindow(int module, TVAK* window) {
  if (module >= 0 && module < kModuleCount) windows_[module] = window;
}

void QtStationView::ShowNozzleField(int module, int pump, int nozzle, NozzleField field,
                                    uint64_t value) {
  QMetaObject::invokeMethod(
      this,
      [this, module, pump, nozzle, field, value] {
        // Looked up when the work runs, not when it is queued, as the window may be freed in
        // between. windows_ has no lock, so it must not be read on the calling thread.
        if (module < 0 || module >= kModuleCount || windows_[module] == nullptr) return;
        const std::string text = FormatNozzleField(field, value, LocaleDecimalSeparator());
        windows_[module]->SetNozzleFieldText(pump, nozzle, field, QString::fromLatin1(text));
      },
      Qt::QueuedConnection);
}

void QtStationView::SyncModuleWindow(int module, const ModuleWindowState& state) {
  QMetaObject::invokeMethod(
      this,
      [this, module, state] {
        if (module < 0 || module >= kModuleCount || windows_[module] == nullptr) return;
        windows_[module]->ApplyState(state);
      },
      Qt::QueuedConnection);
}

void QtStationView::ModulePanelChanged(int module, const ModulePanelState& panel) {
  QMetaObject::invokeMethod(
      this, [this, module, panel] { emit PanelChanged(module, panel); }, Qt::QueuedConnection);
}

void QtStationView::OperationModeChoiceChanged(int item) {
  QMetaObject::invokeMethod(
      this, [this, item] { emit ModeChoiceChanged(item); }, Qt::QueuedConnection);
}

void QtStationView::AddMonitorLine(const std::string& bytes) {
  std::lock_guard guard(monitorMutex_);
  // A flush is on its way exactly while a clear or a line is pending, so this is read before the
  // push. Lines A and B share one flush.
  const bool flushQueued = clearPending_ || !pendingLines_.empty();
  pendingLines_.push_back(bytes);
  if (!flushQueued) {
    QMetaObject::invokeMethod(this, [this] { FlushMonitor(); }, Qt::QueuedConnection);
  }
}

void QtStationView::ClearMonitor() {
  // A clear drops the lines still waiting and is shown before any later
  // line, so the order of lines and clears is kept.
  std::lock_guard guard(monitorMutex_);
  // Read before the lines are dropped: with A waiting, its flush is still queued and will deliver
  // this clear.
  const bool flushQueued = clearPending_ || !pendingLines_.empty();
  pendingLines_.clear();
  clearPending_ = true;
  if (!flushQueued) {
    QMetaObject::invokeMethod(this, [this] { FlushMonitor(); }, Qt::QueuedConnection);
  }
}

void QtStationView::FlushMonitor() {
  bool clear = false;
  std::vector<std::string> lines;
  {
    // Both fields are emptied in one hold, so the next line or clear queues a new flush. The
    // signals go out after the lock is freed, since a directly connected slot that added a line
    // would otherwise lock the mutex twice.
    std::lock_guard guard(monitorMutex_);
    clear = clearPending_;
    clearPending_ = false;
    lines.swap(pendingLines_);
  }
  if (clear) emit MonitorCleared();
  if (lines.empty()) return;
  QStringList text;
  text.reserve(static_cast<qsizetype>(lines.size()));
  for (const std::string& line : lines) text.append(FromWindows1252(line));
  emit MonitorLinesAdded(text);
}

void QtStationView::ShowMessage(const std::string& title, const std::string& text,
                                MessageIcon icon) {
  QMetaObject::invokeMethod(
      this, [this, title, text, icon] { asker_.ShowMessage(title, text, icon); },
      Qt::QueuedConnection);
}

}  // namespace vak
