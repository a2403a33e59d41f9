// The verdict on the master: each check against a small ledger and audit
// made for it, what it says when it fails, and the JUnit report.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "referee/verdict.h"

namespace vak {
namespace {

using Outcome = Check::Outcome;

// The moment Judge takes as the present. At() places events in the minute before it, so a fault
// last seen at At(55) is 5000 ms old.
const LocalTime kNow{2026, 12, 15, 12, 0, 0, 0};

LocalTime At(int second, int ms = 0) { return LocalTime{2026, 12, 15, 11, 59, second, ms}; }

// A sale on module 3, pump 1, nozzle 2, ready at :10 and read at :10.5.
SaleRecord Sale(uint64_t id) {
  SaleRecord r;
  r.Id = id;
  // Modules and pumps count from 0 here and from 1 in the verdict's text: 2 reads as module 3, and
  // the pump, left at its default, as pump 1. Nozzles count from 1 in both.
  r.Module = 2;
  r.Nozzle = 2;
  r.VolumeMl = 1220;
  // The verdict's text shows the amount with six decimals, 1220000 as 1.220000.
  r.Amount = 1220 * 1000;
  // The times are spaced for the threshold test: 1000 ms from lift to authorisation, 500 ms from
  // ready to read.
  r.LiftedAt = At(1);
  r.AuthorisedBy = Authorisation::Master;
  r.AuthorisedAt = At(2);
  r.SaleReadyAt = At(10);
  r.ReadAt = At(10, 500);
  // One transmission with an empty fault, which counts as delivered; the tests spoil a sale by
  // writing a fault here.
  r.Sent = {{At(10, 500), ""}};
  r.End = FillEnd::Read;
  return r;
}

// A run with module 3 alone switched on and no books: Reconciled stays unset, so the
// reconciliation check is skipped until a test fills it in.
VerdictInput Input(std::vector<SaleRecord> records) {
  VerdictInput in;
  in.Now = kNow;
  in.Records = std::move(records);
  in.SwitchedOn = {false, false, true, false};
  in.Audit.Since = At(0);
  return in;
}

// Finds a check by the start of its name, since a threshold's name ends in its figure. The
// reference points into the verdict, which must outlive it.
const Check& Named(const Verdict& verdict, const std::string& prefix) {
  for (const Check& c : verdict.Checks) {
    if (c.Name.rfind(prefix, 0) == 0) return c;
  }
  // Static, so the reference returned stays valid. ADD_FAILURE marks the test failed without
  // leaving the function, and with no details a caller's Details.at(0) throws instead of reading
  // past the end.
  static const Check none{"(none)", Outcome::Failed, "no such check", {}};
  ADD_FAILURE() << "no check " << prefix;
  return none;
}

struct SaleCase {
  const char* name;
  void (*spoil)(SaleRecord&);
  Outcome expected;
  const char* detail;  // in the failure's first line
};

TEST(Verdict, EverySaleReadNamesEachSaleThatWasNot) {
  const SaleCase cases[] = {
      {"read", [](SaleRecord&) {}, Outcome::Passed, ""},
      {"never read", [](SaleRecord& r) { r.ReadAt.reset(), r.Sent.clear(), r.End = FillEnd::Open; },
       Outcome::Failed, "sale 7 (module 3, pump 1, nozzle 2, 1220 ml, amount 1.220000, ready "
                        "2026-12-15T11:59:10.000): never read by the master"},
      {"lost on the wire", [](SaleRecord& r) { r.Sent[0].Fault = "drop"; }, Outcome::Failed,
       "its report was lost on the wire (drop)"},
      {"delayed is delivered", [](SaleRecord& r) { r.Sent[0].Fault = "delay 120 ms"; }, Outcome::Passed, ""},
      {"overwritten in the ring", [](SaleRecord& r) { r.ReadAt.reset(), r.End = FillEnd::Overwritten; },
       Outcome::Failed, "stored off-line and overwritten unread"},
      {"no sale at all", [](SaleRecord& r) { r.SaleReadyAt.reset(), r.ReadAt.reset(), r.End = FillEnd::NoFuel; },
       Outcome::Passed, ""},
  };
  for (const SaleCase& c : cases) {
    SCOPED_TRACE(c.name);
    SaleRecord sale = Sale(7);
    c.spoil(sale);
    // Sale 6 is sound and stands beside the spoiled one, so a single detail below also shows that
    // sale 6 isn't reported.
    const Verdict verdict = Judge(Input({Sale(6), sale}), {});
    const Check& check = Named(verdict, "every sale read");
    EXPECT_EQ(check.Result, c.expected) << check.Message;
    // Without thresholds or books, this check alone decides the verdict here.
    EXPECT_EQ(verdict.Passed(), c.expected == Outcome::Passed);
    if (c.expected == Outcome::Failed) {
      ASSERT_EQ(check.Details.size(), 1u);
      EXPECT_NE(check.Details[0].find(c.detail), std::string::npos) << check.Details[0];
    }
  }
}

TEST(Verdict, WithoutBooksADuplicatedSaleReportIsUnknownAndReconciliationSkipped) {
  SaleRecord twice = Sale(1);
  // A duplicated report may have been booked once or twice, and without books the check cannot
  // tell which.
  twice.Sent[0].Fault = "duplicate";
  const Verdict plain = Judge(Input({Sale(1)}), {});
  EXPECT_EQ(Named(plain, "no sale read twice").Result, Outcome::Passed);
  EXPECT_EQ(Named(plain, "reconciliation clean").Result, Outcome::Skipped);
  const Verdict duplicated = Judge(Input({twice}), {});
  EXPECT_EQ(Named(duplicated, "no sale read twice").Result, Outcome::Skipped);
  EXPECT_TRUE(duplicated.Passed());  // nothing failed: skipped is no pass and no failure

  // Books booking it twice: both checks fail, naming the bookings.
  VerdictInput in = Input({twice});
  Reconciliation result;
  Booking booking{2, 0, 2, 1220, 1220 * 1000, std::nullopt, std::nullopt};
  result.Matched.push_back({0, 1, MatchedBy::Order});
  // Booking 1 claims sale 1, which booking 0 already holds; the message quotes the three numbers
  // in that order.
  result.Twice.push_back({1, booking, 1, 0});
  result.Sales = 1;
  result.Bookings = 2;
  in.Reconciled = std::make_shared<LastReconciliation::Kept>(LastReconciliation::Kept{result, At(30)});
  const Verdict booked = Judge(in, {});
  const Check& read = Named(booked, "no sale read twice");
  EXPECT_EQ(read.Result, Outcome::Failed);
  EXPECT_EQ(read.Details.at(0),
            "booking 1 (module 3, pump 1, nozzle 2, 1220 ml, amount 1.220000) books sale 1 again, booked first "
            "by booking 0");
  EXPECT_EQ(Named(booked, "reconciliation clean").Result, Outcome::Failed);
}

TEST(Verdict, AThresholdIsCheckedOnlyWhenGivenAndEachFailureSaysWhere) {
  VerdictInput in = Input({Sale(1)});
  in.Audit.Modules[2].Polls = 20;
  in.Audit.Modules[2].PollIntervals = {19, 300.0, 5000, 5000};
  in.Audit.Modules[2].SinceLastPollMs = 100;
  in.Audit.Recoveries.push_back({2, "drop", At(40), At(41), 3, 250});
  in.Audit.Recoveries.push_back({2, "silent", At(50), At(55), 5, std::nullopt});  // 5 s and counting

  EXPECT_EQ(Judge(in, {}).Checks.size(), 3u);
  // Each limit equals the slowest figure in the input: a 5000 ms poll gap, 1000 ms to authorise,
  // 500 ms to read, and 5000 ms for the recovery still open. Passing shows that a limit is
  // inclusive.
  Expectations loose;
  loose.MaxPollGapMs = 5000;
  loose.MaxAuthorisationMs = 1000;
  loose.MaxSaleReadMs = 500;
  loose.MaxRecoveryMs = 5000;
  EXPECT_TRUE(Judge(in, loose).Passed());

  // One millisecond less fails authorisation and reading; 200 ms fails both recoveries, the
  // finished one at 250 ms and the open one at 5000 ms.
  Expectations strict;
  strict.MaxPollGapMs = 2000;
  strict.MaxAuthorisationMs = 999;
  strict.MaxSaleReadMs = 499;
  strict.MaxRecoveryMs = 200;
  const Verdict verdict = Judge(in, strict);
  ASSERT_EQ(verdict.Checks.size(), 7u);
  EXPECT_EQ(Named(verdict, "poll gap at most 2000 ms").Details.at(0), "module 3: 5000 ms between two polls");
  EXPECT_NE(Named(verdict, "authorisation").Details.at(0).find("sale 1 (module 3"), std::string::npos);
  EXPECT_NE(Named(verdict, "authorisation").Details.at(0).find("authorised 1000 ms after the lift"),
            std::string::npos);
  EXPECT_NE(Named(verdict, "sale read").Details.at(0).find(": read 500 ms after it was ready"), std::string::npos);
  const Check& recovery = Named(verdict, "recovery");
  ASSERT_EQ(recovery.Details.size(), 2u);
  EXPECT_EQ(recovery.Details[0],
            "module 3: 3 x drop from 2026-12-15T11:59:40.000, next sound exchange 250 ms after the last");
  EXPECT_NE(recovery.Details[1].find("no sound exchange in the 5000 ms since the last"), std::string::npos);

  // A module switched on and never polled fails the gap check too.
  in.Audit.Modules[2] = {};
  const Verdict silent = Judge(in, strict);
  EXPECT_NE(Named(silent, "poll gap").Details.at(0).find("module 3: switched on and never polled"),
            std::string::npos);
}

TEST(Verdict, TheJUnitReportCountsAndEscapes) {
  SaleRecord lost = Sale(2);
  lost.Sent[0].Fault = "bad_lrc";
  Expectations e;
  // Brings in a fourth check, which passes because no module is switched on below.
  e.MaxPollGapMs = 1000;
  VerdictInput in = Input({Sale(1), lost});
  in.SwitchedOn = {false, false, false, false};
  Verdict verdict = Judge(in, e);
  // Added after judging, so the markup characters reach the report without changing the result or
  // the message.
  verdict.Checks[0].Details.push_back("a <b> & \"c\"");
  const std::string xml = VerdictJUnit(verdict);
  EXPECT_EQ(xml.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n", 0), 0u);
  EXPECT_NE(xml.find("<testsuites name=\"SimuladorBombasQuendo\" tests=\"4\" failures=\"1\" errors=\"0\" "
                     "skipped=\"1\">"),
            std::string::npos)
      << xml;
  EXPECT_NE(xml.find("<testcase classname=\"referee\" name=\"every sale read\">\n      <failure message=\"1 "
                     "failure: sale 2"),
            std::string::npos)
      << xml;
  EXPECT_NE(xml.find("a &lt;b&gt; &amp; &quot;c&quot;"), std::string::npos);
  EXPECT_NE(xml.find("<skipped message=\"no books were posted"), std::string::npos);
  EXPECT_NE(xml.find("<testcase classname=\"referee\" name=\"poll gap at most 1000 ms\"/>"), std::string::npos);

  const nlohmann::json json = VerdictJson(verdict);
  EXPECT_EQ(json["passed"], false);
  EXPECT_EQ(json["failures"], 1);
  EXPECT_EQ(json["checks"][0]["result"], "failed");
}

// ParseExpectation returns an error or nothing, so an empty result means success. Zero is allowed;
// a negative figure, an exponent, a missing value or an unknown name is refused.
TEST(Verdict, ExpectationsAsTheOptionGivesThem) {
  struct Case {
    const char* text;
    bool ok;
  } cases[] = {
      {"max_poll_gap_ms=2000", true}, {"max_recovery_ms=0", true},     {"max_poll_gap_ms", false},
      {"max_gap=5", false},           {"max_sale_read_ms=-1", false}, {"max_sale_read_ms=1e3", false},
  };
  for (const Case& c : cases) {
    Expectations e;
    EXPECT_EQ(!ParseExpectation(c.text, e).has_value(), c.ok) << c.text;
  }
  Expectations options;
  ASSERT_FALSE(ParseExpectation("max_poll_gap_ms=2000", options));
  ASSERT_FALSE(ParseExpectation("max_sale_read_ms=700", options));
  Expectations request;
  request.MaxPollGapMs = 500;
  // Merged field by field: the request's 500 wins over the option's 2000, the 700 it doesn't
  // mention stays, and a limit neither gives stays unset.
  const Expectations merged = Merged(options, request);
  EXPECT_EQ(merged.MaxPollGapMs, 500);
  EXPECT_EQ(merged.MaxSaleReadMs, 700);
  EXPECT_FALSE(merged.MaxRecoveryMs.has_value());
}

}  // namespace
}  // namespace vak
