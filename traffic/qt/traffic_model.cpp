/*
 * Frames come in on the station's threads and wait in a locked list until Flush, on the model's
 * own thread, moves them into the ring. Flush gives them running numbers, pairs replies with
 * requests and tells the views which rows left, came or changed. The rows shown are a sorted list
 * of those numbers, so a view's row goes through two lookups: row to number, then number to ring
 * slot. Apart from the pending list and its wake flag, the state has no lock, so the other methods
 * belong on the model's thread.
 */
#include "traffic/qt/traffic_model.h"

#include <QBrush>
#include <QColor>
#include <QFontDatabase>
#include <QMetaObject>
#include <QThread>
#include <algorithm>
#include <cstdio>

#include "simulation/station.h"
#include "traffic/capture.h"

namespace vak {

namespace {

// The titles stand in the order of the Column enum. The assertion below checks their count but not
// their order, so a column moved in the enum must be moved here too.
const char* const kColumnTitles[] = {"Hora",  "Sentido", "VAK",     "Comando/Resposta", "Bomba",
                                     "Bico",  "Valores", "Tempo de resposta", "Bytes"};
static_assert(std::size(kColumnTitles) == TrafficModel::kColumnCount);

QString Utf8(const std::string& text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

std::string AddressText(uint32_t address, uint16_t port) {
  char text[32];
  std::snprintf(text, sizeof text, "%u.%u.%u.%u:%u", address >> 24, (address >> 16) & 0xFF, (address >> 8) & 0xFF,
                address & 0xFF, port);
  return text;
}

}  // namespace

// The station listener: only hands frames on.
class TrafficModel::Collector : public NullStationView {
 public:
  explicit Collector(TrafficModel& model) : model_(model) {}
  void TrafficFrame(const TrafficEntry& entry) override { model_.Arrived(entry); }

 private:
  TrafficModel& model_;
};

TrafficModel::TrafficModel(Station* station, size_t capacity, QObject* parent)
    : QAbstractTableModel(parent),
      station_(station),
      collector_(std::make_unique<Collector>(*this)),
      capacity_(std::max<size_t>(capacity, 1)),
      fixedFont_(QFontDatabase::systemFont(QFontDatabase::FixedFont)) {
  batchTimer_.setSingleShot(true);
  batchTimer_.setInterval(kBatchIntervalMs);
  connect(&batchTimer_, &QTimer::timeout, this, &TrafficModel::Flush);
  // Comes last because a frame may arrive from another thread as soon as the listener is added,
  // and by then the timer must be set up and connected.
  if (station_ != nullptr) station_->AddListener(collector_.get());
}

TrafficModel::~TrafficModel() {
  // After this no frame can come: the station tells its listeners under its lock.
  if (station_ != nullptr) station_->RemoveListener(collector_.get());
  // Entries whose thread object is already deleted read as null and are skipped.
  for (const QPointer<QThread>& thread : exports_) {
    if (thread) thread->wait();
  }
}

StationView& TrafficModel::Listener() { return *collector_; }

// Runs while the station holds its lock, so it does no more than copy the frame; decoding and
// pairing are left to Flush.
void TrafficModel::Arrived(const TrafficEntry& entry) {
  bool wake = false;
  {
    std::lock_guard guard(pendingMutex_);
    pending_.push_back(entry);
    // The user-interface thread is held up: the oldest frames could never be kept anyway.
    if (pending_.size() > capacity_) pending_.pop_front();
    // The flag stays set until Flush takes the list, so further frames of the same batch post no
    // event.
    wake = !wakeQueued_;
    wakeQueued_ = true;
  }
  // Once per batch: the first frame starts the timer on the user-interface thread.
  if (wake) {
    // A QTimer must be started from the thread it lives in, hence the queued call. The isActive
    // test matters when Flush was called directly: two start events can then be waiting, and the
    // second must not push back the deadline set by the first.
    QMetaObject::invokeMethod(
        this, [this] { if (!batchTimer_.isActive()) batchTimer_.start(); }, Qt::QueuedConnection);
  }
}

// Turns a name into its index in names_, adding it when new. The id offered is the current size,
// so ids run 0, 1, 2 and stay valid because names are not removed.
uint16_t TrafficModel::NameId(const std::string& name) {
  const auto [it, added] = nameIds_.try_emplace(name, static_cast<uint16_t>(names_.size()));
  if (added) {
    // The next id would equal kNoName here, so the entry just made is taken out again and the name
    // stays without an id.
    if (names_.size() >= kNoName) {  // never in practice: the decoder's names are few
      nameIds_.erase(it);
      return kNoName;
    }
    names_.push_back(Utf8(name));
  }
  return it->second;
}

void TrafficModel::Flush() {
  std::deque<TrafficEntry> batch;
  {
    // The swap keeps the lock short, so the station does not wait while frames are decoded. The
    // flag is cleared under the same lock: otherwise a frame appended between the two steps would
    // post no wake and stay pending until a later one.
    std::lock_guard guard(pendingMutex_);
    batch.swap(pending_);
    wakeQueued_ = false;
  }
  batchTimer_.stop();
  if (batch.empty()) return;

  const uint64_t batchFirst = nextNumber_;
  const uint64_t end = nextNumber_ + batch.size();
  // First number that still fits once the batch is in. With capacity 5, next number 4 and a batch
  // of 3, end is 7 and frames 2 to 6 are kept. The comparison keeps the unsigned subtraction from
  // wrapping while the ring is not yet full.
  const uint64_t keptFirst = std::max(firstNumber_, end > capacity_ ? end - capacity_ : 0);

  // The oldest frames leave the ring first, their rows in one removal.
  if (keptFirst > firstNumber_) {
    // shown_ is in rising order, so the position found is the count of shown rows to drop: {0, 1,
    // 3, 6} with keptFirst 2 drops two. This must happen before the loop below, which overwrites
    // the slots of those frames.
    const auto dropped = static_cast<size_t>(
        std::lower_bound(shown_.begin(), shown_.end(), keptFirst) - shown_.begin());
    if (dropped > 0) {
      beginRemoveRows({}, 0, static_cast<int>(dropped) - 1);
      shown_.erase(shown_.begin(), shown_.begin() + static_cast<std::ptrdiff_t>(dropped));
      endRemoveRows();
    }
    firstNumber_ = std::min(keptFirst, nextNumber_);
    // UINT64_MAX marks the decoded frame as empty.
    if (decodedNumber_ < keptFirst) decodedNumber_ = UINT64_MAX;
  }

  const size_t namesBefore = names_.size();
  std::vector<uint64_t> added;
  int changedFirst = -1, changedLast = -1;  // earlier rows whose reply came now
  for (size_t k = 0; k < batch.size(); ++k) {
    const uint64_t number = batchFirst + k;
    // Comes before the entry is moved into its row, since the pairer reads its module, direction
    // and time.
    const std::optional<ReplyMatch> match = pairer_.Add(number, batch[k]);
    if (number < keptFirst) continue;  // a batch larger than the ring: only its end is kept

    const DecodedFrame frame = DecodeDatagram(batch[k].Bytes);
    const size_t slot = number % capacity_;
    // The ring grows with the frames instead of being allocated at full capacity. The resize may
    // move the rows, so references into the ring are taken after it. With capacity 5, frame 7
    // takes slot 2, which held frame 2.
    if (slot >= ring_.size()) ring_.resize(slot + 1);
    Row& row = ring_[slot];
    row.Entry = std::move(batch[k]);
    // The slot may still hold an older frame's values, so the fields are set anew even when there
    // is nothing to say.
    row.ReplyMicroseconds = -1;
    row.Name = NameId(PrintableText(frame.Name));
    row.RequestName = kNoName;
    row.Pump = static_cast<int16_t>(std::clamp(frame.Pump, -1, 255));
    row.Nozzle = static_cast<int16_t>(std::clamp(frame.Nozzle, -1, 255));
    row.Faulty = frame.Kind == FrameKind::ChecksumError || frame.Kind == FrameKind::Unknown ||
                 (frame.HasLrc && !frame.LrcOk);
    if (match) {
      row.ReplyMicroseconds = match->Microseconds;
      // An older request's slot already belongs, or is about to belong, to another frame, so it
      // must not be written. The reply keeps its time all the same, but gets no request name.
      if (match->Request >= keptFirst) {
        Row& request = RowOf(match->Request);
        request.ReplyMicroseconds = match->Microseconds;
        row.RequestName = request.Name;
        // A request of this same batch has no row yet and will be inserted with its time in place.
        // An earlier one may be on screen, so its row is noted if the filter shows it.
        if (match->Request < batchFirst) {
          const auto at = std::lower_bound(shown_.begin(), shown_.end(), match->Request);
          if (at != shown_.end() && *at == match->Request) {
            const int shownRow = static_cast<int>(at - shown_.begin());
            changedFirst = changedFirst < 0 ? shownRow : std::min(changedFirst, shownRow);
            changedLast = std::max(changedLast, shownRow);
          }
        }
      }
    }
    // Must follow the pairing, because the name filter also looks at RequestName.
    if (Accepts(row)) added.push_back(number);
  }
  // The range is brought up to date before the insertion is announced, so a slot called by that
  // signal sees the ring as it now stands.
  nextNumber_ = end;
  firstNumber_ = keptFirst;

  // The new rows in one insertion.
  if (!added.empty()) {
    const int first = static_cast<int>(shown_.size());
    beginInsertRows({}, first, first + static_cast<int>(added.size()) - 1);
    shown_.insert(shown_.end(), added.begin(), added.end());
    endInsertRows();
  }
  // One signal spans the lowest to the highest changed row: changes in rows 4 and 9 announce 4 to
  // 9. The row numbers are still right because the insertion was at the end.
  if (changedFirst >= 0) {
    emit dataChanged(index(changedFirst, ColumnReplyTime), index(changedLast, ColumnReplyTime));
  }
  if (names_.size() != namesBefore) emit NamesChanged();
}

bool TrafficModel::Accepts(const Row& row) const {
  const TrafficEntry& e = row.Entry;
  // kNoModule is -1, so it is handled here and passes the next test, as kAnyModule does.
  if (filter_.Module == kNoModule && IsModule(e.Module)) return false;
  if (filter_.Module >= 0 && e.Module != filter_.Module) return false;
  if (filter_.Way == Direction::Received && !e.Received) return false;
  if (filter_.Way == Direction::Sent && e.Received) return false;
  if (filter_.Name >= 0) {
    const auto name = static_cast<uint16_t>(filter_.Name);
    if (row.Name != name && row.RequestName != name) return false;
  }
  return true;
}

void TrafficModel::SetFilter(const Filter& filter) {
  beginResetModel();
  filter_ = filter;
  shown_.clear();
  // Going through the ring by number keeps shown_ sorted, which the binary searches in Flush rely
  // on. Frames still pending are tested against the new filter when they are flushed.
  for (uint64_t number = firstNumber_; number < nextNumber_; ++number) {
    if (Accepts(RowOf(number))) shown_.push_back(number);
  }
  endResetModel();
}

// The row must be within rowCount(). The reference points into the ring, so a later Flush may
// overwrite or move what it refers to.
const TrafficEntry& TrafficModel::EntryAt(int row) const { return ShownRow(row).Entry; }

int64_t TrafficModel::ReplyMicrosecondsAt(int row) const { return ShownRow(row).ReplyMicroseconds; }

// The reference holds the frame asked for until another number is decoded; DecodedAt returns a
// copy for that reason.
const DecodedFrame& TrafficModel::Decoded(uint64_t number) const {
  if (number != decodedNumber_) {
    decoded_ = DecodeDatagram(RowOf(number).Entry.Bytes);
    decodedNumber_ = number;
  }
  return decoded_;
}

DecodedFrame TrafficModel::DecodedAt(int row) const { return Decoded(shown_[static_cast<size_t>(row)]); }

TrafficSnapshot TrafficModel::SnapshotAll() const {
  TrafficSnapshot snapshot;
  snapshot.Entries.reserve(FrameCount());
  snapshot.ReplyMicroseconds.reserve(FrameCount());
  for (uint64_t number = firstNumber_; number < nextNumber_; ++number) {
    snapshot.Entries.push_back(RowOf(number).Entry);
    snapshot.ReplyMicroseconds.push_back(RowOf(number).ReplyMicroseconds);
  }
  return snapshot;
}

TrafficSnapshot TrafficModel::SnapshotRows(std::span<const int> rows) const {
  TrafficSnapshot snapshot;
  for (const int row : rows) {
    // Rows outside the table are skipped, so the snapshot can be shorter than the list given. The
    // order of the list is kept.
    if (row < 0 || row >= rowCount()) continue;
    snapshot.Entries.push_back(ShownRow(row).Entry);
    snapshot.ReplyMicroseconds.push_back(ShownRow(row).ReplyMicroseconds);
  }
  return snapshot;
}

void TrafficModel::Export(TrafficSnapshot snapshot, const QString& path, TrafficExportFormat format,
                          QObject* context, std::function<void(const QString& error)> done) {
  // Shared by the writing thread and the callback. The callback runs after the thread has
  // finished, so the two do not touch the string at once.
  auto error = std::make_shared<QString>();
  QThread* thread = QThread::create(
      [snapshot = std::move(snapshot), file = path.toStdString(), format, error] {
        std::string reason;
        const bool written = format == TrafficExportFormat::Pcap
                                 ? WriteTrafficPcap(file, snapshot.Entries, &reason)
                                 : WriteTrafficCsv(file, snapshot.Entries, snapshot.ReplyMicroseconds, &reason);
        // An empty string means success to the callback, so a failure without a reason reports the
        // file's path instead.
        if (!written) *error = QString::fromStdString(reason.empty() ? file : reason);
      });
  connect(thread, &QThread::finished, thread, &QObject::deleteLater);
  if (done) {
    // The receiver decides the thread `done` runs on, and its destruction drops the connection.
    // The connections are made before start(), so a quick export cannot finish unheard.
    connect(thread, &QThread::finished, context != nullptr ? context : this,
            [error, done = std::move(done)] { done(*error); });
  }
  std::erase_if(exports_, [](const QPointer<QThread>& t) { return t.isNull(); });
  exports_.emplace_back(thread);
  thread->start();
}

int TrafficModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(shown_.size());
}

int TrafficModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : kColumnCount; }

QVariant TrafficModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= rowCount() || index.column() >= kColumnCount) return {};
  const uint64_t number = shown_[static_cast<size_t>(index.row())];
  const Row& row = RowOf(number);
  const TrafficEntry& e = row.Entry;
  switch (role) {
    case Qt::DisplayRole:
      switch (index.column()) {
        case ColumnTime: return QString::fromLatin1(FormatTrafficClock(e.Time));
        case ColumnDirection: return QString::fromUtf8(DirectionText(e.Received));
        // Modules count from 0 in the entry but from 1 on screen: module 0 shows as 1.
        case ColumnModule: return IsModule(e.Module) ? QVariant(e.Module + 1) : QVariant(QStringLiteral("—"));
        case ColumnName: return row.Name == kNoName ? QString() : names_[row.Name];
        case ColumnPump:
          if (row.Pump < 0) return {};
          return row.Pump == 0 ? QVariant(QStringLiteral("todas")) : QVariant(row.Pump);
        case ColumnNozzle: return row.Nozzle < 0 ? QVariant() : QVariant(row.Nozzle);
        // The text may carry raw datagram bytes, so it is made printable before it becomes a
        // QString.
        case ColumnValues: return Utf8(PrintableText(Decoded(number).Summary()));
        case ColumnReplyTime:
          return row.ReplyMicroseconds < 0 ? QString()
                                           : QString::number(row.ReplyMicroseconds) + QStringLiteral(" µs");
        case ColumnBytes: return QString::fromLatin1(HexBytes(e.Bytes));
        default: return {};
      }
    case Qt::ToolTipRole:
      switch (index.column()) {
        case ColumnTime: return QString::fromLatin1(FormatTrafficTime(e.Time));
        case ColumnDirection: {
          const CapturedPacket packet = PacketOf(e);
          return Utf8(AddressText(packet.Source.Address, packet.Source.Port) + " → " +
                      AddressText(packet.Destination.Address, packet.Destination.Port));
        }
        case ColumnValues: return Utf8(PrintableText(Decoded(number).Summary()));
        case ColumnBytes: return QString::fromLatin1(HexBytes(e.Bytes));
        default: return {};
      }
    case Qt::TextAlignmentRole:
      switch (index.column()) {
        case ColumnModule:
        case ColumnPump:
        case ColumnNozzle: return int(Qt::AlignCenter);
        case ColumnReplyTime: return int(Qt::AlignRight | Qt::AlignVCenter);
        default: return int(Qt::AlignLeft | Qt::AlignVCenter);
      }
    case Qt::FontRole:
      if (index.column() == ColumnTime || index.column() == ColumnBytes) return fixedFont_;
      return {};
    case Qt::ForegroundRole:
      if (row.Faulty) return QBrush(QColor(0xB0, 0x00, 0x00));
      return {};
    default: return {};
  }
}

QVariant TrafficModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation == Qt::Horizontal && role == Qt::DisplayRole && section >= 0 && section < kColumnCount) {
    return QString::fromUtf8(kColumnTitles[section]);
  }
  // Row headers and other roles get Qt's defaults.
  return QAbstractTableModel::headerData(section, orientation, role);
}

}  // namespace vak
