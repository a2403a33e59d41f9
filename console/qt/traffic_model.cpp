/*
 * Turns the frames a station tells into table rows. Arrived queues each frame under pendingMutex_,
 * and Flush takes the queue on the user-interface thread, where Append puts the frames into the
 * ring and Publish brings the visible rows up to date. Frames are known by a growing number: rows_
 * runs parallel to the ring's slots, while shown_ holds just the numbers the filter accepts. A
 * number in shown_ can outlive its frame while publishing is paused, so readers check InRing
 * before they touch RowOf. Words are decoded on demand through Learnt and WordsOf, also from const
 * methods, which is why those caches are mutable.
 */
#include "console/qt/traffic_model.h"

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

// In the order of the Column enum, which indexes it; the assertion below checks the number of
// titles, not their order.
const char* const kColumnTitles[] = {"Hora",  "Sentido", "VAK",     "Comando/Resposta", "Bomba",
                                     "Bico",  "Valores", "Tempo de resposta", "Bytes"};
static_assert(std::size(kColumnTitles) == TrafficModel::kColumnCount);

// The size is passed along, so a zero byte inside the text does not end it.
QString Utf8(const std::string& text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

// Prints the highest byte first. The longest text is 21 characters (four times three digits, three
// dots, a colon and five digits), so 32 bytes hold it with its end.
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
      ring_(capacity),
      fixedFont_(QFontDatabase::systemFont(QFontDatabase::FixedFont)) {
  // One shot for each batch: the timer rests until the next frame after a Flush asks for it again.
  batchTimer_.setSingleShot(true);
  batchTimer_.setInterval(kQuietBatchIntervalMs);
  connect(&batchTimer_, &QTimer::timeout, this, &TrafficModel::Flush);
  // Last, because frames may arrive from another thread as soon as the listener is added, and
  // Arrived uses the mutex, the queue and the ring's capacity.
  if (station_ != nullptr) station_->AddListener(collector_.get());
}

TrafficModel::~TrafficModel() {
  // After this no frame can come: the station tells its listeners under its lock.
  if (station_ != nullptr) station_->RemoveListener(collector_.get());
  // A pointer is null once its finished thread has been deleted. The others may still be writing a
  // file, so the destructor blocks until they end.
  for (const QPointer<QThread>& thread : exports_) {
    if (thread) thread->wait();
  }
}

StationView& TrafficModel::Listener() { return *collector_; }

void TrafficModel::Arrived(const TrafficEntry& entry) {
  bool wake = false;
  {
    std::lock_guard guard(pendingMutex_);
    pending_.push_back(entry);
    // The user-interface thread is held up: the oldest frames could never be kept anyway.
    if (pending_.size() > ring_.Capacity()) pending_.pop_front();
    // Of three frames in a row the first finds the flag clear and wakes the other thread; the next
    // two are only queued. Flush clears the flag again.
    wake = !wakeQueued_;
    wakeQueued_ = true;
  }
  // Once per batch: the first frame starts the timer on the user-interface thread.
  if (wake) {
    // A QTimer may be started only from its own thread, hence the queued call. A Flush made
    // directly can leave an earlier wake still queued, so two may run in turn; the second finds
    // the timer active and does not push the batch back.
    QMetaObject::invokeMethod(
        this, [this] { if (!batchTimer_.isActive()) batchTimer_.start(); }, Qt::QueuedConnection);
  }
}

void TrafficModel::Flush() {
  std::deque<TrafficEntry> batch;
  {
    std::lock_guard guard(pendingMutex_);
    // Swapping keeps the lock short, as the station's thread may be waiting for it. The flag is
    // cleared under the same lock, so a frame that comes after the swap is sure to queue a new
    // wake.
    batch.swap(pending_);
    wakeQueued_ = false;
  }
  // A direct call makes the running timer needless. The wake of a frame that came after the swap
  // is queued to this thread, so it runs after this stop and is not lost.
  batchTimer_.stop();
  if (!batch.empty()) Append(batch);
  // Runs even with an empty batch: after a pause the ring may hold frames that have no rows yet.
  if (watch_ != Watch::Paused) Publish();
}

// Entering Paused only changes the interval. Leaving it publishes the rows missed meanwhile,
// through Flush when going Live and directly otherwise.
void TrafficModel::SetWatch(Watch watch) {
  if (watch == watch_) return;
  watch_ = watch;
  // A running timer starts over with the new interval.
  batchTimer_.setInterval(watch_ == Watch::Live ? kBatchIntervalMs : kQuietBatchIntervalMs);
  if (watch_ == Watch::Live) {
    Flush();
  } else if (watch_ != Watch::Paused) {
    Publish();
  }
}

void TrafficModel::Append(std::deque<TrafficEntry>& batch) {
  // Reserved at once (pages are only touched as the ring fills), so that
  // growing never moves the rows.
  if (rows_.capacity() < ring_.Capacity()) rows_.reserve(ring_.Capacity());
  const uint64_t batchFirst = ring_.NextSeq();
  // With a capacity of 100, a next number of 950 and a batch of 30, end is 980, and the frames
  // kept start at 880 rather than at the present oldest, 850.
  const uint64_t end = batchFirst + batch.size();
  // The frames the ring holds after the batch.
  const uint64_t keptFirst = std::max(ring_.OldestSeq(), end > ring_.Capacity() ? end - ring_.Capacity() : 0);
  for (size_t k = 0; k < batch.size(); ++k) {
    const uint64_t number = batchFirst + k;
    // Every frame goes through the pairer, so that a reply whose request is
    // no longer kept still has its reply time.
    const std::optional<ReplyMatch> match = pairer_.Add(number, batch[k]);
    // A batch larger than the ring: only its end stays, the frames before
    // are dropped by the ring as the end comes in.
    ring_.Add(std::move(batch[k]));
    if (number < keptFirst) continue;

    // A fresh Row, so that the words and reply time of the frame that had this slot before do not
    // show through.
    Row row;
    if (match) {
      row.ReplyMicroseconds = match->Microseconds;
      // A request that will not outlast the batch is left alone, because its slot may belong to
      // another frame by the end.
      if (match->Request >= keptFirst) {
        RowOf(match->Request).ReplyMicroseconds = match->Microseconds;
        // A distance rather than a number keeps the row small: request 900 and reply 903 give 3. A
        // request comes before its reply, so 0 is free to mean none.
        row.RequestBack = static_cast<uint32_t>(number - match->Request);
        // Only requests already published need a change notice; later ones get their row with the
        // reply time in place. The two bounds grow into one range: answers to 900 and 930 give 900
        // to 930.
        if (match->Request < publishedNumber_) {
          answeredFirst_ = std::min(answeredFirst_, match->Request);
          answeredLast_ = std::max(answeredLast_, match->Request);
        }
      }
    }
    const size_t slot = ring_.SlotOf(number);
    if (slot < rows_.size()) {
      rows_[slot] = row;
    } else {
      rows_.push_back(row);  // the ring's first round: places come in order
    }
  }
  // Forgets the whole decoded frame once its number has left the ring.
  if (decodedNumber_ != UINT64_MAX && !InRing(decodedNumber_)) decodedNumber_ = UINT64_MAX;
}

// The order matters: rows are removed first, so that the indexes sent with dataChanged and the
// insertion point are counted in the shortened list. shown_ is in ascending order, which the
// binary searches rely on.
void TrafficModel::Publish() {
  // The rows of frames that left the ring, in one removal from the top.
  const auto dropped = static_cast<size_t>(
      std::lower_bound(shown_.begin(), shown_.end(), ring_.OldestSeq()) - shown_.begin());
  // If shown_ starts 850, 860, 885 and the oldest frame is 880, two rows go, 0 and 1.
  if (dropped > 0) {
    beginRemoveRows({}, 0, static_cast<int>(dropped) - 1);
    shown_.erase(shown_.begin(), shown_.begin() + static_cast<std::ptrdiff_t>(dropped));
    endRemoveRows();
  }

  // Rows already shown whose reply came since.
  if (answeredFirst_ <= answeredLast_) {
    // The bounds may be numbers the filter hides, so the search takes the shown rows lying between
    // them, and there may be none.
    const auto from = std::lower_bound(shown_.begin(), shown_.end(), answeredFirst_);
    const auto to = std::upper_bound(from, shown_.end(), answeredLast_);
    answeredFirst_ = UINT64_MAX;
    answeredLast_ = 0;
    if (from != to) {
      emit dataChanged(index(static_cast<int>(from - shown_.begin()), ColumnReplyTime),
                       index(static_cast<int>(to - shown_.begin()) - 1, ColumnReplyTime));
    }
  }

  // Covers frames the filter hides too, so the list of names does not depend on the current
  // filter.
  if (LearnsNames()) LearnNamesUpToRing();

  // The new rows in one insertion.
  std::vector<uint64_t> added;
  const uint64_t next = ring_.NextSeq();
  // Starts at the oldest frame held when that is later: frames that came and went during a pause
  // never get a row.
  for (uint64_t number = std::max(publishedNumber_, ring_.OldestSeq()); number < next; ++number) {
    if (Accepts(number)) added.push_back(number);
  }
  publishedNumber_ = next;
  if (!added.empty()) {
    const int first = static_cast<int>(shown_.size());
    beginInsertRows({}, first, first + static_cast<int>(added.size()) - 1);
    shown_.insert(shown_.end(), added.begin(), added.end());
    endInsertRows();
  }
  // Last, so that whoever answers the signal finds the rows complete.
  AnnounceNames();
}

void TrafficModel::LearnNamesUpToRing() {
  const uint64_t next = ring_.NextSeq();
  for (uint64_t number = std::max(namesUpTo_, ring_.OldestSeq()); number < next; ++number) Learnt(number);
  namesUpTo_ = next;
}

// names_ only grows, so comparing sizes is enough. Names learnt by a const reader, which cannot
// emit, are announced here at the next Publish or SetFilter.
void TrafficModel::AnnounceNames() {
  if (names_.size() == namesAnnounced_) return;
  namesAnnounced_ = names_.size();
  emit NamesChanged();
}

uint16_t TrafficModel::NameId(const std::string& name) const {
  // The id offered is the place the name would take in names_: with five names known a new one
  // gets 5, while a known one keeps its own id. Rows and filters store these ids, so they must not
  // change.
  const auto [it, added] = nameIds_.try_emplace(name, static_cast<uint16_t>(names_.size()));
  if (added) {
    // 0xFFFF marks a missing name and may not be given out, so the entry just made is taken back.
    if (names_.size() >= kNoName) {  // never in practice: the decoder's names are few
      nameIds_.erase(it);
      return kNoName;
    }
    names_.push_back(Utf8(name));
  }
  return it->second;
}

// The reference lasts until the generation holding the words is thrown away, which a later call
// can do, so callers copy what they need at once.
const TrafficModel::Words& TrafficModel::WordsOf(const std::string& bytes) const {
  if (const auto it = words_.find(bytes); it != words_.end()) return it->second;
  // Taken out before the generations turn over, since the turn discards the rest of olderWords_
  // and would destroy the entry being looked for.
  auto older = olderWords_.extract(bytes);
  if (words_.size() >= kWordsPerGeneration) {
    olderWords_ = std::move(words_);
    // A map that was moved from is left in an unspecified state; clearing makes it surely empty.
    words_.clear();
  }
  // Moves the whole node back, with its key and words, so nothing is decoded again.
  if (!older.empty()) return words_.insert(std::move(older)).position->second;

  ++decodes_;
  const DecodedFrame frame = DecodeDatagram(bytes);
  Words words;
  words.Name = NameId(PrintableText(frame.Name));
  words.Pump = static_cast<int16_t>(std::clamp(frame.Pump, -1, 255));
  words.Nozzle = static_cast<int16_t>(std::clamp(frame.Nozzle, -1, 255));
  // LrcOk counts only when the frame has an LRC; a frame without one is not faulty on that
  // account.
  words.Faulty = frame.Kind == FrameKind::ChecksumError || frame.Kind == FrameKind::Unknown ||
                 (frame.HasLrc && !frame.LrcOk);
  words.Summary = Utf8(PrintableText(frame.Summary()));
  return words_.emplace(bytes, std::move(words)).first->second;
}

// Fills the row's words on the first reading and returns the stored ones afterwards.
const TrafficModel::Row* TrafficModel::Learnt(uint64_t number) const {
  if (!InRing(number)) return nullptr;
  Row& row = RowOf(number);
  if (!row.Learnt) {
    const Words& words = WordsOf(EntryOf(number).Bytes);
    row.Name = words.Name;
    row.Pump = words.Pump;
    row.Nozzle = words.Nozzle;
    row.Faulty = words.Faulty;
    row.Learnt = true;
    if (row.RequestBack != 0) {
      // For reply 903 with a distance of 3 this learns 900. Each step goes to an earlier number,
      // so the recursion ends. If the request has left the ring by now, RequestName stays kNoName.
      if (const Row* request = Learnt(number - row.RequestBack)) row.RequestName = request->Name;
    }
  }
  return &row;
}

// The name is tested last because it may need a decode; frames turned away by module or direction
// are spared it.
bool TrafficModel::Accepts(uint64_t number) const {
  if (!InRing(number)) return false;
  const TrafficEntry e = EntryOf(number);
  // kAnyModule is -2 and passes this test and the next; kNoModule is -1 and is dealt with here
  // alone.
  if (filter_.Module == kNoModule && IsModule(e.Module)) return false;
  if (filter_.Module >= 0 && e.Module != filter_.Module) return false;
  if (filter_.Way == Direction::Received && !e.Received) return false;
  if (filter_.Way == Direction::Sent && e.Received) return false;
  if (filter_.Name >= 0) {
    // Learnt cannot return nullptr here, as InRing was checked at the top.
    const Row& row = *Learnt(number);
    const auto name = static_cast<uint16_t>(filter_.Name);
    if (row.Name != name && row.RequestName != name) return false;
  }
  return true;
}

// Rebuilds the rows from the whole ring, also while paused. Moving publishedNumber_ to the end
// keeps the next Publish from inserting the same frames twice, and the reset makes views read
// everything again, so noted replies can be dropped.
void TrafficModel::SetFilter(const Filter& filter) {
  beginResetModel();
  filter_ = filter;
  shown_.clear();
  const uint64_t next = ring_.NextSeq();
  for (uint64_t number = ring_.OldestSeq(); number < next; ++number) {
    if (Accepts(number)) shown_.push_back(number);
  }
  publishedNumber_ = next;
  answeredFirst_ = UINT64_MAX;
  answeredLast_ = 0;
  endResetModel();
  AnnounceNames();
}

// The row must be below rowCount(), as ShownNumber does not check it; the same holds for the two
// readers below.
TrafficEntry TrafficModel::EntryAt(int row) const { return EntryOf(ShownNumber(row)); }

int64_t TrafficModel::ReplyMicrosecondsAt(int row) const {
  const uint64_t number = ShownNumber(row);
  return InRing(number) ? RowOf(number).ReplyMicroseconds : -1;
}

// Keeps one frame, so reading the same row again costs no decode. The reference is overwritten
// when another number is asked for.
const DecodedFrame& TrafficModel::Decoded(uint64_t number) const {
  if (number != decodedNumber_) {
    decoded_ = DecodeDatagram(EntryOf(number).Bytes);
    decodedNumber_ = number;
  }
  return decoded_;
}

DecodedFrame TrafficModel::DecodedAt(int row) const {
  const uint64_t number = ShownNumber(row);
  return InRing(number) ? Decoded(number) : DecodedFrame{};
}

// Only this thread changes the ring, so each frame read still has its own row beside it. Frames
// still pending are not included.
TrafficSnapshot TrafficModel::SnapshotAll() const {
  TrafficSnapshot snapshot;
  TrafficRing::Read all = ring_.From(0);
  snapshot.Entries.reserve(all.Frames.size());
  snapshot.ReplyMicroseconds.reserve(all.Frames.size());
  for (NumberedFrame& frame : all.Frames) {
    snapshot.Entries.push_back(std::move(frame.Entry));
    snapshot.ReplyMicroseconds.push_back(RowOf(frame.Seq).ReplyMicroseconds);
  }
  return snapshot;
}

TrafficSnapshot TrafficModel::SnapshotRows(std::span<const int> rows) const {
  TrafficSnapshot snapshot;
  for (const int row : rows) {
    // Rows out of range or whose frame is gone are skipped, so the result can be shorter than the
    // list given; both vectors grow together and stay matched.
    if (row < 0 || row >= rowCount()) continue;
    const uint64_t number = ShownNumber(row);
    if (!InRing(number)) continue;
    snapshot.Entries.push_back(EntryOf(number));
    snapshot.ReplyMicroseconds.push_back(RowOf(number).ReplyMicroseconds);
  }
  return snapshot;
}

void TrafficModel::Export(TrafficSnapshot snapshot, const QString& path, TrafficExportFormat format,
                          QObject* context, std::function<void(const QString& error)> done) {
  // Shared by the worker, which writes it, and the finished handler, which reads it once the work
  // is over.
  auto error = std::make_shared<QString>();
  // The worker owns its snapshot and path and uses nothing of the model, so the ring can go on
  // changing meanwhile.
  QThread* thread = QThread::create(
      [snapshot = std::move(snapshot), file = path.toStdString(), format, error] {
        std::string reason;
        const bool written = format == TrafficExportFormat::Pcap
                                 ? WriteTrafficPcap(file, snapshot.Entries, &reason)
                                 : WriteTrafficCsv(file, snapshot.Entries, snapshot.ReplyMicroseconds, &reason);
        // An empty text means success to the caller, so a failure without a reason reports the
        // path instead.
        if (!written) *error = QString::fromStdString(reason.empty() ? file : reason);
      });
  connect(thread, &QThread::finished, thread, &QObject::deleteLater);
  if (done) {
    connect(thread, &QThread::finished, context != nullptr ? context : this,
            [error, done = std::move(done)] { done(*error); });
  }
  // Drops the entries of threads already deleted, so the list does not grow with every export. The
  // new one is listed before it starts, for the destructor to wait on.
  std::erase_if(exports_, [](const QPointer<QThread>& t) { return t.isNull(); });
  exports_.emplace_back(thread);
  thread->start();
}

// A table has no child rows, so a valid parent gives 0.
int TrafficModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(shown_.size());
}

int TrafficModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : kColumnCount; }

Qt::Alignment TrafficModel::ColumnAlignment(int column) {
  switch (column) {
    case ColumnModule:
    case ColumnPump:
    case ColumnNozzle: return Qt::AlignCenter;
    case ColumnReplyTime: return Qt::AlignRight | Qt::AlignVCenter;
    default: return Qt::AlignLeft | Qt::AlignVCenter;
  }
}

QString TrafficModel::CellText(int shownRow, int column) const {
  if (shownRow < 0 || shownRow >= rowCount()) return {};
  const uint64_t number = ShownNumber(shownRow);
  const Row* row = Learnt(number);
  // The frame left the ring during a pause while its row is still listed: the cell stays blank
  // until the next Publish removes it.
  if (row == nullptr) return {};
  const TrafficEntry e = EntryOf(number);
  switch (column) {
    case ColumnTime: return QString::fromLatin1(FormatTrafficClock(e.Time));
    case ColumnDirection: {
      static const QString kReceived = QString::fromUtf8(DirectionText(true));
      static const QString kSent = QString::fromUtf8(DirectionText(false));
      return e.Received ? kReceived : kSent;
    }
    case ColumnModule: return IsModule(e.Module) ? QString::number(e.Module + 1) : QStringLiteral("—");
    case ColumnName: return row->Name == kNoName ? QString() : names_[row->Name];
    case ColumnPump:
      if (row->Pump < 0) return {};
      // Pump 0 reads "todas", and -1, no pump, leaves the cell blank.
      return row->Pump == 0 ? QStringLiteral("todas") : QString::number(row->Pump);
    case ColumnNozzle: return row->Nozzle < 0 ? QString() : QString::number(row->Nozzle);
    // The summary is not copied into the row; it is looked up by the frame's bytes, and decoded
    // again if the cache has let it go.
    case ColumnValues: return WordsOf(e.Bytes).Summary;
    case ColumnReplyTime:
      return row->ReplyMicroseconds < 0 ? QString() : QString::number(row->ReplyMicroseconds) + QStringLiteral(" µs");
    case ColumnBytes: return QString::fromLatin1(HexBytes(e.Bytes));
    default: return {};
  }
}

bool TrafficModel::IsFaultyAt(int shownRow) const {
  if (shownRow < 0 || shownRow >= rowCount()) return false;
  const Row* row = Learnt(ShownNumber(shownRow));
  return row != nullptr && row->Faulty;
}

QVariant TrafficModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= rowCount() || index.column() >= kColumnCount) return {};
  const uint64_t number = ShownNumber(index.row());
  const Row* row = Learnt(number);
  if (row == nullptr) return {};
  switch (role) {
    case Qt::DisplayRole:
      switch (index.column()) {
        // Numbers stay numbers for whoever reads the model.
        case ColumnModule: {
          const int module = EntryOf(number).Module;
          return IsModule(module) ? QVariant(module + 1) : QVariant(QStringLiteral("—"));
        }
        case ColumnPump:
          if (row->Pump < 0) return {};
          return row->Pump == 0 ? QVariant(QStringLiteral("todas")) : QVariant(row->Pump);
        case ColumnNozzle: return row->Nozzle < 0 ? QVariant() : QVariant(row->Nozzle);
        default: return CellText(index.row(), index.column());
      }
    case Qt::ToolTipRole:
      switch (index.column()) {
        case ColumnTime: return QString::fromLatin1(FormatTrafficTime(EntryOf(number).Time));
        case ColumnDirection: {
          const CapturedPacket packet = PacketOf(EntryOf(number));
          return Utf8(AddressText(packet.Source.Address, packet.Source.Port) + " → " +
                      AddressText(packet.Destination.Address, packet.Destination.Port));
        }
        case ColumnValues:
        case ColumnBytes: return CellText(index.row(), index.column());
        default: return {};
      }
    // Passed as an int, the form in which a QVariant carries the alignment flags to the view.
    case Qt::TextAlignmentRole: return int(ColumnAlignment(index.column()));
    case Qt::FontRole:
      if (UsesFixedFont(index.column())) return fixedFont_;
      return {};
    case Qt::ForegroundRole:
      if (row->Faulty) return QBrush(FaultColour());
      return {};
    default: return {};
  }
}

QVariant TrafficModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation == Qt::Horizontal && role == Qt::DisplayRole && section >= 0 && section < kColumnCount) {
    return QString::fromUtf8(kColumnTitles[section]);
  }
  // The rest goes to the base class, which numbers the rows from 1 in a vertical header.
  return QAbstractTableModel::headerData(section, orientation, role);
}

}  // namespace vak
