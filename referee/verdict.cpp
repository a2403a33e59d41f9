/*
 * Judges a run of the station and writes the verdict as JSON or JUnit XML. Judge runs three checks
 * on the ledger records and the posted books, then one more for each time limit that is set, and
 * collects a Check from each. The check functions share a pattern: a Checker gathers failures
 * while they walk the input, and Done or Skip turns it into the result. A skipped check does not
 * fail the verdict. The limits come from a table of names and members, which parsing, setting and
 * merging all loop over.
 */
#include "referee/verdict.h"

#include <algorithm>
#include <cstdio>

#include "referee/sale_record_json.h"
#include "simulation/display_format.h"

namespace vak {

namespace {

using nlohmann::json;
using Outcome = Check::Outcome;

// Failures beyond this number are still counted, so the total in the message stays exact.
constexpr size_t kDetailsKept = 100;  // lines per check; the rest are counted

// Pairs a limit's outside name with a pointer to its member, so code can loop over the limits
// without naming them.
struct Threshold {
  const char* name;
  std::optional<int64_t> Expectations::*field;
};
// A limit added here is at once known to ExpectationNames, SetExpectation, ParseExpectation and
// Merged, but it is judged only if Judge gets a line for it too.
constexpr Threshold kThresholds[] = {
    {"max_poll_gap_ms", &Expectations::MaxPollGapMs},
    {"max_authorisation_ms", &Expectations::MaxAuthorisationMs},
    {"max_sale_read_ms", &Expectations::MaxSaleReadMs},
    {"max_recovery_ms", &Expectations::MaxRecoveryMs},
};

// "sale 12 (module 3, pump 1, nozzle 2, 1.220 L, ready 2026-12-31T23:59:56.000)"
std::string SaleText(const SaleRecord& r) {
  std::string text = "sale " + std::to_string(r.Id) + " (module " + std::to_string(r.Module + 1) + ", pump " +
                     std::to_string(r.Pump + 1) + ", nozzle " + std::to_string(r.Nozzle) + ", " +
                     std::to_string(r.VolumeMl) + " ml, amount " + AmountText(r.Amount);
  if (r.SaleReadyAt) text += ", ready " + FormatLocalTime(*r.SaleReadyAt);
  return text + ")";
}

// `index` is printed as it stands, counted from 0 like the "sales[i]" paths in refusals, while
// module and pump are raised to count from 1.
std::string BookingText(size_t index, const Booking& b) {
  return "booking " + std::to_string(index) + " (module " + std::to_string(b.Module + 1) + ", pump " +
         std::to_string(b.Pump + 1) + ", nozzle " + std::to_string(b.Nozzle) + ", " + std::to_string(b.VolumeMl) +
         " ml, amount " + AmountText(b.Amount) + ")";
}

// A fault that kept the reply from the master, as the traffic marks it.
bool LostOnTheWire(const std::string& fault) {
  // Searches for the label inside the text, so a fault that carries other words around it is still
  // recognised.
  for (const char* lost : {"drop", "silent", "bad_lrc", "truncate", "wrong_address"}) {
    if (fault.find(lost) != std::string::npos) return true;
  }
  return false;
}

// Negative when `to` is earlier than `from`, which then passes any "at most" comparison.
int64_t Ms(const LocalTime& from, const LocalTime& to) { return MillisecondsOf(to) - MillisecondsOf(from); }

class Checker {
 public:
  Checker(const std::string& name) { check_.Name = name; }
  void Fail(const std::string& detail) {
    ++failures_;
    if (check_.Details.size() < kDetailsKept) check_.Details.push_back(detail);
  }
  // Call it once, at the end: it may append the closing line to the details. On a pass, Result
  // keeps the value Check starts with.
  Check Done(const std::string& passedMessage) {
    if (failures_ > 0) {
      check_.Result = Outcome::Failed;
      check_.Message = std::to_string(failures_) + (failures_ == 1 ? " failure" : " failures") + ": " +
                       check_.Details.front();
      // With 130 failures, 100 lines are kept and the added line reads "... and 30 more", so at
      // most 101 lines come out.
      if (failures_ > check_.Details.size()) {
        check_.Details.push_back("... and " + std::to_string(failures_ - check_.Details.size()) + " more");
      }
    } else {
      check_.Message = passedMessage;
    }
    return check_;
  }
  // Ends a check that cannot be decided; Passed() does not count it as a failure.
  Check Skip(const std::string& why) {
    check_.Result = Outcome::Skipped;
    check_.Message = why;
    return check_;
  }

 private:
  Check check_;
  size_t failures_ = 0;
};

Check EverySaleRead(const VerdictInput& in) {
  Checker check("every sale read");
  size_t sales = 0;
  for (const SaleRecord& r : in.Records) {
    // A record without SaleReadyAt has no sale to read yet, so it is neither judged nor counted.
    if (!r.SaleReadyAt) continue;
    ++sales;
    // Tested before ReadAt so that an overwritten sale is reported with its own cause.
    if (r.End == FillEnd::Overwritten) {
      check.Fail(SaleText(r) + ": stored off-line and overwritten unread");
    } else if (!r.ReadAt) {
      check.Fail(SaleText(r) + ": never read by the master");
    } else if (std::all_of(r.Sent.begin(), r.Sent.end(),
                           [](const SaleSending& s) { return LostOnTheWire(s.Fault); })) {
      check.Fail(SaleText(r) + ": read at " + FormatLocalTime(*r.ReadAt) + " but its report was lost on the wire (" +
                 r.Sent.back().Fault + ")");
    }
  }
  std::string passed = std::to_string(sales) + " sales, each read by the master";
  if (in.Dropped > 0) passed += " (" + std::to_string(in.Dropped) + " older records no longer kept)";
  return check.Done(passed);
}

Check NoSaleReadTwice(const VerdictInput& in) {
  Checker check("no sale read twice unnoticed");
  std::vector<const SaleRecord*> duplicated;
  for (const SaleRecord& r : in.Records) {
    for (const SaleSending& s : r.Sent) {
      if (s.Fault.find("duplicate") != std::string::npos) {
        duplicated.push_back(&r);
        // One duplicate is enough: the count is of sales, not of repeated sendings.
        break;
      }
    }
  }
  // With books at hand, only a double booking fails. A report repeated on the wire is just
  // mentioned in the message, since the master may have recognised it.
  if (in.Reconciled) {
    for (const Reconciliation::BookedTwice& twice : in.Reconciled->Result.Twice) {
      check.Fail(BookingText(twice.Index, twice.Entry) + " books sale " + std::to_string(twice.Id) +
                 " again, booked first by booking " + std::to_string(twice.MatchedIndex));
    }
    return check.Done("no sale booked twice, " + std::to_string(duplicated.size()) +
                      " sale reports sent twice on the wire");
  }
  // Without books, a repeated report proves nothing about what the master booked, so the check is
  // skipped and not failed.
  if (!duplicated.empty()) {
    return check.Skip(std::to_string(duplicated.size()) +
                      " sale reports were sent twice on the wire: post the master's books "
                      "(POST /api/v1/reconcile) to tell whether it booked one twice");
  }
  return check.Done("no sale report was sent twice");
}

Check ReconciliationClean(const VerdictInput& in) {
  Checker check("reconciliation clean");
  // Missing books are no fault of the run, so this skips instead of failing.
  if (!in.Reconciled) return check.Skip("no books were posted (POST /api/v1/reconcile)");
  const Reconciliation& r = in.Reconciled->Result;
  for (const SaleRecord& sale : r.Missing) check.Fail("missing: " + SaleText(sale) + " was never booked");
  for (const Reconciliation::Unknown& u : r.Unknowns) {
    check.Fail("unknown: " + BookingText(u.Index, u.Entry) + " matches no sale dispensed");
  }
  for (const Reconciliation::BookedTwice& t : r.Twice) {
    check.Fail("booked twice: " + BookingText(t.Index, t.Entry) + " books sale " + std::to_string(t.Id) + " again");
  }
  for (const Reconciliation::Mismatch& m : r.Mismatched) {
    const bool volume = m.Of == Reconciliation::Field::Volume;
    check.Fail("mismatched " + std::string(volume ? "volume" : "amount") + ": " +
               BookingText(m.Index, m.Entry) + " books " +
               (volume ? std::to_string(m.Entry.VolumeMl) + " ml" : AmountText(m.Entry.Amount)) + " for " +
               SaleText(m.Sale));
  }
  for (const NozzleAccount& a : r.Totalizers) {
    // Only nozzles that do not balance are listed; the text gives reading, booked and dispensed
    // volumes side by side for comparison.
    if (a.Balanced()) continue;
    check.Fail("totalizer of module " + std::to_string(a.Reading.Module + 1) + ", pump " +
               std::to_string(a.Reading.Pump + 1) + ", nozzle " + std::to_string(a.Reading.Nozzle) +
               ": read " + std::to_string(a.Reading.TotalizerMl) + " ml, booked " + std::to_string(a.BookedMl) +
               " ml, dispensed " + std::to_string(a.DispensedMl) + " ml");
  }
  return check.Done(std::to_string(r.Matched.size()) + " bookings match the " + std::to_string(r.Sales) +
                    " sales dispensed (posted " + FormatLocalTime(in.Reconciled->PostedAt) + ")");
}

std::string Within(int64_t ms) { return "at most " + std::to_string(ms) + " ms"; }

Check PollGap(const VerdictInput& in, int64_t most) {
  Checker check("poll gap " + Within(most));
  int modules = 0;
  // Stops at the shorter of the two lists, so neither is read past its end.
  for (size_t m = 0; m < in.SwitchedOn.size() && m < in.Audit.Modules.size(); ++m) {
    const ModuleFigures& f = in.Audit.Modules[m];
    const bool polled = f.Polls > 0;
    // A module that is off and was never polled is left out. One that was polled counts even if it
    // is off now, and its past gaps are still judged.
    if (!polled && !in.SwitchedOn[m]) continue;
    ++modules;
    const std::string module = "module " + std::to_string(m + 1);
    if (!polled) {
      check.Fail(module + ": switched on and never polled since " + FormatLocalTime(in.Audit.Since));
      continue;
    }
    // The maximum is used only when an interval exists; a single poll makes none.
    if (f.PollIntervals.Count > 0 && f.PollIntervals.MaxMs > most) {
      check.Fail(module + ": " + std::to_string(f.PollIntervals.MaxMs) + " ms between two polls");
    }
    // The silence since the last poll is not yet an interval, so it is checked apart, and only for
    // modules that are on. One module can fail both tests.
    if (in.SwitchedOn[m] && f.SinceLastPollMs && *f.SinceLastPollMs > most) {
      check.Fail(module + ": not polled for the last " + std::to_string(*f.SinceLastPollMs) + " ms");
    }
  }
  return check.Done(std::to_string(modules) + " modules polled within " + std::to_string(most) + " ms");
}

Check AuthorisationTime(const VerdictInput& in, int64_t most) {
  Checker check("authorisation " + Within(most) + " after the lift");
  size_t fills = 0;
  for (const SaleRecord& r : in.Records) {
    // Fills released by a preset, a tag or any other way than the master say nothing about its
    // speed and are left out.
    if (r.AuthorisedBy != Authorisation::Master || !r.LiftedAt || !r.AuthorisedAt) continue;
    ++fills;
    const int64_t ms = Ms(*r.LiftedAt, *r.AuthorisedAt);
    // The limit itself passes: with 500 allowed, 500 ms is in time and 501 ms fails.
    if (ms > most) check.Fail(SaleText(r) + ": authorised " + std::to_string(ms) + " ms after the lift");
  }
  return check.Done(std::to_string(fills) + " fills authorised by the master in time");
}

Check SaleRead(const VerdictInput& in, int64_t most) {
  Checker check("sale read " + Within(most) + " after it was ready");
  size_t sales = 0;
  for (const SaleRecord& r : in.Records) {
    if (!r.SaleReadyAt) continue;
    ++sales;
    // An unread sale is measured up to now. With a limit of 2000 ms, one that has waited 1500 ms
    // does not fail yet, but it will once 2001 ms have gone by.
    const LocalTime read = r.ReadAt ? *r.ReadAt : in.Now;
    const int64_t ms = Ms(*r.SaleReadyAt, read);
    if (ms > most) {
      check.Fail(SaleText(r) + (r.ReadAt ? ": read " : ": still unread ") + std::to_string(ms) +
                 " ms after it was ready");
    }
  }
  return check.Done(std::to_string(sales) + " sales read in time");
}

Check Recovery(const VerdictInput& in, int64_t most) {
  Checker check("recovery " + Within(most) + " after injected faults");
  for (const FaultRecovery& run : in.Audit.Recoveries) {
    const std::string what = "module " + std::to_string(run.Module + 1) + ": " + std::to_string(run.Faults) + " x " +
                             run.Fault + " from " + FormatLocalTime(run.FirstAt);
    if (run.RecoveredAfterMs) {
      if (*run.RecoveredAfterMs > most) {
        check.Fail(what + ", next sound exchange " + std::to_string(*run.RecoveredAfterMs) + " ms after the last");
      }
    } else if (Ms(run.LastAt, in.Now) > most) {
      check.Fail(what + ", no sound exchange in the " + std::to_string(Ms(run.LastAt, in.Now)) + " ms since the last");
    }
  }
  return check.Done(std::to_string(in.Audit.Recoveries.size()) + " runs of faults recovered from in time");
}

const char* OutcomeName(Outcome outcome) {
  switch (outcome) {
    case Outcome::Passed: return "passed";
    case Outcome::Failed: return "failed";
    case Outcome::Skipped: return "skipped";
  }
  // A value outside the enumerators is reported as a failure, never as a pass.
  return "failed";
}

std::string Xml(const std::string& text) {
  std::string out;
  for (const char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      // Written as a character reference because an XML parser turns a bare line break inside an
      // attribute into a space.
      case '\n': out += "&#10;"; break;
      default:
        // Control characters have no place in XML 1.0.
        if (static_cast<unsigned char>(c) < 0x20 && c != '\t') {
          out += ' ';
        } else {
          out += c;
        }
    }
  }
  return out;
}

}  // namespace

const std::vector<std::string>& ExpectationNames() {
  // Built once, on the first call, in the table's order; the returned reference stays good for the
  // rest of the program.
  static const std::vector<std::string> names = [] {
    std::vector<std::string> out;
    for (const Threshold& t : kThresholds) out.emplace_back(t.name);
    return out;
  }();
  return names;
}

// Takes any number, negative ones included. Returns false for an unknown name and then changes
// nothing.
bool SetExpectation(Expectations& expectations, const std::string& name, int64_t ms) {
  for (const Threshold& t : kThresholds) {
    if (name == t.name) {
      expectations.*t.field = ms;
      return true;
    }
  }
  return false;
}

// Returns the error text, or nothing on success. `expectations` is changed only on success.
std::optional<std::string> ParseExpectation(const std::string& text, Expectations& expectations) {
  const size_t equals = text.find('=');
  // Splits at the first '=', so "a=b=3" has the value "b=3", which is refused as not a number.
  // Without any '=', the name is the whole text and the next check refuses it.
  const std::string name = text.substr(0, equals);
  std::string known;
  for (const std::string& n : ExpectationNames()) known += (known.empty() ? "" : ", ") + n;
  if (equals == std::string::npos) return "\"" + text + "\" is not NAME=MS (names: " + known + ")";
  const std::string value = text.substr(equals + 1);
  // Twelve digits at most, and at least one, keep std::stoll from throwing; a sign or a space is
  // refused too.
  const bool digits = !value.empty() && value.size() <= 12 &&
                      std::all_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; });
  if (!digits) return "\"" + value + "\" is not a number of milliseconds";
  if (!SetExpectation(expectations, name, std::stoll(value))) {
    return "no threshold \"" + name + "\" (names: " + known + ")";
  }
  return std::nullopt;
}

// Values in `request` win, and unset ones leave `over` as it was: 500 against 200 gives 200, 500
// against nothing stays 500. `over` is a copy, so the caller's limits do not change.
Expectations Merged(Expectations over, const Expectations& request) {
  for (const Threshold& t : kThresholds) {
    if (request.*t.field) over.*t.field = request.*t.field;
  }
  return over;
}

// Only a failed check counts against the verdict, so one made up of passed and skipped checks
// still passes.
bool Verdict::Passed() const {
  return std::none_of(Checks.begin(), Checks.end(), [](const Check& c) { return c.Result == Outcome::Failed; });
}

Verdict Judge(const VerdictInput& in, const Expectations& e) {
  Verdict verdict;
  verdict.At = in.Now;
  // These three run whatever the limits are; they skip themselves where books are needed and none
  // were posted.
  verdict.Checks.push_back(EverySaleRead(in));
  verdict.Checks.push_back(NoSaleReadTwice(in));
  verdict.Checks.push_back(ReconciliationClean(in));
  // An unset limit leaves its check out altogether, so it does not appear as skipped and "tests"
  // is lower by one.
  if (e.MaxPollGapMs) verdict.Checks.push_back(PollGap(in, *e.MaxPollGapMs));
  if (e.MaxAuthorisationMs) verdict.Checks.push_back(AuthorisationTime(in, *e.MaxAuthorisationMs));
  if (e.MaxSaleReadMs) verdict.Checks.push_back(SaleRead(in, *e.MaxSaleReadMs));
  if (e.MaxRecoveryMs) verdict.Checks.push_back(Recovery(in, *e.MaxRecoveryMs));
  return verdict;
}

json VerdictJson(const Verdict& verdict) {
  json checks = json::array();
  size_t failed = 0, skipped = 0;
  for (const Check& c : verdict.Checks) {
    // The comparison adds 1 or 0.
    failed += c.Result == Outcome::Failed;
    skipped += c.Result == Outcome::Skipped;
    checks.push_back({{"name", c.Name}, {"result", OutcomeName(c.Result)}, {"message", c.Message}, {"details", c.Details}});
  }
  return {{"passed", verdict.Passed()},
          {"at", FormatLocalTime(verdict.At)},
          {"tests", verdict.Checks.size()},
          {"failures", failed},
          {"skipped", skipped},
          {"checks", std::move(checks)}};
}

std::string VerdictJUnit(const Verdict& verdict) {
  size_t failed = 0, skipped = 0;
  for (const Check& c : verdict.Checks) {
    failed += c.Result == Outcome::Failed;
    skipped += c.Result == Outcome::Skipped;
  }
  // Used for both the outer and the inner element, which have equal counts because there is a
  // single suite.
  const std::string counts = " tests=\"" + std::to_string(verdict.Checks.size()) + "\" failures=\"" +
                             std::to_string(failed) + "\" errors=\"0\" skipped=\"" + std::to_string(skipped) + "\"";
  std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  out += "<testsuites name=\"SimuladorBombasQuendo\"" + counts + ">\n";
  // Cut after the seconds, as the timestamp is written without milliseconds.
  out += "  <testsuite name=\"referee\"" + counts + " timestamp=\"" + FormatLocalTime(verdict.At).substr(0, 19) +
         "\">\n";
  for (const Check& c : verdict.Checks) {
    out += "    <testcase classname=\"referee\" name=\"" + Xml(c.Name) + "\"";
    if (c.Result == Outcome::Passed) {
      out += "/>\n";
      continue;
    }
    out += ">\n";
    if (c.Result == Outcome::Skipped) {
      out += "      <skipped message=\"" + Xml(c.Message) + "\"/>\n";
    } else {
      std::string details;
      // Each detail is escaped before its line break is added, so the breaks between lines stay
      // real ones in the element's text.
      for (const std::string& d : c.Details) details += Xml(d) + "\n";
      out += "      <failure message=\"" + Xml(c.Message) + "\">" + details + "</failure>\n";
    }
    out += "    </testcase>\n";
  }
  out += "  </testsuite>\n</testsuites>\n";
  return out;
}

}  // namespace vak
