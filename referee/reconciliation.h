// Reconciliation: the master's books set against the sales ledger. Every
// sale the forecourt dispensed should be booked once, with its volume and
// amount; every booking should be a sale that was dispensed.
//
// What counts as a sale: a ledger record whose fill ended with a sale
// (SaleReadyAt set), whether the master read it, it still waits in the
// pump's mailbox or the module's ring, or it was overwritten there unread.
// Fills that ended with no fuel are no sales; a zero sale, a fill that
// started and ran nothing, is one (its report goes out like any other).
//
// Matching is done per (module, pump, nozzle), never across them, in two
// passes:
//
// 1. By report. A booking that gives the report's sequence, its time, or
//    both, identifies the sale report it was booked from: the report a
//    record's sale went out in carried its sequence byte and, to the
//    second, the time of the poll that read it (ReadAt) for a sale read
//    on-line, or the time it was stored (StoredAt) for a sale stored
//    off-line. Such a booking is matched to the first record not yet
//    matched, in read order (ReadAt, then id), whose report carried every
//    value the booking gives; a record never sent carries none. Bookings
//    giving both values go first, then those giving one, each in request
//    order, so a booking that names its report exactly is never beaten to
//    it by a vaguer one. When no record is free but one with those values
//    was matched already, the booking is booked twice (of the first such
//    record in read order); when there is none at all, it is unknown. A
//    booking that names a report is never matched by order.
// 2. By order. The bookings giving neither value, in request order, each
//    take the first record still unmatched in time order: the records read
//    by their ReadAt, then those never read by their SaleReadyAt (ties by
//    id). Bookings left over are unknown.
//
// A matched pair whose volume or amount differ is also mismatched, once
// per differing field. The records still unmatched are missing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

#include "simulation/clock.h"
#include "simulation/sales_ledger.h"

namespace vak {

// One sale in the master's books.
struct Booking {
  int Module = 0;  // index 0..15
  int Pump = 0;    // index 0..3
  int Nozzle = 1;  // 1..4
  uint32_t VolumeMl = 0;
  uint64_t Amount = 0;  // millionths
  // The sale report's sequence byte and time (to the second), when the
  // master kept them.
  std::optional<uint8_t> Sequence;
  std::optional<LocalTime> Time;
};

// A nozzle's totalizer as the master read it.
struct TotalizerReading {
  int Module = 0;
  int Pump = 0;
  int Nozzle = 1;
  uint32_t TotalizerMl = 0;
};

struct Books {
  std::vector<Booking> Sales;
  std::vector<TotalizerReading> Totalizers;  // at most one per nozzle
};

// The part of the ledger within reach: its records and how many older
// ones were dropped before them.
struct LedgerWindow {
  std::span<const SaleRecord> Records;  // in id order
  uint64_t Dropped = 0;
};

// A reading of 8 digits of hundredths of a litre rolls over every
// 1 000 000 000 ml (the totalizer itself at a multiple of that).
inline constexpr int64_t kTotalizerReadingRollover = 1'000'000'000;

// Per nozzle with a reading: the fuel its totalizer accounts for since the
// window's first sale on that nozzle, against the books and the ledger.
struct NozzleAccount {
  TotalizerReading Reading;
  size_t Sales = 0;     // the ledger's sales on the nozzle
  size_t Bookings = 0;  // the bookings on the nozzle, matched or not
  // The ledger's totalizer before the first of those sales and after the
  // last; nothing without sales.
  std::optional<uint32_t> StartMl, EndMl;
  // The reading minus StartMl, modulo kTotalizerReadingRollover, taken
  // from -500 000 000 to 499 999 999 ml.
  std::optional<int64_t> AccountedMl;
  uint64_t BookedMl = 0;     // the bookings' volumes
  uint64_t DispensedMl = 0;  // the sales' volumes
  // Each sale started where the one before ended: nothing but fuel moved
  // the totalizer in between (no default configuration, no totalizer set
  // by the master), so AccountedMl measures fuel.
  bool Continuous = true;
  // The reading is EndMl itself or EndMl as a totalizer report gives it,
  // in whole hundredths of a litre rounded half up (both modulo the
  // reading's rollover); nothing without sales.
  std::optional<bool> ReadingAgrees;

  // Continuous, the reading agrees (or there are no sales), and the books
  // hold as much fuel as was dispensed.
  bool Balanced() const;
};

enum class MatchedBy { Report, Order };

struct Reconciliation {
  struct Pair {
    size_t Index = 0;  // the booking's, in the request
    uint64_t Id = 0;   // the record's
    MatchedBy By = MatchedBy::Report;
  };
  struct Unknown {
    size_t Index = 0;
    Booking Entry;
  };
  struct BookedTwice {
    size_t Index = 0;
    Booking Entry;
    uint64_t Id = 0;
    size_t MatchedIndex = 0;  // the booking the record was matched to
  };
  enum class Field { Volume, Amount };
  struct Mismatch {
    Field Of = Field::Volume;
    size_t Index = 0;
    Booking Entry;
    SaleRecord Sale;
  };

  std::vector<Pair> Matched;           // by booking index
  std::vector<SaleRecord> Missing;     // by id
  std::vector<Unknown> Unknowns;       // by booking index
  std::vector<BookedTwice> Twice;      // by booking index
  std::vector<Mismatch> Mismatched;    // by booking index, volume first
  std::vector<NozzleAccount> Totalizers;  // in the order of the readings
  size_t Bookings = 0;
  size_t Sales = 0;  // the ledger's sales within reach
  // Records dropped from the ledger before the window: sales older than
  // the window are out of reach, and bookings of them are unknown.
  uint64_t LedgerDropped = 0;

  // Nothing missing, unknown, booked twice or mismatched, and every nozzle
  // with a reading balanced.
  bool Clean() const;
};

Reconciliation Reconcile(const Books& books, const LedgerWindow& ledger);

// The last reconciliation posted, with the station's time when it was;
// the verdict reads it. Safe from any thread.
class LastReconciliation {
 public:
  struct Kept {
    Reconciliation Result;
    LocalTime PostedAt;
  };

  void Keep(Reconciliation result, const LocalTime& postedAt);
  // Null until the master's books have been posted. A later Keep leaves
  // what was read whole.
  std::shared_ptr<const Kept> Read() const;

 private:
  mutable std::mutex mutex_;
  std::shared_ptr<const Kept> kept_;
};

}  // namespace vak
