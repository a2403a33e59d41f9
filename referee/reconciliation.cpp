/*
 * Matches the master's bookings with the ledger's sales nozzle by nozzle and collects the
 * differences. Reconcile groups both sides into NozzleBooks, orders each nozzle's sales in time
 * and runs two matching passes, which share takenBy so that no record is matched twice. Sales
 * absent from takenBy afterwards are missing, and the same groups then serve to balance the
 * totalizer readings. The groups hold indexes into the books and pointers into the ledger's
 * records, so both must stay in place until Reconcile returns. LastReconciliation hands the latest
 * kept result to other threads.
 */
#include "referee/reconciliation.h"

#include <algorithm>
#include <map>
#include <tuple>

#include "protocol/replies.h"

namespace vak {

namespace {

// The tuple holds references into `t`, so it must not outlive it. The fields run from the largest
// unit to the smallest, which makes the tuple's order the order in time.
auto TimeKey(const LocalTime& t) {
  return std::tie(t.Year, t.Month, t.Day, t.Hour, t.Minute, t.Second, t.Millisecond, t.Microsecond);
}

bool Earlier(const LocalTime& a, const LocalTime& b) { return TimeKey(a) < TimeKey(b); }

bool SameSecond(const LocalTime& a, const LocalTime& b) {
  return std::tie(a.Year, a.Month, a.Day, a.Hour, a.Minute, a.Second) ==
         std::tie(b.Year, b.Month, b.Day, b.Hour, b.Minute, b.Second);
}

bool IsSale(const SaleRecord& record) { return record.SaleReadyAt.has_value(); }
// ReadAt is part of the test because ReportTime and OrderInTime dereference it once this has
// returned true.
bool WasSent(const SaleRecord& record) { return !record.Sent.empty() && record.ReadAt.has_value(); }

// The time the sale's report carried: the poll that read it, or the moment
// the module stored it in its ring.
const LocalTime& ReportTime(const SaleRecord& record) {
  // Call only for a record that WasSent, since ReadAt is dereferenced untested. An off-line record
  // without StoredAt falls back to ReadAt.
  return record.Offline && record.StoredAt ? *record.StoredAt : *record.ReadAt;
}

// The booking names this record's report: every value it gives agrees.
bool NamesReport(const Booking& booking, const SaleRecord& record) {
  if (!WasSent(record)) return false;
  if (booking.Sequence && *booking.Sequence != static_cast<uint8_t>(record.Sequence)) return false;
  return !booking.Time || SameSecond(*booking.Time, ReportTime(record));
}

// Presence is tested, not the value, so a sequence of 0 still names a report.
bool NamesAReport(const Booking& booking) { return booking.Sequence || booking.Time; }

using NozzleKey = std::tuple<int, int, int>;

NozzleKey KeyOf(int module, int pump, int nozzle) { return {module, pump, nozzle}; }

// One nozzle's bookings and sales, and which booking took which sale.
struct NozzleBooks {
  std::vector<size_t> bookings;             // request order
  std::vector<const SaleRecord*> sales;     // id order
  std::vector<const SaleRecord*> timeOrder;  // read ones by ReadAt, then the rest by SaleReadyAt
  std::map<uint64_t, size_t> takenBy;       // record id -> booking index
};

void OrderInTime(NozzleBooks& nozzle) {
  nozzle.timeOrder = nozzle.sales;
  std::stable_sort(nozzle.timeOrder.begin(), nozzle.timeOrder.end(),
                   [](const SaleRecord* a, const SaleRecord* b) {
                     const bool readA = WasSent(*a), readB = WasSent(*b);
                     if (readA != readB) return readA;
                     // Both records are of the same kind here, so like times are compared. ReadAt
                     // is set because WasSent held, and SaleReadyAt because Reconcile lets in only
                     // records that pass IsSale.
                     const LocalTime& ta = readA ? *a->ReadAt : *a->SaleReadyAt;
                     const LocalTime& tb = readB ? *b->ReadAt : *b->SaleReadyAt;
                     if (Earlier(ta, tb) || Earlier(tb, ta)) return Earlier(ta, tb);
                     return a->Id < b->Id;
                   });
}

// Keeps no state per nozzle, so one matcher serves them all. MatchByReport must run before
// MatchByOrder on a nozzle, or a booking that names no report could take the sale another booking
// names.
class Matcher {
 public:
  Matcher(const Books& books, Reconciliation& result) : books_(books), result_(result) {}

  void MatchByReport(NozzleBooks& nozzle) {
    std::vector<size_t> naming;
    for (size_t index : nozzle.bookings) {
      if (NamesAReport(books_.Sales[index])) naming.push_back(index);
    }
    // Those that name their report by both values first.
    std::stable_partition(naming.begin(), naming.end(), [this](size_t index) {
      const Booking& b = books_.Sales[index];
      return b.Sequence && b.Time;
    });
    for (size_t index : naming) {
      const Booking& booking = books_.Sales[index];
      const SaleRecord* taken = nullptr;
      const SaleRecord* untaken = nullptr;
      for (const SaleRecord* record : nozzle.timeOrder) {
        if (!NamesReport(booking, *record)) continue;
        // A free record ends the search, while a taken one is only remembered, as a later record
        // may carry the same values. If records A and B both carried sequence 7 and A is taken,
        // the booking gets B; if both are taken, it is booked twice, of A.
        if (nozzle.takenBy.count(record->Id) == 0) {
          untaken = record;
          break;
        }
        if (taken == nullptr) taken = record;
      }
      if (untaken != nullptr) {
        Take(nozzle, index, *untaken, MatchedBy::Report);
      } else if (taken != nullptr) {
        result_.Twice.push_back({index, booking, taken->Id, nozzle.takenBy.at(taken->Id)});
      } else {
        result_.Unknowns.push_back({index, booking});
      }
    }
  }

  void MatchByOrder(NozzleBooks& nozzle) {
    // Shared by all the bookings and only moved forward, which works because a taken record never
    // becomes free again. With two free sales and three such bookings, the third is unknown.
    auto next = nozzle.timeOrder.begin();
    for (size_t index : nozzle.bookings) {
      const Booking& booking = books_.Sales[index];
      if (NamesAReport(booking)) continue;
      while (next != nozzle.timeOrder.end() && nozzle.takenBy.count((*next)->Id) > 0) ++next;
      if (next == nozzle.timeOrder.end()) {
        result_.Unknowns.push_back({index, booking});
        continue;
      }
      Take(nozzle, index, **next, MatchedBy::Order);
    }
  }

 private:
  // The record is taken before the values are compared, so a pair that differs stays matched and
  // its sale is not missing as well.
  void Take(NozzleBooks& nozzle, size_t index, const SaleRecord& record, MatchedBy by) {
    nozzle.takenBy[record.Id] = index;
    result_.Matched.push_back({index, record.Id, by});
    const Booking& booking = books_.Sales[index];
    if (booking.VolumeMl != record.VolumeMl) {
      result_.Mismatched.push_back({Reconciliation::Field::Volume, index, booking, record});
    }
    if (booking.Amount != record.Amount) {
      result_.Mismatched.push_back({Reconciliation::Field::Amount, index, booking, record});
    }
  }

  const Books& books_;
  Reconciliation& result_;
};

// The difference of two readings across the reading's rollover, nearest
// to zero: a reading just past the rollover is a little more, not a
// thousand cubic metres less.
int64_t ReadingDifference(int64_t reading, int64_t start) {
  // The remainder takes the sign of the difference, so it is first brought to 0 or more, then its
  // upper half is folded below zero. A reading of 5 000 with a start of 999 990 000 gives -999 985
  // 000, then 15 000. A reading of 1 000 with a start of 3 000 gives 999 998 000, then -2 000.
  int64_t d = (reading - start) % kTotalizerReadingRollover;
  if (d < 0) d += kTotalizerReadingRollover;
  return d >= kTotalizerReadingRollover / 2 ? d - kTotalizerReadingRollover : d;
}

// Both sides are reduced because the ledger's totalizer runs past the rollover: 1 000 012 340 is
// the same reading as 12 340.
bool SameReading(uint64_t a, uint64_t b) {
  return a % kTotalizerReadingRollover == b % kTotalizerReadingRollover;
}

// `nozzle` is null when the nozzle has neither bookings nor sales. Without sales the optional
// figures stay unset, and Balanced then depends on the booked volume being 0.
NozzleAccount Account(const TotalizerReading& reading, const NozzleBooks* nozzle, const Books& books) {
  NozzleAccount account;
  account.Reading = reading;
  if (nozzle == nullptr) return account;
  account.Bookings = nozzle->bookings.size();
  for (size_t index : nozzle->bookings) account.BookedMl += books.Sales[index].VolumeMl;
  account.Sales = nozzle->sales.size();
  if (nozzle->sales.empty()) return account;
  const SaleRecord* previous = nullptr;
  for (const SaleRecord* sale : nozzle->sales) {
    account.DispensedMl += sale->VolumeMl;
    // If one sale ends at 50 000 and the next starts at 50 200, the chain is broken, and no later
    // sale restores it.
    if (previous != nullptr && sale->TotalizerStartMl != previous->TotalizerEndMl) account.Continuous = false;
    previous = sale;
  }
  const uint32_t start = nozzle->sales.front()->TotalizerStartMl;
  const uint32_t end = nozzle->sales.back()->TotalizerEndMl;
  account.StartMl = start;
  account.EndMl = end;
  account.AccountedMl = ReadingDifference(reading.TotalizerMl, start);
  // An end of 12 345 ml is reported as 1 235 hundredths, so 12 350 ml also agrees. The product is
  // 64 bits wide because rounding up near the top of the 32-bit range would overflow it.
  const uint64_t asReported = uint64_t{Hundredths(end)} * 10;
  account.ReadingAgrees = SameReading(reading.TotalizerMl, end) || SameReading(reading.TotalizerMl, asReported);
  return account;
}

}  // namespace

bool NozzleAccount::Balanced() const {
  return Continuous && ReadingAgrees.value_or(true) && BookedMl == DispensedMl;
}

bool Reconciliation::Clean() const {
  return Missing.empty() && Unknowns.empty() && Twice.empty() && Mismatched.empty() &&
         std::all_of(Totalizers.begin(), Totalizers.end(), [](const NozzleAccount& a) { return a.Balanced(); });
}

Reconciliation Reconcile(const Books& books, const LedgerWindow& ledger) {
  Reconciliation result;
  result.Bookings = books.Sales.size();
  result.LedgerDropped = ledger.Dropped;

  std::map<NozzleKey, NozzleBooks> nozzles;
  for (size_t index = 0; index < books.Sales.size(); ++index) {
    const Booking& b = books.Sales[index];
    // Creates the group if needed, so bookings on a nozzle without sales are still matched against
    // nothing and come out unknown.
    nozzles[KeyOf(b.Module, b.Pump, b.Nozzle)].bookings.push_back(index);
  }
  for (const SaleRecord& record : ledger.Records) {
    if (!IsSale(record)) continue;
    ++result.Sales;
    nozzles[KeyOf(record.Module, record.Pump, record.Nozzle)].sales.push_back(&record);
  }

  Matcher matcher(books, result);
  for (auto& [key, nozzle] : nozzles) {
    OrderInTime(nozzle);
    matcher.MatchByReport(nozzle);
    matcher.MatchByOrder(nozzle);
    for (const SaleRecord* sale : nozzle.sales) {
      if (nozzle.takenBy.count(sale->Id) == 0) result.Missing.push_back(*sale);
    }
  }

  const auto byIndex = [](const auto& a, const auto& b) { return a.Index < b.Index; };
  // The results were gathered nozzle by nozzle and are put back in request order here. Only
  // Mismatched can hold two entries for one booking, so it needs the stable sort to keep volume
  // before amount.
  std::sort(result.Matched.begin(), result.Matched.end(), byIndex);
  std::sort(result.Unknowns.begin(), result.Unknowns.end(), byIndex);
  std::sort(result.Twice.begin(), result.Twice.end(), byIndex);
  std::stable_sort(result.Mismatched.begin(), result.Mismatched.end(), byIndex);
  std::sort(result.Missing.begin(), result.Missing.end(),
            [](const SaleRecord& a, const SaleRecord& b) { return a.Id < b.Id; });

  for (const TotalizerReading& reading : books.Totalizers) {
    // Looked up with find, so a reading on a nozzle without bookings or sales adds no empty group.
    const auto found = nozzles.find(KeyOf(reading.Module, reading.Pump, reading.Nozzle));
    result.Totalizers.push_back(Account(reading, found == nozzles.end() ? nullptr : &found->second, books));
  }
  return result;
}

void LastReconciliation::Keep(Reconciliation result, const LocalTime& postedAt) {
  // Built before the lock is taken, so readers do not wait for the allocation.
  auto kept = std::make_shared<const Kept>(Kept{std::move(result), postedAt});
  std::lock_guard guard(mutex_);
  kept_ = std::move(kept);
}

std::shared_ptr<const LastReconciliation::Kept> LastReconciliation::Read() const {
  std::lock_guard guard(mutex_);
  // The pointer is copied under the lock, and the caller's share keeps that result alive after
  // Keep replaces it.
  return kept_;
}

}  // namespace vak
