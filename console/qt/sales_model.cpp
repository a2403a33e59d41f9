/*
 * Holds a table copy of the station's sales ledger and answers the view's questions from that copy
 * alone, without the station lock. A change reaches it in steps: the listener calls Wake, Wake
 * queues the start of the timer, and the timer leads to Refresh, which alternates between
 * CopyFromLedger under the lock and Apply outside it. Apply drops, updates and then appends, so
 * that records_, open_ and shown_ stay in ascending id order. That order is what lets a row be
 * found by subtraction or binary search. Apart from the listener and Wake, the model's state
 * belongs to the user-interface thread.
 */
#include "console/qt/sales_model.h"

#include <QBrush>
#include <QFont>
#include <QMetaObject>
#include <QPalette>
#include <QThread>
#include <algorithm>
#include <array>
#include <mutex>

#include "console/qt/qt_station_view.h"
#include "simulation/station.h"

namespace vak {

namespace {

// The length is passed along, so a zero byte inside the text does not end it.
QString Utf8(const std::string& text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

// The headers that need a word more than their title.
QString HeaderHint(int column) {
  // Columns without a hint give an empty string, which headerData turns into no tooltip at all.
  switch (column) {
    case SaleColumnNumber: return QStringLiteral("Número do registro, na ordem em que os bicos foram levantados");
    case SaleColumnPreset: return QStringLiteral("Volume predeterminado pelo mestre");
    case SaleColumnSequence: return QStringLiteral("Caractere de sequência do relatório de venda");
    case SaleColumnOffline: return QStringLiteral("Venda guardada pelo módulo off-line e lida depois");
    case SaleColumnSendings: return QStringLiteral("Vezes que o relatório de venda foi enviado ao mestre");
    case SaleColumnFirstFuel: return QStringLiteral("Primeiro combustível");
    case SaleColumnHungUp: return QStringLiteral("Bico recolocado");
    case SaleColumnReady: return QStringLiteral("Venda pronta para o mestre ler");
    case SaleColumnStored: return QStringLiteral("Venda guardada off-line");
    case SaleColumnRead: return QStringLiteral("Venda lida pelo mestre (a consulta que a levou)");
    case SaleColumnAcknowledged: return QStringLiteral("Leitura confirmada pelo mestre");
    default: return {};
  }
}

QString FullTime(const std::optional<LocalTime>& time) {
  // The style is fixed to the full stop and the full date, so tooltips show the day that the cells
  // leave out.
  return time ? Utf8(SaleTimeText(*time, {'.', true})) : QString();
}

// Gives one line per sending, with the fault after the time when there was one; a sale not yet
// sent gives an empty text.
QString SendingsText(const SaleRecord& r) {
  QStringList lines;
  for (const SaleSending& sending : r.Sent) {
    const QString at = FullTime(sending.At);
    lines << (sending.Fault.empty() ? at : QStringLiteral("%1 — falha: %2").arg(at, Utf8(sending.Fault)));
  }
  return lines.join('\n');
}

// The record with what its nozzle shows while the fill runs. Under the lock.
SaleRow RowOf(const Station& station, const SaleRecord& record) {
  SaleRow row{record};
  // The range tests come before the indexing below, where nozzle 1 sits at index 0. If a test
  // fails, Running stays false and the row relies on the record's own figures.
  if (record.End == FillEnd::Open && record.FirstFuelAt && !record.SaleReadyAt && IsModule(record.Module) &&
      IsPump(record.Pump) && record.Nozzle >= 1 && record.Nozzle <= kNozzlesPerPump) {
    const NozzleRecord& nozzle = station.Modules[record.Module].Pumps[record.Pump].Nozzles[record.Nozzle - 1];
    row.Running = true;
    row.RunningVolumeMl = nozzle.Volume;
    row.RunningAmount = nozzle.Amount;
  }
  return row;
}

}  // namespace

// The station listener: notes that the ledger may have changed. A record
// changes when its pump does (the lift, the authorisation, the fuel, the
// hang-up, the sale ready and taken) or when it closes; a stored sale taken
// from the module's ring shows only in the ring's count.
class SalesModel::Collector : public NullStationView {
 public:
  explicit Collector(SalesModel& model) : model_(model) {}
  void PumpChanged(int, int, const PumpRecord&) override { model_.Wake(); }
  void ModuleChanged(int module, const ModuleRecord& record) override {
    // Modules report many kinds of change, but only a new unread count matters here: 3 to 2 wakes
    // the model, while a report that still says 2 returns. Counts start at zero, so the first
    // report of a non-zero count also wakes it.
    if (!IsModule(module) || record.OfflineUnread == unread_[module]) return;
    unread_[module] = record.OfflineUnread;
    model_.Wake();
  }
  void SaleRecordClosed(const SaleRecord&) override { model_.Wake(); }

 private:
  SalesModel& model_;
  std::array<int32_t, kModuleCount> unread_{};  // under the station lock
};

SalesModel::SalesModel(Station& station, QObject* parent)
    : QAbstractTableModel(parent), station_(station), collector_(std::make_unique<Collector>(*this)) {
  // False selects times of day for the cells; the tooltips carry the full times.
  style_ = {LocaleDecimalSeparator(), false};
  timer_.setSingleShot(true);
  timer_.setInterval(kRefreshIntervalMs);
  connect(&timer_, &QTimer::timeout, this, &SalesModel::RefreshIfActive);
  // Listening starts before the first copy. In the opposite order, a change falling between the
  // two would be missed until some later change woke the model.
  station_.AddListener(collector_.get());
  Refresh();
}

SalesModel::~SalesModel() {
  // After this nothing more is told: the station tells its listeners under its lock.
  station_.RemoveListener(collector_.get());
  // Threads already finished and deleted have a null pointer here; for the others the destructor
  // blocks until their file is done.
  for (const QPointer<QThread>& thread : exports_) {
    if (thread) thread->wait();
  }
}

// Runs on the station's threads while they hold its lock, so it only flips a flag and posts a
// call, and leaves the copying to the user-interface thread.
void SalesModel::Wake() {
  // Once per refresh: the first change starts the timer on the user-interface thread.
  if (wakeQueued_.exchange(true)) return;
  // A QTimer must be started on its own thread, hence the queued call. A direct Refresh can clear
  // the flag while one such call is still queued, so two may arrive; the second finds the timer
  // active and does not push the refresh back.
  QMetaObject::invokeMethod(
      this, [this] { if (!timer_.isActive()) timer_.start(); }, Qt::QueuedConnection);
}

void SalesModel::SetActive(bool active) {
  if (active == active_) return;
  active_ = active;
  if (active_) Refresh();
}

// Copies one batch under the lock and changes nothing in the model. With nextId_ at 1 and ledger
// ids 1 to 2500, three calls return 1000, 1000 and 500 records, and More is false after the third.
SalesModel::Copy SalesModel::CopyFromLedger(bool withOpen) const {
  Copy copy;
  copy.WithOpen = withOpen;
  std::lock_guard guard(station_.Lock());
  const SalesLedger& ledger = station_.Ledger;
  const std::deque<SaleRecord>& records = ledger.Records();
  const uint64_t lastId = records.empty() ? 0 : records.back().Id;
  // For an empty ledger, nextId_ stands in as the first id, so DropBefore discards whatever the
  // model still holds.
  copy.FirstId = records.empty() ? nextId_ : records.front().Id;
  copy.Dropped = ledger.Dropped();
  if (withOpen) {
    copy.Updated.reserve(open_.size());
    for (const uint64_t id : open_) {
      if (const SaleRecord* record = ledger.Find(id)) copy.Updated.push_back(RowOf(station_, *record));
    }
  }
  // The records after the last held; a batch copied earlier in the same
  // refresh is already held, as nextId_ says.
  uint64_t id = std::max(nextId_, copy.FirstId);
  // The upper bound was read under this same hold; records added between two holds are seen by the
  // next call.
  for (; id <= lastId && copy.Added.size() < kCopiesPerHold; ++id) {
    if (const SaleRecord* record = ledger.Find(id)) copy.Added.push_back(RowOf(station_, *record));
  }
  copy.More = id <= lastId;
  return copy;
}

void SalesModel::RefreshIfActive() {
  // Inactive, the wake stays queued: further changes cost the station's
  // threads nothing, and going active refreshes.
  if (active_) Refresh();
}

void SalesModel::Refresh() {
  // A change told from here on wakes the next refresh.
  wakeQueued_ = false;
  // A refresh called directly makes a pending timeout redundant.
  timer_.stop();
  bool changed = false;
  bool withOpen = true;
  for (;;) {
    Copy copy = CopyFromLedger(withOpen);
    // Open records are copied in the first pass only. Those that later passes bring in arrive with
    // their present state, and a change after that wakes another refresh.
    withOpen = false;
    changed = Apply(copy) || changed;
    if (!copy.More) break;
  }
  if (changed) emit Refreshed();
}

bool SalesModel::Apply(Copy& copy) {
  const size_t before = records_.size();
  const uint64_t droppedBefore = dropped_;
  // Read before Update rebuilds the list, so a record that closes in this very pass still counts
  // as a change. Open records count without comparing their figures.
  const bool anyOpen = !open_.empty();
  dropped_ = copy.Dropped;
  DropBefore(copy.FirstId);
  // Update must come before Add, because it empties open_ and refills it from the old open records
  // only; run afterwards, it would lose the open ids that Add appended.
  if (copy.WithOpen) Update(copy.Updated);
  Add(copy.Added);
  return records_.size() != before || dropped_ != droppedBefore || anyOpen || !copy.Added.empty();
}

void SalesModel::DropBefore(uint64_t firstId) {
  if (records_.empty()) {
    // Skips ids the ledger dropped before the model could copy them.
    nextId_ = std::max(nextId_, firstId);
    return;
  }
  const uint64_t heldFirst = records_.front().Record.Id;
  if (firstId <= heldFirst) return;
  // Holding 5 to 10 with a first id of 8 removes three records. The limit covers a ledger that has
  // moved past everything held; nextId_ then jumps to its first id and the ids stay contiguous.
  const auto gone = static_cast<size_t>(std::min<uint64_t>(firstId - heldFirst, records_.size()));
  records_.erase(records_.begin(), records_.begin() + static_cast<std::ptrdiff_t>(gone));
  std::erase_if(open_, [firstId](uint64_t id) { return id < firstId; });
  nextId_ = std::max(nextId_, firstId);
  // The rows of dropped records, in one removal from the top.
  const auto shownGone =
      static_cast<int>(std::lower_bound(shown_.begin(), shown_.end(), firstId) - shown_.begin());
  if (shownGone > 0) {
    beginRemoveRows({}, 0, shownGone - 1);
    shown_.erase(shown_.begin(), shown_.begin() + shownGone);
    endRemoveRows();
  }
}

void SalesModel::Update(std::vector<SaleRow>& updated) {
  open_.clear();
  for (SaleRow& row : updated) {
    const uint64_t id = row.Record.Id;
    if (Held(id) == nullptr) continue;
    // A record that has closed is stored one last time below but not listed again, which ends its
    // copying.
    if (row.Record.End == FillEnd::Open) open_.push_back(id);
    records_[id - records_.front().Record.Id] = std::move(row);
    // A record hidden by the filter is updated as well, but has no row to announce.
    if (const int shown = ShownRowOf(id); shown >= 0) {
      emit dataChanged(index(shown, 0), index(shown, kSaleColumnCount - 1));
    }
  }
}

void SalesModel::Add(std::vector<SaleRow>& added) {
  std::vector<uint64_t> accepted;
  for (SaleRow& row : added) {
    const uint64_t id = row.Record.Id;
    if (row.Record.End == FillEnd::Open) open_.push_back(id);
    if (Accepts(row.Record)) accepted.push_back(id);
    // Records are stored before their rows are announced, so RowAt can resolve the new ids as soon
    // as a view asks for them.
    records_.push_back(std::move(row));
    nextId_ = id + 1;
  }
  // With nothing accepted, the last row would precede the first, a range beginInsertRows does not
  // allow.
  if (accepted.empty()) return;
  const int first = static_cast<int>(shown_.size());
  beginInsertRows({}, first, first + static_cast<int>(accepted.size()) - 1);
  shown_.insert(shown_.end(), accepted.begin(), accepted.end());
  endInsertRows();
}

// Tested only when a record is added or the filter is set; Update leaves a record's place in
// shown_ alone.
bool SalesModel::Accepts(const SaleRecord& record) const {
  return (filter_.Module == kAny || record.Module == filter_.Module) &&
         (filter_.Pump == kAny || record.Pump == filter_.Pump);
}

const SaleRow* SalesModel::Held(uint64_t id) const {
  // This test also keeps the unsigned subtraction below from wrapping round.
  if (records_.empty() || id < records_.front().Record.Id) return nullptr;
  const uint64_t at = id - records_.front().Record.Id;
  return at < records_.size() ? &records_[at] : nullptr;
}

int SalesModel::ShownRowOf(uint64_t id) const {
  const auto it = std::lower_bound(shown_.begin(), shown_.end(), id);
  return it != shown_.end() && *it == id ? static_cast<int>(it - shown_.begin()) : -1;
}

// Rebuilds the shown ids from the records held, without touching the ledger; following records_
// keeps them ascending for the binary searches.
void SalesModel::SetFilter(const Filter& filter) {
  beginResetModel();
  filter_ = filter;
  shown_.clear();
  for (const SaleRow& row : records_) {
    if (Accepts(row.Record)) shown_.push_back(row.Record.Id);
  }
  endResetModel();
}

size_t SalesModel::OpenShownCount() const {
  return static_cast<size_t>(std::count_if(open_.begin(), open_.end(), [this](uint64_t id) {
    const SaleRow* row = Held(id);
    return row != nullptr && Accepts(row->Record);
  }));
}

// The row must lie within rowCount(). Each shown id is also held, since DropBefore removes from
// both lists.
const SaleRow& SalesModel::RowAt(int row) const { return *Held(shown_[static_cast<size_t>(row)]); }

std::vector<SaleRow> SalesModel::ShownRows() const {
  std::vector<SaleRow> rows;
  rows.reserve(shown_.size());
  for (const uint64_t id : shown_) rows.push_back(*Held(id));
  return rows;
}

// The thread owns its rows and does not touch the model, so refreshes may go on while it writes.
// The shared error text is written before the thread finishes and read by done afterwards.
void SalesModel::Export(std::vector<SaleRow> rows, const QString& path, QObject* context,
                        std::function<void(const QString& error)> done) {
  auto error = std::make_shared<QString>();
  QThread* thread = QThread::create([rows = std::move(rows), file = path.toStdString(), error] {
    std::string reason;
    // An empty error means success to the caller, so a failure that gives no reason reports the
    // path instead.
    if (!WriteSalesCsv(file, rows, &reason)) *error = QString::fromStdString(reason.empty() ? file : reason);
  });
  connect(thread, &QThread::finished, thread, &QObject::deleteLater);
  if (done) {
    connect(thread, &QThread::finished, context != nullptr ? context : this,
            [error, done = std::move(done)] { done(*error); });
  }
  std::erase_if(exports_, [](const QPointer<QThread>& t) { return t.isNull(); });
  exports_.emplace_back(thread);
  thread->start();
}

int SalesModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(shown_.size());
}

int SalesModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : kSaleColumnCount; }

QVariant SalesModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= rowCount() || index.column() >= kSaleColumnCount) return {};
  const SaleRow& row = RowAt(index.row());
  const int column = index.column();
  const bool running = row.Running && (column == SaleColumnVolume || column == SaleColumnAmount);
  switch (role) {
    case Qt::DisplayRole: return Utf8(SaleCellText(row, column, style_));
    case Qt::TextAlignmentRole:
      // Figure columns are tested first because the record number also lies before the nozzle
      // column, yet is aligned right.
      return int(IsSaleFigureColumn(column) ? Qt::AlignRight | Qt::AlignVCenter
                 : column <= SaleColumnNozzle || column == SaleColumnSequence || column == SaleColumnOffline
                     ? Qt::AlignCenter
                     : Qt::AlignLeft | Qt::AlignVCenter);
    case Qt::FontRole:
      // Figures of a fill still running: what the nozzle shows, not yet the sale's.
      if (running) {
        QFont font;
        font.setItalic(true);
        return font;
      }
      return {};
    case Qt::ForegroundRole:
      if (running) return QBrush(QPalette().color(QPalette::PlaceholderText));
      return {};
    case Qt::ToolTipRole: {
      const SaleRecord& r = row.Record;
      if (running) return QStringLiteral("Abastecimento em andamento: o que o bico mostra agora");
      if (column == SaleColumnSendings) return SendingsText(r);
      if (IsSaleTimeColumn(column)) {
        // Must follow the order of the time columns, as it is indexed by distance from
        // SaleColumnLifted: SaleColumnReady is four further on and picks SaleReadyAt.
        const std::optional<LocalTime> times[] = {r.LiftedAt, r.AuthorisedAt, r.FirstFuelAt, r.HungUpAt,
                                                  r.SaleReadyAt, r.StoredAt, r.ReadAt, r.AcknowledgedAt};
        return FullTime(times[column - SaleColumnLifted]);
      }
      if (column == SaleColumnState && r.ClosedAt) return QStringLiteral("Encerrado em %1").arg(FullTime(r.ClosedAt));
      return {};
    }
    default: return {};
  }
}

QVariant SalesModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation == Qt::Horizontal && section >= 0 && section < kSaleColumnCount) {
    if (role == Qt::DisplayRole) return QString::fromUtf8(SaleColumnTitle(section));
    if (role == Qt::ToolTipRole) {
      const QString hint = HeaderHint(section);
      return hint.isEmpty() ? QVariant() : QVariant(hint);
    }
  }
  return QAbstractTableModel::headerData(section, orientation, role);
}

}  // namespace vak
