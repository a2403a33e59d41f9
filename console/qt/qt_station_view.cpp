/*
 * Gathers the station's changes and passes them to the widgets in batches. The recording methods
 * may run on any thread: each stores its change under pendingMutex_, marks it and makes sure a
 * refresh is due. Refresh then takes all that is marked in one step and, with the mutex released,
 * emits signals and updates the module windows. For states and field values only the latest
 * counts, while monitor lines are all kept in order until a clear.
 */
#include "console/qt/qt_station_view.h"

#include <QLocale>
#include <QMetaObject>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <utility>

#include "app/asker.h"
#include "simulation/display_format.h"
#include "console/qt/module_window.h"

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

}  // namespace

// The result has to fit one plain char, so a separator that is longer or outside ASCII falls back
// to a point. A locale with a decimal comma gives ','.
char LocaleDecimalSeparator() {
  const QString point = QLocale().decimalPoint();
  if (point.size() == 1 && point.at(0).unicode() < 0x80) return point.at(0).toLatin1();
  return '.';
}

QString FromWindows1252(const std::string& bytes) {
  // A monitor line is converted for every datagram: most hold no byte of
  // the table's range and convert as Latin-1, in one pass.
  const bool latin1 = std::none_of(bytes.begin(), bytes.end(), [](char c) {
    // char may be signed, and 0x80 would then compare as a negative number and miss the range.
    const auto b = static_cast<unsigned char>(c);
    return b >= kCp1252TableStart && b <= kCp1252TableEnd;
  });
  if (latin1) return QString::fromLatin1(bytes.data(), static_cast<qsizetype>(bytes.size()));
  QString text;
  text.reserve(static_cast<qsizetype>(bytes.size()));
  for (const char c : bytes) {
    const auto b = static_cast<unsigned char>(c);
    if (b >= kCp1252TableStart && b <= kCp1252TableEnd) {
      // Byte 0x93 is entry 19 of the table, U+201C. Bytes outside the range equal their code
      // point, such as 0xE7 for U+00E7.
      text.append(QChar(kCp1252High[b - kCp1252TableStart]));
    } else {
      text.append(QChar(static_cast<char16_t>(b)));
    }
  }
  return text;
}

QtStationView::QtStationView(Asker& asker, QObject* parent)
    : QObject(parent), asker_(asker), timer_(new QTimer(this)) {
  timer_->setSingleShot(true);
  timer_->setInterval(kRefreshIntervalMs);
  connect(timer_, &QTimer::timeout, this, &QtStationView::Refresh);
}

QtStationView::~QtStationView() = default;

// windows_ is used without pendingMutex_ here and in Refresh, so call this on the view's own
// thread. While a module has no window, Refresh discards its window and field changes.
void QtStationView::SetModuleWindow(int module, ModuleWindow* window) {
  if (module >= 0 && module < kModuleCount) windows_[module] = window;
}

void QtStationView::ShowNozzleField(int module, int pump, int nozzle, NozzleField field,
                                    uint64_t value) {
  if (!IsModule(module) || !IsPump(pump) || !IsNozzle(nozzle) || field < FieldValor ||
      field > FieldTot) {
    return;
  }
  // One number for pump, nozzle and field: pump 1, nozzle 3, field 2 gives (1 * 4 + 2) * 4 + 1 =
  // 25. Refresh reverses this, so both must change together.
  const int slot = (pump * kNozzlesPerPump + nozzle - 1) * 4 + field - 1;
  std::lock_guard guard(pendingMutex_);
  fieldValues_[module][slot] = value;
  // With 64 slots to a module the shift reaches 63, hence the 64-bit one.
  fieldsChanged_[module] |= uint64_t{1} << slot;
  ScheduleRefreshLocked();
}

void QtStationView::SyncModuleWindow(int module, const ModuleWindowState& state) {
  if (!IsModule(module)) return;
  std::lock_guard guard(pendingMutex_);
  // Replaces a state not yet shown; the window goes straight to the latest one.
  windowStates_[module] = state;
  windowsChanged_ |= 1u << module;
  ScheduleRefreshLocked();
}

void QtStationView::ModulePanelChanged(int module, const ModulePanelState& panel) {
  if (!IsModule(module)) return;
  std::lock_guard guard(pendingMutex_);
  panelStates_[module] = panel;
  panelsChanged_ |= 1u << module;
  ScheduleRefreshLocked();
}

void QtStationView::OperationModeChoiceChanged(int item) {
  std::lock_guard guard(pendingMutex_);
  modeChoice_ = item;
  modeChoiceChanged_ = true;
  ScheduleRefreshLocked();
}

void QtStationView::AddMonitorLine(const std::string& bytes) {
  std::lock_guard guard(pendingMutex_);
  pendingLines_.push_back(bytes);
  ScheduleRefreshLocked();
}

void QtStationView::ClearMonitor() {
  // A clear drops the lines still waiting, which the monitor no longer
  // holds, and is shown before any later line: the widget ends with exactly
  // the lines after the last clear, in order.
  std::lock_guard guard(pendingMutex_);
  pendingLines_.clear();
  clearPending_ = true;
  ScheduleRefreshLocked();
}

// Returns before the message is shown, even on the user-interface thread, so the texts are
// captured by value.
void QtStationView::ShowMessage(const std::string& title, const std::string& text,
                                MessageIcon icon) {
  // Shown after the changes recorded before it, as the operator saw them.
  QMetaObject::invokeMethod(
      this,
      [this, title, text, icon] {
        Refresh();
        asker_.ShowMessage(title, text, icon);
      },
      Qt::QueuedConnection);
}

bool QtStationView::RefreshPending() const {
  std::lock_guard guard(pendingMutex_);
  return scheduled_;
}

int QtStationView::RefreshCount() const {
  std::lock_guard guard(pendingMutex_);
  return refreshes_;
}

// The caller must hold pendingMutex_. scheduled_ stays true until Refresh takes the batch, so
// further changes join it without restarting the timer, and a steady stream cannot put the refresh
// off.
void QtStationView::ScheduleRefreshLocked() {
  if (scheduled_) return;
  scheduled_ = true;
  if (QThread::currentThread() == thread()) {
    if (!timer_->isActive()) timer_->start();
    return;
  }
  // The timer belongs to the user-interface thread: one queued call starts
  // it, unless a refresh has taken everything in the meantime.
  QMetaObject::invokeMethod(
      this,
      [this] {
        std::lock_guard guard(pendingMutex_);
        if (scheduled_ && !timer_->isActive()) timer_->start();
      },
      Qt::QueuedConnection);
}

void QtStationView::Refresh() {
  bool clear = false;
  bool modeChanged = false;
  int modeItem = -1;
  uint32_t windows = 0;
  uint32_t panels = 0;
  std::array<uint64_t, kModuleCount> fields{};
  bool anyField = false;
  {
    std::lock_guard guard(pendingMutex_);
    // The batch may already be gone: the refresh ahead of a message can come before the timer's,
    // and leaves it nothing to do.
    if (!scheduled_) return;
    // From here a new change schedules its own refresh. Coming from another thread, it starts the
    // timer by a queued call that runs after this refresh, so the stop below cannot cancel it.
    scheduled_ = false;
    ++refreshes_;
    clear = std::exchange(clearPending_, false);
    // Emptied first, so that the swap leaves pendingLines_ empty.
    shownLines_.clear();
    shownLines_.swap(pendingLines_);
    modeChanged = std::exchange(modeChoiceChanged_, false);
    modeItem = modeChoice_;
    windows = std::exchange(windowsChanged_, 0u);
    panels = std::exchange(panelsChanged_, 0u);
    for (int m = 0; m < kModuleCount; ++m) {
      // The swap avoids a copy and leaves an old state behind, which does no harm: a state is
      // overwritten whole before its bit is set again.
      if ((windows >> m) & 1u) std::swap(shownWindows_[m], windowStates_[m]);
      if ((panels >> m) & 1u) std::swap(shownPanels_[m], panelStates_[m]);
      fields[m] = std::exchange(fieldsChanged_[m], uint64_t{0});
      if (fields[m] == 0) continue;
      shownFieldValues_[m] = fieldValues_[m];
      anyField = true;
    }
  }
  // A change made by what follows starts the timer again.
  timer_->stop();

  for (int m = 0; m < kModuleCount; ++m) {
    if ((panels >> m) & 1u) emit PanelChanged(m, shownPanels_[m]);
  }
  if (modeChanged) emit ModeChoiceChanged(modeItem);

  // Looked up once per refresh, and only when there is a field to format.
  const char separator = anyField ? LocaleDecimalSeparator() : '.';
  for (int m = 0; m < kModuleCount; ++m) {
    if (((windows >> m) & 1u) && windows_[m] != nullptr) windows_[m]->ApplyState(shownWindows_[m]);
    if (fields[m] == 0 || windows_[m] == nullptr) continue;
    for (int slot = 0; slot < kFieldsPerModule; ++slot) {
      if (((fields[m] >> slot) & 1u) == 0) continue;
      // Slot 25 gives pump 25 / 16 = 1, nozzle 6 % 4 + 1 = 3 and field 1 + 1 = 2.
      const int pump = slot / (kNozzlesPerPump * 4);
      const int nozzle = slot / 4 % kNozzlesPerPump + 1;
      const auto field = static_cast<NozzleField>(slot % 4 + 1);
      const std::string text = FormatNozzleField(field, shownFieldValues_[m][slot], separator);
      windows_[m]->SetNozzleFieldText(pump, nozzle, field, QString::fromLatin1(text));
    }
  }

  if (clear) emit MonitorCleared();
  if (!shownLines_.empty()) {
    QStringList text;
    text.reserve(static_cast<qsizetype>(shownLines_.size()));
    // Converted here, outside the lock, so that threads adding lines do not wait for it; the whole
    // batch goes out in one signal.
    for (const std::string& line : shownLines_) text.append(FromWindows1252(line));
    shownLines_.clear();
    emit MonitorLinesAdded(text);
  }
}

}  // namespace vak
