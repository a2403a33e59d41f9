// The sales ledger as a table: one row per record, in the order of the lifts
// (the newest at the bottom), with a filter by module and pump.
//
// The station keeps the ledger; the model holds a copy of it, taken on the
// user-interface thread under the station lock, a little at a time. The
// station tells its listeners of every change under its lock, from
// whichever thread does the work; the model's listener only notes that
// something changed (and, for the first change after a refresh, asks the
// user-interface thread to start a 100 ms timer). The refresh then copies,
// in one short hold of the lock, the records added since the last one and
// the few still open, each with the volume its nozzle has reached while the
// fill runs; a record that closed is never copied again. Records the ledger
// dropped past its bound leave the table too.
#pragma once

#include <QAbstractTableModel>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <vector>

#include "console/qt/sales_text.h"

class QThread;

namespace vak {

class Station;

class SalesModel : public QAbstractTableModel {
  Q_OBJECT
 public:
  // From the first change after a refresh to the next refresh.
  static constexpr int kRefreshIntervalMs = 100;
  // Records copied in one hold of the station lock; a longer catch-up (the
  // first opening over a full ledger) lets the station's other work in
  // between.
  static constexpr size_t kCopiesPerHold = 1000;
  static constexpr int kAny = -1;

  // Module 0..15 and pump 0..3, or kAny.
  struct Filter {
    int Module = kAny;
    int Pump = kAny;
  };

  // Listens to `station` until destroyed; the station must outlive it.
  explicit SalesModel(Station& station, QObject* parent = nullptr);
  ~SalesModel() override;

  // Copies what changed in the ledger now (the timer does it a refresh
  // interval after the first change, while the model is active).
  void Refresh();
  // While inactive (its window hidden) changes only wait; going active
  // refreshes at once.
  void SetActive(bool active);
  bool IsActive() const { return active_; }

  void SetFilter(const Filter& filter);
  const Filter& CurrentFilter() const { return filter_; }

  // A shown row's record.
  const SaleRow& RowAt(int row) const;
  // The shown rows, for an export.
  std::vector<SaleRow> ShownRows() const;
  // Records held (shown or not), those still open, and those the ledger
  // has dropped past its bound, as of the last refresh.
  size_t RecordCount() const { return records_.size(); }
  size_t OpenCount() const { return open_.size(); }
  size_t OpenShownCount() const;
  uint64_t Dropped() const { return dropped_; }

  // Writes `rows` as CSV to `path` on a thread of its own; `done` runs on
  // the user-interface thread afterwards with the error ("" when written),
  // unless `context` is gone by then. The model waits for its exports when
  // destroyed.
  void Export(std::vector<SaleRow> rows, const QString& path, QObject* context,
              std::function<void(const QString& error)> done);

  // The decimal separator the cells use (the user's, as in the module windows).
  char DecimalSeparator() const { return style_.DecimalSeparator; }

  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  QVariant headerData(int section, Qt::Orientation orientation,
                      int role = Qt::DisplayRole) const override;

 signals:
  // A refresh changed what the model holds (rows, open records, counts).
  void Refreshed();

 private:
  class Collector;
  // What one hold of the lock copied.
  struct Copy {
    uint64_t FirstId = 0;  // the oldest record the ledger holds (its next id when empty)
    uint64_t Dropped = 0;
    bool WithOpen = false;
    std::vector<SaleRow> Updated;  // records that were open at the last refresh
    std::vector<SaleRow> Added;
    bool More = false;  // added records remain to copy
  };

  void Wake();  // any thread, under the station lock
  void RefreshIfActive();
  Copy CopyFromLedger(bool withOpen) const;
  // Returns whether anything changed.
  bool Apply(Copy& copy);
  void DropBefore(uint64_t firstId);
  void Update(std::vector<SaleRow>& updated);
  void Add(std::vector<SaleRow>& added);
  bool Accepts(const SaleRecord& record) const;
  const SaleRow* Held(uint64_t id) const;
  int ShownRowOf(uint64_t id) const;

  Station& station_;
  std::unique_ptr<Collector> collector_;
  std::atomic<bool> wakeQueued_{false};
  QTimer timer_;
  bool active_ = true;
  SaleTextStyle style_;

  // The records by id, contiguous: records_[k] has id records_.front() + k.
  std::deque<SaleRow> records_;
  uint64_t nextId_ = 1;  // the id after the last record held
  std::vector<uint64_t> open_;  // ids of the records held still open, ascending
  uint64_t dropped_ = 0;
  std::deque<uint64_t> shown_;  // ids the filter lets through, ascending
  Filter filter_;

  std::vector<QPointer<QThread>> exports_;
};

}  // namespace vak
