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
  batchTimer_.setInterval(kQuietBatchIntervalMs);
  connect(&batchTimer_, &QTimer::timeout, this, &TrafficModel::Flush);
  if (station_ != nullptr) station_->AddListener(collector_.get());
}

TrafficModel::~TrafficModel() {
  // After this no frame can come: the station tells its listeners under its lock.
  if (station_ != nullptr) station_->RemoveListener(collector_.get());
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
    if (pending_.size() > capacity_) pending_.pop_front();
    wake = !wakeQueued_;
    wakeQueued_ = true;
  }
  // Once per batch: the first frame starts the timer on the user-interface thread.
  if (wake) {
    QMetaObject::invokeMethod(
        this, [this] { if (!batchTimer_.isActive()) batchTimer_.start(); }, Qt::QueuedConnection);
  }
}

void TrafficModel::Flush() {
  std::deque<TrafficEntry> batch;
  {
    std::lock_guard guard(pendingMutex_);
    batch.swap(pending_);
    wakeQueued_ = false;
  }
  batchTimer_.stop();
  if (!batch.empty()) Append(batch);
  if (watch_ != Watch::Paused) Publish();
}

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
  // growing never moves the frames.
  if (ring_.capacity() < capacity_) ring_.reserve(capacity_);
  const uint64_t batchFirst = nextNumber_;
  const uint64_t end = nextNumber_ + batch.size();
  const uint64_t keptFirst = std::max(firstNumber_, end > capacity_ ? end - capacity_ : 0);
  for (size_t k = 0; k < batch.size(); ++k) {
    const uint64_t number = batchFirst + k;
    // Every frame goes through the pairer, so that a reply whose request is
    // no longer kept still has its reply time.
    const std::optional<ReplyMatch> match = pairer_.Add(number, batch[k]);
    if (number < keptFirst) continue;  // a batch larger than the ring: only its end is kept

    Row row;
    row.Entry = std::move(batch[k]);
    if (match) {
      row.ReplyMicroseconds = match->Microseconds;
      if (match->Request >= keptFirst) {
        RowOf(match->Request).ReplyMicroseconds = match->Microseconds;
        row.RequestBack = static_cast<uint32_t>(number - match->Request);
        if (match->Request < publishedNumber_) {
          answeredFirst_ = std::min(answeredFirst_, match->Request);
          answeredLast_ = std::max(answeredLast_, match->Request);
        }
      }
    }
    const size_t slot = number % capacity_;
    if (slot < ring_.size()) {
      ring_[slot] = std::move(row);
    } else {
      ring_.push_back(std::move(row));  // the ring's first round: slots come in order
    }
  }
  nextNumber_ = end;
  firstNumber_ = keptFirst;
  if (decodedNumber_ != UINT64_MAX && decodedNumber_ < firstNumber_) decodedNumber_ = UINT64_MAX;
}

void TrafficModel::Publish() {
  // The rows of frames that left the ring, in one removal from the top.
  const auto dropped = static_cast<size_t>(
      std::lower_bound(shown_.begin(), shown_.end(), firstNumber_) - shown_.begin());
  if (dropped > 0) {
    beginRemoveRows({}, 0, static_cast<int>(dropped) - 1);
    shown_.erase(shown_.begin(), shown_.begin() + static_cast<std::ptrdiff_t>(dropped));
    endRemoveRows();
  }

  // Rows already shown whose reply came since.
  if (answeredFirst_ <= answeredLast_) {
    const auto from = std::lower_bound(shown_.begin(), shown_.end(), answeredFirst_);
    const auto to = std::upper_bound(from, shown_.end(), answeredLast_);
    answeredFirst_ = UINT64_MAX;
    answeredLast_ = 0;
    if (from != to) {
      emit dataChanged(index(static_cast<int>(from - shown_.begin()), ColumnReplyTime),
                       index(static_cast<int>(to - shown_.begin()) - 1, ColumnReplyTime));
    }
  }

  if (LearnsNames()) LearnNamesUpToRing();

  // The new rows in one insertion.
  std::vector<uint64_t> added;
  for (uint64_t number = std::max(publishedNumber_, firstNumber_); number < nextNumber_; ++number) {
    if (Accepts(number)) added.push_back(number);
  }
  publishedNumber_ = nextNumber_;
  if (!added.empty()) {
    const int first = static_cast<int>(shown_.size());
    beginInsertRows({}, first, first + static_cast<int>(added.size()) - 1);
    shown_.insert(shown_.end(), added.begin(), added.end());
    endInsertRows();
  }
  AnnounceNames();
}

void TrafficModel::LearnNamesUpToRing() {
  for (uint64_t number = std::max(namesUpTo_, firstNumber_); number < nextNumber_; ++number) Learnt(number);
  namesUpTo_ = nextNumber_;
}

void TrafficModel::AnnounceNames() {
  if (names_.size() == namesAnnounced_) return;
  namesAnnounced_ = names_.size();
  emit NamesChanged();
}

uint16_t TrafficModel::NameId(const std::string& name) const {
  const auto [it, added] = nameIds_.try_emplace(name, static_cast<uint16_t>(names_.size()));
  if (added) {
    if (names_.size() >= kNoName) {  // never in practice: the decoder's names are few
      nameIds_.erase(it);
      return kNoName;
    }
    names_.push_back(Utf8(name));
  }
  return it->second;
}

const TrafficModel::Words& TrafficModel::WordsOf(const std::string& bytes) const {
  if (const auto it = words_.find(bytes); it != words_.end()) return it->second;
  auto older = olderWords_.extract(bytes);
  if (words_.size() >= kWordsPerGeneration) {
    olderWords_ = std::move(words_);
    words_.clear();
  }
  if (!older.empty()) return words_.insert(std::move(older)).position->second;

  ++decodes_;
  const DecodedFrame frame = DecodeDatagram(bytes);
  Words words;
  words.Name = NameId(PrintableText(frame.Name));
  words.Pump = static_cast<int16_t>(std::clamp(frame.Pump, -1, 255));
  words.Nozzle = static_cast<int16_t>(std::clamp(frame.Nozzle, -1, 255));
  words.Faulty = frame.Kind == FrameKind::ChecksumError || frame.Kind == FrameKind::Unknown ||
                 (frame.HasLrc && !frame.LrcOk);
  words.Summary = Utf8(PrintableText(frame.Summary()));
  return words_.emplace(bytes, std::move(words)).first->second;
}

const TrafficModel::Row* TrafficModel::Learnt(uint64_t number) const {
  if (!InRing(number)) return nullptr;
  Row& row = RowOf(number);
  if (!row.Learnt) {
    const Words& words = WordsOf(row.Entry.Bytes);
    row.Name = words.Name;
    row.Pump = words.Pump;
    row.Nozzle = words.Nozzle;
    row.Faulty = words.Faulty;
    row.Learnt = true;
    if (row.RequestBack != 0) {
      if (const Row* request = Learnt(number - row.RequestBack)) row.RequestName = request->Name;
    }
  }
  return &row;
}

bool TrafficModel::Accepts(uint64_t number) const {
  if (!InRing(number)) return false;
  const TrafficEntry& e = RowOf(number).Entry;
  if (filter_.Module == kNoModule && IsModule(e.Module)) return false;
  if (filter_.Module >= 0 && e.Module != filter_.Module) return false;
  if (filter_.Way == Direction::Received && !e.Received) return false;
  if (filter_.Way == Direction::Sent && e.Received) return false;
  if (filter_.Name >= 0) {
    const Row& row = *Learnt(number);
    const auto name = static_cast<uint16_t>(filter_.Name);
    if (row.Name != name && row.RequestName != name) return false;
  }
  return true;
}

void TrafficModel::SetFilter(const Filter& filter) {
  beginResetModel();
  filter_ = filter;
  shown_.clear();
  for (uint64_t number = firstNumber_; number < nextNumber_; ++number) {
    if (Accepts(number)) shown_.push_back(number);
  }
  publishedNumber_ = nextNumber_;
  answeredFirst_ = UINT64_MAX;
  answeredLast_ = 0;
  endResetModel();
  AnnounceNames();
}

const TrafficEntry& TrafficModel::EntryAt(int row) const {
  static const TrafficEntry kGone;
  const uint64_t number = ShownNumber(row);
  return InRing(number) ? RowOf(number).Entry : kGone;
}

int64_t TrafficModel::ReplyMicrosecondsAt(int row) const {
  const uint64_t number = ShownNumber(row);
  return InRing(number) ? RowOf(number).ReplyMicroseconds : -1;
}

const DecodedFrame& TrafficModel::Decoded(uint64_t number) const {
  if (number != decodedNumber_) {
    decoded_ = DecodeDatagram(RowOf(number).Entry.Bytes);
    decodedNumber_ = number;
  }
  return decoded_;
}

DecodedFrame TrafficModel::DecodedAt(int row) const {
  const uint64_t number = ShownNumber(row);
  return InRing(number) ? Decoded(number) : DecodedFrame{};
}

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
    if (row < 0 || row >= rowCount()) continue;
    const uint64_t number = ShownNumber(row);
    if (!InRing(number)) continue;
    snapshot.Entries.push_back(RowOf(number).Entry);
    snapshot.ReplyMicroseconds.push_back(RowOf(number).ReplyMicroseconds);
  }
  return snapshot;
}

void TrafficModel::Export(TrafficSnapshot snapshot, const QString& path, TrafficExportFormat format,
                          QObject* context, std::function<void(const QString& error)> done) {
  auto error = std::make_shared<QString>();
  QThread* thread = QThread::create(
      [snapshot = std::move(snapshot), file = path.toStdString(), format, error] {
        std::string reason;
        const bool written = format == TrafficExportFormat::Pcap
                                 ? WriteTrafficPcap(file, snapshot.Entries, &reason)
                                 : WriteTrafficCsv(file, snapshot.Entries, snapshot.ReplyMicroseconds, &reason);
        if (!written) *error = QString::fromStdString(reason.empty() ? file : reason);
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
  const Row* row = Learnt(ShownNumber(shownRow));
  if (row == nullptr) return {};
  const TrafficEntry& e = row->Entry;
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
      return row->Pump == 0 ? QStringLiteral("todas") : QString::number(row->Pump);
    case ColumnNozzle: return row->Nozzle < 0 ? QString() : QString::number(row->Nozzle);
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
  const Row* row = Learnt(ShownNumber(index.row()));
  if (row == nullptr) return {};
  const TrafficEntry& e = row->Entry;
  switch (role) {
    case Qt::DisplayRole:
      switch (index.column()) {
        // Numbers stay numbers for whoever reads the model.
        case ColumnModule: return IsModule(e.Module) ? QVariant(e.Module + 1) : QVariant(QStringLiteral("—"));
        case ColumnPump:
          if (row->Pump < 0) return {};
          return row->Pump == 0 ? QVariant(QStringLiteral("todas")) : QVariant(row->Pump);
        case ColumnNozzle: return row->Nozzle < 0 ? QVariant() : QVariant(row->Nozzle);
        default: return CellText(index.row(), index.column());
      }
    case Qt::ToolTipRole:
      switch (index.column()) {
        case ColumnTime: return QString::fromLatin1(FormatTrafficTime(e.Time));
        case ColumnDirection: {
          const CapturedPacket packet = PacketOf(e);
          return Utf8(AddressText(packet.Source.Address, packet.Source.Port) + " → " +
                      AddressText(packet.Destination.Address, packet.Destination.Port));
        }
        case ColumnValues:
        case ColumnBytes: return CellText(index.row(), index.column());
        default: return {};
      }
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
  return QAbstractTableModel::headerData(section, orientation, role);
}

}  // namespace vak
