// The traffic with the master as a table: a ring of the last frames the
// station told (every datagram received and every reply sent), one row per
// frame, with a filter by module, direction and frame name.
//
// The model listens to the station from its construction to its
// destruction. The station tells each frame under its lock, from whichever
// thread does the work; the listener only appends the frame to a pending
// list (and, for the first frame after a batch, asks the user-interface
// thread to start a 50 ms timer, 500 ms while no window follows the newest
// rows), so a master polling hundreds of times a second wakes the
// user-interface thread at most about 20 times a second.
// When the timer fires, the pending frames go into the ring in one batch,
// each paired with its request, and their rows are added in one insertion.
//
// A frame is decoded only when something needs its words: a row painted or
// selected, the filter by name, or the list of names a window offers. What
// a frame decodes to depends on its bytes alone, and a master repeats the
// same few frames, so the words are kept per distinct frame (a bounded
// cache) and most frames are never decoded at all. With no window over the
// model, or with its window hidden, a batch costs only its place in the
// ring.
#pragma once

#include <QAbstractTableModel>
#include <QColor>
#include <QFont>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "simulation/station_view.h"
#include "traffic/protocol_decoder.h"
#include "traffic/traffic_export.h"
#include "traffic/traffic_ring.h"

class QThread;

namespace vak {

class Station;

enum class TrafficExportFormat { Pcap, Csv };

// Frames with their reply times, copied out of the ring for an export.
struct TrafficSnapshot {
  std::vector<TrafficEntry> Entries;
  std::vector<int64_t> ReplyMicroseconds;  // one per entry, -1 for none
};

class TrafficModel : public QAbstractTableModel {
  Q_OBJECT
 public:
  static constexpr size_t kDefaultCapacity = 100'000;
  // The time from the first frame of a batch to the batch: short while a
  // window follows the traffic, long while nobody looks at the newest rows.
  static constexpr int kBatchIntervalMs = 50;
  static constexpr int kQuietBatchIntervalMs = 500;
  // Distinct frames whose words are kept (twice this at most: the cache
  // keeps the frames of its current and of its previous generation).
  static constexpr size_t kWordsPerGeneration = 4096;

  enum Column {
    ColumnTime,
    ColumnDirection,
    ColumnModule,
    ColumnName,
    ColumnPump,
    ColumnNozzle,
    ColumnValues,
    ColumnReplyTime,
    ColumnBytes,
    kColumnCount
  };

  // What rows are shown. Module: kAnyModule, kNoModule (frames naming no
  // module) or 0..15. Name: -1 for any, otherwise an index of Names(): a
  // row shows when its own name is that one, or when it is the reply to a
  // request of that name.
  static constexpr int kAnyModule = -2;
  static constexpr int kNoModule = -1;
  enum class Direction { Any, Received, Sent };
  struct Filter {
    int Module = kAnyModule;
    Direction Way = Direction::Any;
    int Name = -1;
  };

  // Who looks at the rows, as the window over the model tells it.
  enum class Watch {
    None,    // no window: rows follow the ring in quiet batches; frames are
             // decoded only when a row is read
    Live,    // a window that follows the traffic: batches every 50 ms, and
             // every frame's name is learnt (for the filter's list)
    Behind,  // a window scrolled away from the newest row: the same in quiet batches
    Paused,  // its window is hidden: frames only go into the ring, in quiet
             // batches; the rows catch up in one removal and one insertion
             // when it shows again
  };

  // Listens to `station` until destroyed; with no station, frames come
  // only through Listener(). `capacity` frames at most are kept.
  explicit TrafficModel(Station* station, size_t capacity = kDefaultCapacity,
                        QObject* parent = nullptr);
  ~TrafficModel() override;

  // The station listener (tests may tell it frames directly).
  StationView& Listener();

  // Moves the pending frames into the ring now (the timer does it a batch
  // interval after the first frame of a batch), and into the rows unless
  // paused.
  void Flush();

  // Going Live moves the pending frames into the rows at once.
  void SetWatch(Watch watch);
  Watch CurrentWatch() const { return watch_; }

  size_t Capacity() const { return ring_.Capacity(); }
  // Frames in the ring, shown or not.
  size_t FrameCount() const { return ring_.Count(); }
  // The times a frame was decoded for its words (not counting the
  // detail pane's): how lazy the model is.
  uint64_t WordsDecoded() const { return decodes_; }

  void SetFilter(const Filter& filter);
  const Filter& CurrentFilter() const { return filter_; }
  // The frame names learnt so far, in the order they were learnt (with a
  // window over the model, the order the frames came).
  const std::vector<QString>& Names() const { return names_; }

  // A shown row's frame, its reply time (-1 for none) and its fields. A row
  // whose frame left the ring while paused reads as an empty frame.
  TrafficEntry EntryAt(int row) const;
  int64_t ReplyMicrosecondsAt(int row) const;
  DecodedFrame DecodedAt(int row) const;

  // What a cell shows, and how: the texts of DisplayRole (numbers as text),
  // whether the row's frame is faulty (shown in red), the alignment and
  // whether the column uses the fixed-width font.
  QString CellText(int row, int column) const;
  bool IsFaultyAt(int row) const;
  static Qt::Alignment ColumnAlignment(int column);
  static bool UsesFixedFont(int column) { return column == ColumnTime || column == ColumnBytes; }
  const QFont& FixedFont() const { return fixedFont_; }
  // The colour of a faulty frame's row (a checksum error, no frame, a wrong LRC).
  static QColor FaultColour() { return QColor(0xB0, 0x00, 0x00); }

  // Copies for an export: the whole ring in order, or the shown rows given.
  TrafficSnapshot SnapshotAll() const;
  TrafficSnapshot SnapshotRows(std::span<const int> rows) const;

  // Writes `snapshot` to `path` on a thread of its own; `done` runs on the
  // user-interface thread afterwards with the error ("" when written),
  // unless `context` is gone by then. The model waits for its exports when
  // destroyed.
  void Export(TrafficSnapshot snapshot, const QString& path, TrafficExportFormat format,
              QObject* context, std::function<void(const QString& error)> done);

  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  QVariant headerData(int section, Qt::Orientation orientation,
                      int role = Qt::DisplayRole) const override;

 signals:
  // Frame names not seen before were learnt (Names() grew).
  void NamesChanged();

 private:
  class Collector;
  static constexpr uint16_t kNoName = 0xFFFF;

  // The words of one distinct frame.
  struct Words {
    uint16_t Name = kNoName;
    int16_t Pump = -1;
    int16_t Nozzle = -1;
    bool Faulty = false;  // a checksum error, no frame, or a wrong LRC
    QString Summary;      // the main values
  };

  // What the model keeps beside each frame of the ring, in the frame's place.
  struct Row {
    int64_t ReplyMicroseconds = -1;
    uint32_t RequestBack = 0;  // for a reply: how many frames earlier its request came (0: none)
    // Filled when the row is first read (Learnt).
    bool Learnt = false;
    bool Faulty = false;
    uint16_t Name = kNoName;
    uint16_t RequestName = kNoName;  // for a reply: the name of the request it answers
    int16_t Pump = -1;
    int16_t Nozzle = -1;
  };

  void Arrived(const TrafficEntry& entry);  // any thread, under the station lock
  void Append(std::deque<TrafficEntry>& batch);
  // Brings the rows up to the ring: removes the rows of frames that left
  // it, updates reply times, inserts the rows of new frames.
  void Publish();
  void LearnNamesUpToRing();
  void AnnounceNames();

  bool InRing(uint64_t number) const { return ring_.Holds(number); }
  Row& RowOf(uint64_t number) const { return rows_[ring_.SlotOf(number)]; }
  // The frame of a number in the ring (an empty frame for one that left it).
  TrafficEntry EntryOf(uint64_t number) const { return ring_.Find(number).value_or(TrafficEntry{}); }
  uint64_t ShownNumber(int row) const { return shown_[static_cast<size_t>(row)]; }
  // The row's frame with its words, or nullptr when the frame left the ring.
  const Row* Learnt(uint64_t number) const;
  const Words& WordsOf(const std::string& bytes) const;
  uint16_t NameId(const std::string& name) const;
  bool Accepts(uint64_t number) const;
  const DecodedFrame& Decoded(uint64_t number) const;

  Station* station_ = nullptr;
  std::unique_ptr<Collector> collector_;
  bool LearnsNames() const { return watch_ == Watch::Live || watch_ == Watch::Behind; }

  Watch watch_ = Watch::None;

  // Filled by the listener, emptied by Flush.
  std::mutex pendingMutex_;
  std::deque<TrafficEntry> pending_;
  bool wakeQueued_ = false;
  QTimer batchTimer_;

  // The ring, fed from the batches on the user-interface thread alone, and
  // beside each of its frames the row's reply time and words. Rows learn
  // their words when first read, also by const readers: they are mutable.
  TrafficRing ring_;
  mutable std::vector<Row> rows_;
  uint64_t publishedNumber_ = 0;  // frames from here on have no row yet
  uint64_t namesUpTo_ = 0;        // every frame before this one has been learnt
  // Requests already shown whose reply came since the last publication.
  uint64_t answeredFirst_ = UINT64_MAX;
  uint64_t answeredLast_ = 0;
  std::deque<uint64_t> shown_;  // the numbers of the rows the filter lets through, in order
  Filter filter_;
  ReplyPairer pairer_;

  // The words of distinct frames, in two generations: when the current one
  // is full it becomes the previous one, and a frame found only there moves
  // back to the current one.
  mutable std::unordered_map<std::string, Words> words_;
  mutable std::unordered_map<std::string, Words> olderWords_;
  mutable uint64_t decodes_ = 0;
  mutable std::vector<QString> names_;
  mutable std::unordered_map<std::string, uint16_t> nameIds_;
  size_t namesAnnounced_ = 0;

  // The last frame decoded whole (the detail pane's).
  mutable uint64_t decodedNumber_ = UINT64_MAX;
  mutable DecodedFrame decoded_;
  QFont fixedFont_;

  std::vector<QPointer<QThread>> exports_;
};

}  // namespace vak
