// The master's books against ledger records made by hand: which booking
// takes which sale, what is missing, unknown, booked twice or mismatched,
// the totalizers' account, and how the books are read.
#include "referee/reconciliation.h"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "referee/reconciliation_json.h"
#include "simulation/display_format.h"
#include "simulation/station.h"

namespace vak {
namespace {

using nlohmann::json;

// Millilitres times thousandths per litre give millionths with no rounding: 1220 * 4599 = 5 610
// 780, which is written 5.610780.
constexpr uint32_t kPrice = 4599;  // thousandths per litre

// `second` seconds (and `ms`) after 10:00:00 on a day of the manual clock.
LocalTime At(int second, int ms = 0) {
  return AddMilliseconds(LocalTime{2026, 3, 14, 10, 0, 0, 0}, int64_t{second} * 1000 + ms);
}

// A fill on module 1, pump 1 whose sale was ready at `readyAt`, not read.
SaleRecord Ready(uint64_t id, int nozzle, uint32_t volume, int readyAt) {
  SaleRecord r;
  r.Id = id;
  r.Nozzle = nozzle;
  r.PricePerLitre = kPrice;
  r.VolumeMl = volume;
  // Widened before the multiplication: in 32 bits a volume above 933 891 ml would wrap at this
  // price.
  r.Amount = uint64_t{volume} * kPrice;
  r.LiftedAt = At(readyAt - 30);
  r.SaleReadyAt = At(readyAt);
  return r;
}

// Marks the sale as read: the report sent, the read time and the end of the fill are set together.
// The sequence is kept in a char, so one above 127 can be negative there and still has to match a
// booking's 1 to 255.
void Sent(SaleRecord& r, uint8_t sequence, const LocalTime& at) {
  r.Sequence = static_cast<char>(sequence);
  r.Sent.push_back({at, ""});
  r.ReadAt = at;
  r.End = FillEnd::Read;
}

// Read on-line by the poll at `readAt` s and 250 ms: the report carries
// the second.
SaleRecord ReadSale(uint64_t id, int nozzle, uint32_t volume, uint8_t sequence, int readAt) {
  // The sale is ready two seconds before it is read, so a match by time can only come from the
  // second of the read, not from that of SaleReadyAt.
  SaleRecord r = Ready(id, nozzle, volume, readAt - 2);
  Sent(r, sequence, At(readAt, 250));
  return r;
}

// Stored off-line at `storedAt` s and 600 ms, read from the ring at
// `readAt` when given.
SaleRecord StoredSale(uint64_t id, int nozzle, uint32_t volume, int storedAt, std::optional<int> readAt = {}) {
  SaleRecord r = Ready(id, nozzle, volume, storedAt);
  r.Offline = true;
  // A booking that gives second 10 matches a sale stored at 10.600, so the milliseconds have to be
  // dropped, not rounded up to 11.
  r.StoredAt = At(storedAt, 600);
  // The character '1' is 49, the sequence that the books below give for stored sales. Without
  // `readAt` nothing is sent and the sale counts as unread.
  if (readAt) Sent(r, '1', At(*readAt, 100));
  return r;
}

// A lift that ended without a sale: no ready time and no report are set, and Reconcile must
// neither match it to a booking nor call it missing.
SaleRecord NoFuel(uint64_t id, int nozzle) {
  SaleRecord r;
  r.Id = id;
  r.Nozzle = nozzle;
  r.LiftedAt = At(0);
  r.End = FillEnd::NoFuel;
  return r;
}

// Pumps count from 0 in a record, so 1 is the second pump.
SaleRecord OnPump(SaleRecord r, int pump) {
  r.Pump = pump;
  return r;
}

// A booking with a sequence or a second names a report; with neither it can be matched only by
// order. The amount follows from the volume, so a wrong volume makes the amount wrong too: 1342 ml
// books 6.171858 against 5.610780 for 1220 ml.
Booking Book(int nozzle, uint32_t volume, std::optional<uint8_t> sequence = {}, std::optional<int> second = {}) {
  Booking b;
  b.Nozzle = nozzle;
  b.VolumeMl = volume;
  b.Amount = uint64_t{volume} * kPrice;
  b.Sequence = sequence;
  if (second) b.Time = At(*second);
  return b;
}

// Sets the amount apart from the volume, so that a case can have just one of them wrong: 1200 ml
// with the amount of 1220 ml is a mismatch of the volume only.
Booking WithAmount(Booking b, uint64_t amount) {
  b.Amount = amount;
  return b;
}

// The result in a line: "matched 0=1 1~2" (= by report, ~ by order),
// "missing 3", "unknown 2", "twice 3=1(0)" (booking 3 of sale 1, matched
// to booking 0), "mismatch 0=1 volume_ml 1200/1220".
std::string Summary(const Reconciliation& r) {
  std::ostringstream out;
  // Starts a section, with the separator only when something was written before it, so no result
  // begins with a bar. Sections without entries are left out, and a result with none of them gives
  // an empty string.
  const auto part = [&out](const char* name) -> std::ostringstream& {
    if (out.tellp() > 0) out << " | ";
    out << name;
    return out;
  };
  if (!r.Matched.empty()) {
    part("matched");
    for (const auto& p : r.Matched) out << " " << p.Index << (p.By == MatchedBy::Report ? "=" : "~") << p.Id;
  }
  if (!r.Missing.empty()) {
    part("missing");
    for (const SaleRecord& s : r.Missing) out << " " << s.Id;
  }
  if (!r.Unknowns.empty()) {
    part("unknown");
    for (const auto& u : r.Unknowns) out << " " << u.Index;
  }
  if (!r.Twice.empty()) {
    part("twice");
    for (const auto& t : r.Twice) out << " " << t.Index << "=" << t.Id << "(" << t.MatchedIndex << ")";
  }
  for (const auto& m : r.Mismatched) {
    part("mismatch") << " " << m.Index << "=" << m.Sale.Id;
    if (m.Of == Reconciliation::Field::Volume) {
      out << " volume_ml " << m.Entry.VolumeMl << "/" << m.Sale.VolumeMl;
    } else {
      out << " amount " << AmountText(m.Entry.Amount) << "/" << AmountText(m.Sale.Amount);
    }
  }
  return out.str();
}

struct MatchCase {
  const char* name;
  std::vector<SaleRecord> ledger;
  std::vector<Booking> books;
  const char* expected;
};

// In a_vaguer_booking_never_takes_a_report_named_exactly, booking 0 gives only sequence 49, which
// both sales carry, and booking 1 adds second 10. Booking 1 has to take sale 1, which leaves sale
// 2 for booking 0; settled strictly in the order of the books, booking 0 could claim sale 1. In
// bookings_without_report_in_read_order, sale 2 is read at 20, sale 1 at 30 and sale 3 not at all,
// so bookings 0, 1 and 2 take sales 2, 1 and 3.
const MatchCase kMatchCases[] = {
    {"all_matched_by_report_across_nozzles",
     {ReadSale(1, 1, 1220, 49, 20), ReadSale(2, 2, 2440, 50, 40), ReadSale(3, 1, 3660, 51, 60)},
     {Book(2, 2440, 50, 40), Book(1, 1220, 49, 20), Book(1, 3660, 51, 60)},
     "matched 0=2 1=1 2=3"},
    {"one_missing",
     {ReadSale(1, 1, 1220, 49, 20), ReadSale(2, 1, 2440, 50, 40)},
     {Book(1, 2440, 50, 40)},
     "matched 0=2 | missing 1"},
    {"unknown_report_and_unknown_nozzle",
     {ReadSale(1, 1, 1220, 49, 20)},
     {Book(1, 1220, 49, 20), Book(1, 1220, 52, 20), Book(3, 500)},
     "matched 0=1 | unknown 1 2"},
    {"booked_twice_by_sequence_and_time",
     {ReadSale(1, 1, 1220, 49, 20), ReadSale(2, 1, 2440, 50, 40)},
     {Book(1, 1220, 49, 20), Book(1, 1220, 49, 20), Book(1, 2440, 50, 40)},
     "matched 0=1 2=2 | twice 1=1(0)"},
    {"booked_twice_by_sequence_alone",
     {ReadSale(1, 1, 1220, 49, 20), ReadSale(2, 1, 2440, 50, 40)},
     {Book(1, 1220, 49), Book(1, 2440, 50), Book(1, 1220, 49)},
     "matched 0=1 1=2 | twice 2=1(0)"},
    {"volume_mismatch",
     {ReadSale(1, 1, 1220, 49, 20)},
     {WithAmount(Book(1, 1200, 49, 20), 1220 * kPrice)},
     "matched 0=1 | mismatch 0=1 volume_ml 1200/1220"},
    {"amount_mismatch_by_a_cent",
     {ReadSale(1, 1, 1220, 49, 20)},
     {WithAmount(Book(1, 1220, 49, 20), 1220 * kPrice + 10'000)},
     "matched 0=1 | mismatch 0=1 amount 5.620780/5.610780"},
    {"both_fields_mismatch_volume_first",
     {ReadSale(1, 1, 1220, 49, 20)},
     {Book(1, 1342, 49, 20)},
     "matched 0=1 | mismatch 0=1 volume_ml 1342/1220 | mismatch 0=1 amount 6.171858/5.610780"},
    // Every sale stored off-line goes out with sequence '1': the time it
    // was stored tells them apart, whatever order the books are in.
    {"same_sequence_matched_by_time",
     {StoredSale(1, 1, 1220, 10, 100), StoredSale(2, 1, 2440, 30, 101)},
     {Book(1, 2440, 49, 30), Book(1, 1220, 49, 10)},
     "matched 0=2 1=1"},
    {"a_vaguer_booking_never_takes_a_report_named_exactly",
     {StoredSale(1, 1, 1220, 10, 100), StoredSale(2, 1, 2440, 30, 101)},
     {Book(1, 2440, 49), Book(1, 1220, 49, 10)},
     "matched 0=2 1=1"},
    {"time_alone_names_the_report",
     {ReadSale(1, 1, 1220, 49, 20), ReadSale(2, 1, 2440, 50, 40)},
     {Book(1, 2440, {}, 40), Book(1, 1220, {}, 20)},
     "matched 0=2 1=1"},
    {"a_stored_sale_carries_the_time_it_was_stored",
     {StoredSale(1, 1, 1220, 10, 50)},
     {Book(1, 1220, 49, 10)},
     "matched 0=1"},
    {"a_stored_sale_is_not_named_by_the_time_it_was_read",
     {StoredSale(1, 1, 1220, 10, 50)},
     {Book(1, 1220, 49, 50)},
     "missing 1 | unknown 0"},
    {"a_booking_naming_a_report_never_falls_back_to_order",
     {ReadSale(1, 1, 1220, 49, 20)},
     {Book(1, 1220, 60)},
     "missing 1 | unknown 0"},
    // Read sales in the order they were read (not of their ids or of when
    // they were ready), then the unread ones.
    {"bookings_without_report_in_read_order",
     {StoredSale(1, 1, 1220, 5, 30), ReadSale(2, 1, 2440, 50, 20), Ready(3, 1, 3660, 10)},
     {Book(1, 2440), Book(1, 1220), Book(1, 3660)},
     "matched 0~2 1~1 2~3"},
    {"order_bookings_take_what_the_named_ones_left",
     {ReadSale(1, 1, 1220, 49, 20), ReadSale(2, 1, 2440, 50, 40), ReadSale(3, 1, 3660, 51, 60)},
     {Book(1, 1220), Book(1, 2440, 50, 40), Book(1, 3660), Book(1, 100)},
     "matched 0~1 1=2 2~3 | unknown 3"},
    {"unread_and_overwritten_sales_are_missing",
     {Ready(1, 1, 1220, 10),
      [] {
        // The lambda changes one field of a ready-made record inside the table. A sale overwritten
        // before it was read was still dispensed, so it is missing from the books like the unread
        // one.
        SaleRecord r = StoredSale(2, 1, 2440, 20);
        r.End = FillEnd::Overwritten;
        return r;
      }(),
      ReadSale(3, 1, 3660, 51, 60)},
     {Book(1, 3660, 51, 60)},
     "matched 0=3 | missing 1 2"},
    // A zero sale is a report like any other; a lift without fuel is none.
    {"zero_sales_and_no_fuel",
     {ReadSale(1, 1, 0, 49, 20), NoFuel(2, 1), ReadSale(3, 1, 0, 50, 40)},
     {Book(1, 0, 49, 20)},
     "matched 0=1 | missing 3"},
    {"a_lift_without_fuel_cannot_be_booked",
     {NoFuel(1, 2)},
     {Book(2, 0)},
     "unknown 0"},
    {"another_pump_never_matches",
     {OnPump(ReadSale(1, 1, 1220, 49, 20), 1)},
     {Book(1, 1220)},
     "missing 1 | unknown 0"},
};

// GoogleTest finds PrintTo through the namespace of its argument and prints the case's name where
// it would otherwise dump the bytes of the struct.
void PrintTo(const MatchCase& c, std::ostream* out) { *out << c.name; }

class Matching : public testing::TestWithParam<MatchCase> {};

TEST_P(Matching, Verdict) {
  const MatchCase& c = GetParam();
  const Reconciliation result = Reconcile({c.books, {}}, {c.ledger, 0});
  EXPECT_EQ(Summary(result), c.expected);
  // Whether the result is clean is derived from the expected line: one section only, and that one
  // "matched". "unknown 0" has no bar but starts with another word, and "matched 0=1 | missing 3"
  // fails on its bar.
  EXPECT_EQ(result.Clean(), std::string(c.expected).find('|') == std::string::npos &&
                                std::string(c.expected).rfind("matched", 0) == 0);
}

// The case names become part of the test names, so they have to be unique and may hold only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(All, Matching, testing::ValuesIn(kMatchCases),
                         [](const auto& i) { return std::string(i.param.name); });

// Three fills on module 1, pump 1, nozzle 1 from a totalizer of
// 1 000 000 ml, and the fourth on nozzle 2.
std::vector<SaleRecord> TotalizerLedger(uint32_t start = 1'000'000) {
  std::vector<SaleRecord> ledger = {ReadSale(1, 1, 1220, 49, 20), ReadSale(2, 1, 2445, 50, 40),
                                    ReadSale(3, 1, 0, 51, 60), ReadSale(4, 2, 700, 52, 80)};
  // Each fill on nozzle 1 starts where the one before it ended: from 1 000 000 the ends are 1 001
  // 220, 1 003 665 and, after the zero sale, 1 003 665 again. From 3 999 999 000 the first fill
  // rolls over to 220 and the second ends at 2665.
  uint32_t totalizer = start;
  for (SaleRecord& r : ledger) {
    if (r.Nozzle != 1) continue;
    r.TotalizerStartMl = totalizer;
    // The sum is taken in 64 bits because the totalizer may stand just below its rollover, where a
    // large volume would pass the 32-bit limit before the remainder is taken.
    totalizer = static_cast<uint32_t>((uint64_t{totalizer} + r.VolumeMl) % kTotalizerRollover);
    r.TotalizerEndMl = totalizer;
  }
  // Nozzle 2 has a totalizer of its own, 500 + 700 = 1200, and its sale must not enter the account
  // of nozzle 1.
  ledger[3].TotalizerStartMl = 500;
  ledger[3].TotalizerEndMl = 1200;
  return ledger;
}

// Booked without sequence or time and in the order the sales were read, so each booking takes its
// own sale with no mismatch. This has to stand before kTotalizerCases, which copies it during
// static initialization: such objects are initialized in the order of their definitions.
const std::vector<Booking> kAllBooked = {Book(1, 1220), Book(1, 2445), Book(1, 0), Book(2, 700)};

struct TotalizerCase {
  const char* name;
  std::vector<SaleRecord> ledger;
  std::vector<Booking> books;
  TotalizerReading reading;
  json expected;  // the fields of the account that matter here
};

// The reading minus the start gives the accounted volume: 1 003 665 - 1 000 000 = 3665. In
// hundredths of a litre 1 003 665 ml is 100 366.5, reported as 1 003 670 ml, and the account still
// balances although it shows 3670 against 3665 booked. The reading 1 003 660 is just as near but
// is not what rounding half up gives, so it disagrees. Across the rollover, 2670 + 4 000 000 000 -
// 3 999 999 000 = 3670.
const TotalizerCase kTotalizerCases[] = {
    {"exact_reading_all_booked", TotalizerLedger(), kAllBooked, {0, 0, 1, 1'003'665},
     {{"sales", 3}, {"bookings", 3}, {"start_ml", 1'000'000}, {"end_ml", 1'003'665}, {"accounted_ml", 3665},
      {"booked_ml", 3665}, {"dispensed_ml", 3665}, {"continuous", true}, {"reading_agrees", true},
      {"balanced", true}}},
    // The totalizer report gives 100367 hundredths of a litre, rounded half up.
    {"reading_as_the_report_gives_it", TotalizerLedger(), kAllBooked, {0, 0, 1, 1'003'670},
     {{"accounted_ml", 3670}, {"reading_agrees", true}, {"balanced", true}}},
    {"reading_rounded_the_wrong_way", TotalizerLedger(), kAllBooked, {0, 0, 1, 1'003'660},
     {{"accounted_ml", 3660}, {"reading_agrees", false}, {"balanced", false}}},
    // The totalizer counted 2445 ml the books do not hold.
    {"a_sale_not_booked", TotalizerLedger(), {Book(1, 1220), Book(1, 0)}, {0, 0, 1, 1'003'665},
     {{"bookings", 2}, {"accounted_ml", 3665}, {"booked_ml", 1220}, {"dispensed_ml", 3665}, {"balanced", false}}},
    // Read before the last fills: the reading lags the ledger.
    {"a_stale_reading", TotalizerLedger(), kAllBooked, {0, 0, 1, 1'001'220},
     {{"accounted_ml", 1220}, {"reading_agrees", false}, {"balanced", false}}},
    // The totalizer rolls over at 4 000 000 000 ml, the master's eight
    // digits of hundredths at 1 000 000 000 ml.
    {"across_the_rollover", TotalizerLedger(3'999'999'000), kAllBooked, {0, 0, 1, 2670},
     {{"start_ml", 3'999'999'000}, {"end_ml", 2665}, {"accounted_ml", 3670}, {"reading_agrees", true},
      {"balanced", true}}},
    {"a_totalizer_set_between_fills",
     [] {
       std::vector<SaleRecord> ledger = TotalizerLedger();
       // The second fill ended at 1 003 665 and the third now starts at 50 000. The reading agrees
       // with the last end, but the break between the fills keeps the account from balancing.
       ledger[2].TotalizerStartMl = ledger[2].TotalizerEndMl = 50'000;
       return ledger;
     }(),
     kAllBooked, {0, 0, 1, 50'000},
     {{"end_ml", 50'000}, {"continuous", false}, {"reading_agrees", true}, {"balanced", false}}},
    {"a_nozzle_without_sales", TotalizerLedger(), kAllBooked, {0, 0, 3, 77'000},
     {{"sales", 0}, {"bookings", 0}, {"start_ml", nullptr}, {"accounted_ml", nullptr}, {"reading_agrees", nullptr},
      {"booked_ml", 0}, {"dispensed_ml", 0}, {"balanced", true}}},
};

void PrintTo(const TotalizerCase& c, std::ostream* out) { *out << c.name; }

class Totalizers : public testing::TestWithParam<TotalizerCase> {};

TEST_P(Totalizers, Account) {
  const TotalizerCase& c = GetParam();
  const Reconciliation result = Reconcile({c.books, {c.reading}}, {c.ledger, 0});
  const json answer = ReconciliationJson(result);
  ASSERT_EQ(answer["totalizers"].size(), 1u);
  const json& account = answer["totalizers"][0];
  EXPECT_EQ(account["totalizer_ml"], c.reading.TotalizerMl);
  EXPECT_EQ(account["nozzle"], c.reading.Nozzle);
  for (const auto& [field, value] : c.expected.items()) EXPECT_EQ(account[field], value) << field;
  // Where all sales are booked there is no mismatch either, so the account alone decides `clean`;
  // in a_sale_not_booked the missing sale and the unbalanced account both make it false.
  EXPECT_EQ(answer["clean"], account["balanced"]);
}

INSTANTIATE_TEST_SUITE_P(All, Totalizers, testing::ValuesIn(kTotalizerCases),
                         [](const auto& i) { return std::string(i.param.name); });

TEST(ReconciliationAnswer, NamesBothValuesTheSaleAndTheBookingAndSaysWhatIsOutOfReach) {
  SaleRecord sale = ReadSale(41, 2, 1220, 0xA5, 20);
  // Module and pump count from 0 in the records and from 1 in the answer, so 2 and 3 come out as 3
  // and 4 below, while the nozzle stays 2.
  sale.Module = 2;
  sale.Pump = 3;
  Booking booking = Book(2, 1220, 0xA5, 20);
  booking.Module = 2;
  booking.Pump = 3;
  // This is 780 millionths less than the 5 610 780 dispensed: a difference below a cent is still a
  // mismatch.
  booking.Amount = 5'610'000;
  const SaleRecord unbooked = StoredSale(42, 1, 300, 30);
  const Reconciliation result = Reconcile({{booking}, {}}, {std::vector<SaleRecord>{sale, unbooked}, 7});
  const json answer = ReconciliationJson(result);
  EXPECT_EQ(answer["clean"], false);
  EXPECT_EQ(answer["bookings"], 1);
  EXPECT_EQ(answer["sales"], 2);
  EXPECT_EQ(answer["ledger_dropped"], 7);
  EXPECT_EQ(answer["matched"], json::parse(R"([{"index": 0, "id": 41, "by": "report"}])"));
  ASSERT_EQ(answer["mismatched"].size(), 1u);
  const json& m = answer["mismatched"][0];
  EXPECT_EQ(m["index"], 0);
  EXPECT_EQ(m["id"], 41);
  EXPECT_EQ(m["field"], "amount");
  EXPECT_EQ(m["booked"], "5.610000");
  EXPECT_EQ(m["dispensed"], "5.610780");
  EXPECT_EQ(m["booking"], json::parse(R"({"module": 3, "pump": 4, "nozzle": 2, "volume_ml": 1220,
      "amount": "5.610000", "sequence": 165, "time": "2026-03-14T10:00:20"})"));
  EXPECT_EQ(m["sale"]["id"], 41);
  EXPECT_EQ(m["sale"]["module"], 3);
  // In a signed char 0xA5 is -91; the answer has to give 165.
  EXPECT_EQ(m["sale"]["sequence"], 0xA5);
  ASSERT_EQ(answer["missing"].size(), 1u);
  EXPECT_EQ(answer["missing"][0]["id"], 42);
  EXPECT_EQ(answer["missing"][0]["sale"]["offline"], true);
  EXPECT_EQ(answer["missing"][0]["sale"]["read_at"], nullptr);
}

TEST(ReconciliationAnswer, TheLastIsKeptWholeWhileANewOneReplacesIt) {
  LastReconciliation last;
  EXPECT_EQ(last.Read(), nullptr);
  last.Keep(Reconcile({{Book(1, 5)}, {}}, {}), At(1));
  // Taken before the second Keep: what it points to must outlast the replacement with its one
  // unknown booking, while a new Read gives the later, clean result.
  const auto first = last.Read();
  last.Keep(Reconcile({}, {}), At(2));
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->Result.Unknowns.size(), 1u);
  EXPECT_FALSE(first->Result.Clean());
  EXPECT_TRUE(last.Read()->Result.Clean());
  EXPECT_EQ(FormatLocalTime(last.Read()->PostedAt), "2026-03-14T10:00:02.000");
}

// ---- reading the books ----

struct AmountCase {
  const char* text;  // the value of "amount" as JSON
  std::optional<uint64_t> millionths;
};

// An amount may have 13 digits before the point and 6 after it. The largest is 19 nines in
// millionths, which fits in 64 unsigned bits (about 1.8 * 10^19), while a fourteenth digit could
// pass that limit. A bare JSON number has to be read from its own digits because a value such as
// 0.1 has no exact binary form.
const AmountCase kAmountCases[] = {
    {R"("3.782")", 3'782'000},
    {R"("3.782000")", 3'782'000},
    {R"("0.000001")", 1},
    {R"("3")", 3'000'000},
    {"3.782", 3'782'000},  // a JSON number's own digits
    {"0.1", 100'000},
    {"1234567.123456", 1'234'567'123'456},
    {"3", 3'000'000},
    {R"("9999999999999.999999")", 9'999'999'999'999'999'999u},
    {R"("3.7820001")", std::nullopt},  // seven decimals
    {"3.7820001", std::nullopt},
    {R"("99999999999999")", std::nullopt},  // fourteen digits
    {R"("3,78")", std::nullopt},
    {R"("3.")", std::nullopt},
    {R"(".5")", std::nullopt},
    {R"("-1")", std::nullopt},
    {"-1", std::nullopt},
    {"1e3", std::nullopt},
    {R"(" 3")", std::nullopt},
    {"true", std::nullopt},
    {"null", std::nullopt},
};

TEST(ReadBooks, AmountsAreReadFromTheirDigits) {
  for (const AmountCase& c : kAmountCases) {
    SCOPED_TRACE(c.text);
    const std::string body = std::string(R"({"sales": [{"module": 1, "pump": 1, "nozzle": 1, "volume_ml": 1, )") +
                             R"("amount": )" + c.text + "}]}";
    std::string refusal;
    const std::optional<Books> books = ReadBooks(body, 4, &refusal);
    if (!c.millionths) {
      EXPECT_FALSE(books);
      EXPECT_EQ(refusal, R"("sales[0].amount" must be decimal text with at most 6 decimals, like "3.782")");
      continue;
    }
    ASSERT_TRUE(books) << refusal;
    EXPECT_EQ(books->Sales.at(0).Amount, *c.millionths);
  }
}

TEST(ReadBooks, TakesEveryFieldNumberedFromOne) {
  std::string refusal;
  // Module 4 is the last one of a station with 4 modules, 4294967295 the largest 32-bit volume and
  // 3999999999 the last totalizer value before the rollover. A null sequence or time counts as not
  // given.
  const std::optional<Books> books = ReadBooks(R"({"sales": [
      {"module": 4, "pump": 3, "nozzle": 2, "volume_ml": 4294967295, "amount": "1", "sequence": 255,
       "time": "2026-02-28T23:59:59"},
      {"module": 1, "pump": 1, "nozzle": 1, "volume_ml": 0, "amount": "0", "sequence": null, "time": null}],
    "totalizers": [{"module": 4, "pump": 4, "nozzle": 4, "totalizer_ml": 3999999999}]})",
                                               4, &refusal);
  ASSERT_TRUE(books) << refusal;
  ASSERT_EQ(books->Sales.size(), 2u);
  const Booking& b = books->Sales[0];
  // BookingJson turns the reading round: module and pump count from 1 again, and the amount gets
  // its six decimals, so "1" comes back as "1.000000".
  EXPECT_EQ(BookingJson(b), json::parse(R"({"module": 4, "pump": 3, "nozzle": 2, "volume_ml": 4294967295,
      "amount": "1.000000", "sequence": 255, "time": "2026-02-28T23:59:59"})"));
  EXPECT_EQ(b.Module, 3);
  EXPECT_EQ(b.Pump, 2);
  EXPECT_FALSE(books->Sales[1].Sequence);
  EXPECT_FALSE(books->Sales[1].Time);
  ASSERT_EQ(books->Totalizers.size(), 1u);
  EXPECT_EQ(books->Totalizers[0].Module, 3);
  EXPECT_EQ(books->Totalizers[0].TotalizerMl, 3'999'999'999u);
  // The list of sales may be empty but has to be there; the totalizers may be left out.
  EXPECT_TRUE(ReadBooks(R"({"sales": []})", 1, &refusal));
}

struct RefusalCase {
  const char* name;
  std::string body;
  const char* refusal;
};

// `fields` goes directly behind the amount, so it has to begin with a comma. The sale in front of
// it is valid by itself, so a refusal must come from the added field.
std::string OneSale(const std::string& fields) {
  return R"({"sales": [{"module": 1, "pump": 1, "nozzle": 1, "volume_ml": 1220, "amount": "5.61078")" + fields +
         "}]}";
}

// Refusals name an entry by its index from 0, although modules, pumps and nozzles count from 1. A
// module meets two limits with different texts: 0 is outside 1 to 16, while 5 is inside it but
// beyond the station's 4. An empty body is refused for the missing sales, not as invalid JSON.
const RefusalCase kRefusals[] = {
    {"empty_body", "", R"("sales" is required)"},
    {"not_json", "{\"sales\": [", "the body is not valid JSON"},
    {"not_an_object", "[]", "the body must be a JSON object"},
    {"sales_not_a_list", R"({"sales": {}})", R"("sales" must be an array)"},
    {"entry_not_an_object", R"({"sales": [3]})", R"("sales[0]" must be an object)"},
    {"unknown_top_field", R"({"sales": [], "shift": 1})", R"(unknown field "shift")"},
    {"unknown_entry_field", OneSale(R"(, "litres": 1.22)"), R"(unknown field "sales[0].litres")"},
    {"module_missing", R"({"sales": [{"pump": 1, "nozzle": 1, "volume_ml": 1, "amount": "1"}]})",
     R"("sales[0].module" is required)"},
    {"module_zero", R"({"sales": [{"module": 0, "pump": 1, "nozzle": 1, "volume_ml": 1, "amount": "1"}]})",
     R"("sales[0].module" must be a whole number from 1 to 16)"},
    {"module_beyond_the_station",
     R"({"sales": [{"module": 5, "pump": 1, "nozzle": 1, "volume_ml": 1, "amount": "1"}]})",
     R"("sales[0].module" is 5: the station has 4 modules)"},
    {"pump_five", R"({"sales": [{"module": 1, "pump": 5, "nozzle": 1, "volume_ml": 1, "amount": "1"}]})",
     R"("sales[0].pump" must be a whole number from 1 to 4)"},
    {"nozzle_as_text", R"({"sales": [{"module": 1, "pump": 1, "nozzle": "1", "volume_ml": 1, "amount": "1"}]})",
     R"("sales[0].nozzle" must be a whole number from 1 to 4)"},
    {"volume_with_a_fraction",
     R"({"sales": [{"module": 1, "pump": 1, "nozzle": 1, "volume_ml": 1.5, "amount": "1"}]})",
     R"("sales[0].volume_ml" must be a whole number from 0 to 4294967295)"},
    {"volume_negative", R"({"sales": [{"module": 1, "pump": 1, "nozzle": 1, "volume_ml": -1, "amount": "1"}]})",
     R"("sales[0].volume_ml" must be a whole number from 0 to 4294967295)"},
    {"amount_missing", R"({"sales": [{"module": 1, "pump": 1, "nozzle": 1, "volume_ml": 1}]})",
     R"("sales[0].amount" is required)"},
    {"sequence_zero", OneSale(R"(, "sequence": 0)"), R"("sales[0].sequence" must be a whole number from 1 to 255)"},
    {"sequence_as_a_character", OneSale(R"(, "sequence": "1")"),
     R"("sales[0].sequence" must be a whole number from 1 to 255)"},
    {"time_with_milliseconds", OneSale(R"(, "time": "2026-03-14T10:00:20.000")"),
     R"("sales[0].time" must be a time, YYYY-MM-DDTHH:MM:SS)"},
    {"time_on_no_day", OneSale(R"(, "time": "2026-02-30T10:00:20")"),
     R"("sales[0].time" must be a time, YYYY-MM-DDTHH:MM:SS)"},
    {"second_entry_is_named", R"({"sales": [{"module": 1, "pump": 1, "nozzle": 1, "volume_ml": 1, "amount": "1"},
        {"module": 1, "pump": 1, "nozzle": 1, "volume_ml": 1, "amount": "1", "sequence": 256}]})",
     R"("sales[1].sequence" must be a whole number from 1 to 255)"},
    {"totalizers_not_a_list", R"({"sales": [], "totalizers": 5})", R"("totalizers" must be an array)"},
    {"totalizer_past_the_rollover",
     R"({"sales": [], "totalizers": [{"module": 1, "pump": 1, "nozzle": 1, "totalizer_ml": 4000000000}]})",
     R"("totalizers[0].totalizer_ml" must be a whole number from 0 to 3999999999)"},
    {"totalizer_read_twice", R"({"sales": [], "totalizers": [
        {"module": 1, "pump": 2, "nozzle": 3, "totalizer_ml": 1}, {"module": 1, "pump": 2, "nozzle": 3, "totalizer_ml": 2}]})",
     R"("totalizers[1]" reads module 1, pump 2, nozzle 3 a second time)"},
    {"totalizer_unknown_field",
     R"({"sales": [], "totalizers": [{"module": 1, "pump": 1, "nozzle": 1, "totalizer_ml": 1, "at": 3}]})",
     R"(unknown field "totalizers[0].at")"},
};

void PrintTo(const RefusalCase& c, std::ostream* out) { *out << c.name; }

class RefusedBooks : public testing::TestWithParam<RefusalCase> {};

TEST_P(RefusedBooks, SaysWhy) {
  std::string refusal;
  EXPECT_FALSE(ReadBooks(GetParam().body, 4, &refusal));
  EXPECT_EQ(refusal, GetParam().refusal);
}

INSTANTIATE_TEST_SUITE_P(All, RefusedBooks, testing::ValuesIn(kRefusals),
                         [](const auto& i) { return std::string(i.param.name); });

}  // namespace
}  // namespace vak
