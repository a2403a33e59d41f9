// The traffic with the master as a table: a ring of the last frames the
// station told (every datagram received and every reply sent), one row per
// frame, with a filter by module, direction and frame name.
//
// The model listens to the station from its construction to its
// destruction. The station tells each frame under its lock, from whichever
// thread does the work; the listener only appends the frame to a pending
// list (and, for the first frame after a batch, asks the user-interface
// thread to start a 50 ms timer), so a master polling hundreds of times a
// second wakes the user-interface thread at most about 20 times a second.
// When the timer fires, the pending frames go into the ring in one batch:
// each is decoded once for its name, pump and nozzle and paired with its
// request; the main values are decoded again only when a row is shown.
#pragma once

#include <QAbstractTableModel>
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
  static constexpr int kBatchIntervalMs = 50;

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

  // Listens to `station` until destroyed; with no station, frames come
  // only through Listener(). `capacity` frames at most are kept.
  explicit TrafficModel(Station* station, size_t capacity = kDefaultCapacity,
                        QObject* parent = nullptr);
  ~TrafficModel() override;

  // The station listener (tests may tell it frames directly).
  StationView& Listener();

  // Moves the pending frames into the ring now (the timer does it 50 ms
  // after the first frame of a batch).
  void Flush();

  size_t Capacity() const { return capacity_; }
  // Frames in the ring, shown or not.
  size_t FrameCount() const { return static_cast<size_t>(nextNumber_ - firstNumber_); }

  void SetFilter(const Filter& filter);
  const Filter& CurrentFilter() const { return filter_; }
  // The frame names seen so far, in the order they first came.
  const std::vector<QString>& Names() const { return names_; }

  // A shown row's frame, its reply time (-1 for none) and its fields.
  const TrafficEntry& EntryAt(int row) const;
  int64_t ReplyMicrosecondsAt(int row) const;
  DecodedFrame DecodedAt(int row) const;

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
  // A frame name not seen before came (Names() grew).
  void NamesChanged();

 private:
  class Collector;
  static constexpr uint16_t kNoName = 0xFFFF;

  struct Row {
    TrafficEntry Entry;
    int64_t ReplyMicroseconds = -1;
    uint16_t Name = kNoName;
    uint16_t RequestName = kNoName;  // for a reply: the name of the request it answers
    int16_t Pump = -1;
    int16_t Nozzle = -1;
    bool Faulty = false;  // a checksum error, no frame, or a wrong LRC
  };

  void Arrived(const TrafficEntry& entry);  // any thread, under the station lock
  Row& RowOf(uint64_t number) { return ring_[number % capacity_]; }
  const Row& RowOf(uint64_t number) const { return ring_[number % capacity_]; }
  const Row& ShownRow(int row) const { return RowOf(shown_[static_cast<size_t>(row)]); }
  bool Accepts(const Row& row) const;
  uint16_t NameId(const std::string& name);
  const DecodedFrame& Decoded(uint64_t number) const;

  Station* station_ = nullptr;
  std::unique_ptr<Collector> collector_;
  const size_t capacity_;

  // Filled by the listener, emptied by Flush.
  std::mutex pendingMutex_;
  std::deque<TrafficEntry> pending_;
  bool wakeQueued_ = false;
  QTimer batchTimer_;

  // The ring: frames numbered firstNumber_ .. nextNumber_-1, frame n at n % capacity.
  std::vector<Row> ring_;
  uint64_t firstNumber_ = 0;
  uint64_t nextNumber_ = 0;
  std::deque<uint64_t> shown_;  // the numbers of the rows the filter lets through, in order
  Filter filter_;
  ReplyPairer pairer_;

  std::vector<QString> names_;
  std::unordered_map<std::string, uint16_t> nameIds_;

  // The last frame decoded for a row shown: a view asks for the columns of
  // one row one after the other.
  mutable uint64_t decodedNumber_ = UINT64_MAX;
  mutable DecodedFrame decoded_;
  QFont fixedFont_;

  std::vector<QPointer<QThread>> exports_;
};

}  // namespace vak
